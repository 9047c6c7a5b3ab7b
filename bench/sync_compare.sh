#!/usr/bin/env bash
# A whole sync run of two folders, timed as a process, beside unison and
# rclone bisync doing the same to their own fresh copies, on the generated
# knowledge base of 10,000 notes (about 500 MB):
#   first      into an empty folder
#   no change  the same pair again
#   100 edits  after the same 100 notes were changed on one side
# Ours is bench/sync_run: one run through sync_providers with the command's
# defaults (3 copies at once, the 900 ms lock wait, every file flushed).
# unison runs "-batch" with an archive folder of its own; rclone runs
# "bisync" local to local with a work folder of its own ("--resync" first).
# Goals: no change and 100 edits faster than both; first within 1.2x of the
# faster of the two.
#
# Every copy lives on one file system under TMPDIR, made fresh for each
# repetition and left in the page cache. Prints the median of RUNS (default
# 5) of each row, the ratios, and ours split into list, lock and exec.
# Environment: BUILD (a Release build folder, default build/bench-release),
# RUNS, NOTES and NOTE_BYTES (the corpus, default 10000 notes of 51200
# bytes; the goals are given for 1000, 10000 and 100000 notes of 5120).
# The load average is printed before and after: the machine may be shared,
# and the ratios are what survive a busy one.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build/bench-release}
RUNS=${RUNS:-5}

for tool in unison rclone; do
  command -v "$tool" >/dev/null 2>&1 || "$ROOT/scripts/install-deps.sh" "$tool" >/dev/null
done

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DVELMOR_BUILD_HOST=OFF -DVELMOR_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" --target sync_run >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/velmor-sync-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export VELMOR_BENCH_CORPUS=${VELMOR_BENCH_CORPUS:-$work/corpus}
export VELMOR_BENCH_NOTES=${NOTES:-10000} VELMOR_BENCH_NOTE_BYTES=${NOTE_BYTES:-51200}
corpus=$("$BUILD/sync_run" --corpus)
# Every tool's trash and settings stay inside the work folder.
export HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config"
export RCLONE_CONFIG="$work/home/rclone.conf"
mkdir -p "$HOME"

ms_since() { echo $((($(date +%s%N) - $1) / 1000000)); }
median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

# One tool's three rows into $work/times/<tool>.<row>.
run_tool() {
  local tool=$1 dir="$work/run-$1"
  rm -rf "$dir" && mkdir -p "$dir/B" "$dir/state"
  cp -a "$corpus" "$dir/A"
  rm -f "$dir"/A/.complete-*
  sync
  local rows=(first nochange edits) t0 out
  for row in "${rows[@]}"; do
    [[ $row == edits ]] && "$BUILD/sync_run" --edit "$dir/A" 100
    t0=$(date +%s%N)
    case $tool in
      ours)
        out=$("$BUILD/sync_run" "$dir/A" "$dir/B" "$dir/state")
        echo "$out" >>"$work/times/ours-split.$row"
        ;;
      unison)
        UNISON="$dir/state" unison "$dir/A" "$dir/B" -batch -silent >/dev/null 2>&1
        ;;
      rclone)
        local first=()
        [[ $row == first ]] && first=(--resync)
        rclone bisync "$dir/A" "$dir/B" "${first[@]}" --workdir "$dir/state" -q >/dev/null 2>&1
        ;;
    esac
    ms_since "$t0" >>"$work/times/$tool.$row"
  done
  # Every tool must have left the two folders alike (its own dot-files aside).
  diff -r -x '.*' "$dir/A" "$dir/B" >/dev/null || { echo "$tool left the folders different" >&2; exit 1; }
  rm -rf "$dir"
}

mkdir -p "$work/times"
echo "corpus: $VELMOR_BENCH_NOTES notes of $VELMOR_BENCH_NOTE_BYTES bytes; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for _ in $(seq "$RUNS"); do
  for tool in ours unison rclone; do run_tool "$tool"; done
done

printf '%-10s %10s %10s %10s %12s %12s   %s\n' row ours unison rclone ours/unison ours/rclone \
  "ours: took list lock exec (ms, medians)"
for row in first nochange edits; do
  o=$(median <"$work/times/ours.$row")
  u=$(median <"$work/times/unison.$row")
  r=$(median <"$work/times/rclone.$row")
  split=$(for c in 1 2 3 4; do cut -d' ' -f"$c" "$work/times/ours-split.$row" | median; done | xargs)
  printf '%-10s %8s ms %8s ms %8s ms %12s %12s   %s\n' "$row" "$o" "$u" "$r" \
    "$(awk -v a="$o" -v b="$u" 'BEGIN {printf "%.2f", a / b}')" \
    "$(awk -v a="$o" -v b="$r" 'BEGIN {printf "%.2f", a / b}')" "$split"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "goals: no change <= 1.0x unison; 100 edits <= 1.3 s at 10000 notes; first <= 1.2x the faster peer;"
echo "       each row grows at most x11 from 1000 to 10000 notes and from 10000 to 100000"
