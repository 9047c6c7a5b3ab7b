#!/usr/bin/env bash
# A 300-dpi A4 page of English and Thai read by the recognition command
# (bench/ocr_page.cpp) beside Tesseract's own command line reading the same
# page with the same languages ("tesseract page.png - -l eng+tha"):
#   cold   a fresh process each, so the engine starts as the command line's does;
#   warm   the command's second read in that process, its engine kept (the
#          command line has no kept engine: its fresh run stays the peer);
#   four   four pages at once: four command lines against four reads in one process.
# Prints the best of RUNS seconds, the ratio to the command line and the load
# average at that moment: other programs share the machine.
#
# The command line runs with CLI_ENV, by default OMP_THREAD_LIMIT=1: with its
# fixed thread teams on a machine busier than its cores, one page took more
# than ten minutes here instead of four seconds (the command sizes its teams
# by the load instead). CLI_ENV= measures the command line as installed.
#
#   bench/ocr_compare.sh        Environment: BUILD_DIR (default target/debug), RUNS (default 3), CLI_ENV
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/target/debug}
runs=${RUNS:-3}
command -v tesseract >/dev/null 2>&1 || "$here/scripts/install-deps.sh" tesseract-ocr
bin=$build/ocr_page
[[ -x $bin ]] || cmake --build "$build" --target ocr_page >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/velmor-ocr-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Lines drawn one by one onto the page: 24 of English, then 4 of Thai.
draw=(-size 2480x3508 xc:white -units PixelsPerInch -density 300 -fill black)
draw+=(-font /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf -pointsize 10)
for i in $(seq 1 24); do
  draw+=(-annotate "+180+$((200 + i * 100))" "Line $i of the report: invoice 42$i was paid on the 3rd of March; the rest is carried.")
done
draw+=(-font /usr/share/fonts/truetype/tlwg/Loma.ttf -pointsize 14)
for i in 1 2 3 4; do
  draw+=(-annotate "+180+$((2700 + i * 130))" "สวัสดีชาวโลก รายงานประจำไตรมาส บรรทัดที่ $i")
done
convert "${draw[@]}" "$work/page.png"
page=$work/page.png

load() { cut -d' ' -f1-3 /proc/loadavg; }
now() { echo "$EPOCHREALTIME"; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
best() { printf '%s\n' "$@" | sort -g | head -1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

cli_env=${CLI_ENV-OMP_THREAD_LIMIT=1}
cli_run() { env $cli_env tesseract "$page" - -l eng+tha >/dev/null 2>&1; }

cli=() ours_cold=() ours_warm=() cli4=() ours4=()
for ((r = 0; r < runs; r++)); do
  t0=$(now); cli_run; cli+=("$(elapsed "$t0" "$(now)")")
  line=$("$bin" once "$page")
  ours_cold+=("$(sed -E 's/.*cold=([0-9.]+).*/\1/' <<<"$line")")
  ours_warm+=("$(sed -E 's/.*warm=([0-9.]+).*/\1/' <<<"$line")")
  t0=$(now)
  for i in 1 2 3 4; do cli_run & done
  wait
  cli4+=("$(elapsed "$t0" "$(now)")")
  ours4+=("$("$bin" together "$page" 4 | sed -E 's/seconds=//')")
done

c=$(best "${cli[@]}") oc=$(best "${ours_cold[@]}") ow=$(best "${ours_warm[@]}")
c4=$(best "${cli4[@]}") o4=$(best "${ours4[@]}")
printf '%-34s %8s %8s  %s\n' "A4 page at 300 dpi, eng+tha" "seconds" "x CLI" "load average (1, 5, 15 min)"
printf '%-34s %8s %8s  %s\n' "tesseract command line ${cli_env}" "$c" "1.00" "$(load)"
printf '%-34s %8s %8s  %s\n' "ocr_image, cold (engine starts)" "$oc" "$(ratio "$oc" "$c")" "$(load)"
printf '%-34s %8s %8s  %s\n' "ocr_image, warm (engine kept)" "$ow" "$(ratio "$ow" "$c")" "$(load)"
printf '%-34s %8s %8s  %s\n' "four at once: command lines" "$c4" "1.00" "$(load)"
printf '%-34s %8s %8s  %s\n' "four at once: ocr_image" "$o4" "$(ratio "$o4" "$c4")" "$(load)"
