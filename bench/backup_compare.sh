#!/usr/bin/env bash
# Writes a full backup of the generated knowledge base (bench/kb_corpus.hpp:
# 10,000 notes, about 500 MB) plain and sealed (bench/backup_write.cpp), side
# by side with `zip -r -6` over the same folder, and for the sealed backup
# also with `zip -r -6 | openssl enc` (an archive and a cipher, no key
# derivation). The backup reads and deflates its notes on every core while
# one thread writes the archive, so the goal is both backups within 0.35x
# zip's time on 8 cores, with a peak resident memory under 64 MiB. Prints,
# for each, the best and the median time, MB/s, the ratio to zip (best to
# best) and the peak; the machine's processors and its load at the start are
# printed too, since other work on it takes cores from the backup first.
#
#   bench/backup_compare.sh
#
# Environment: BUILD_DIR (default build/backups-release, configured and built
# here when backup_write is missing), WORK_DIR (default /dev/shm when present,
# so the disk does not decide; every output is synced to storage alike), RUNS
# (default 3).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-3}
build=${BUILD_DIR:-$here/build/backups-release}

need=()
command -v zip >/dev/null 2>&1 || need+=(zip)
command -v openssl >/dev/null 2>&1 || need+=(openssl)
[[ -x /usr/bin/time ]] || need+=(time)
((${#need[@]})) && "$here/scripts/install-deps.sh" "${need[@]}"

bin=$build/backup_write
if [[ ! -x $bin ]]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMOR_BUILD_HOST=OFF \
    -DVELMOR_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" --target backup_write >/dev/null
fi

work_root=${WORK_DIR:-}
if [[ -z $work_root ]]; then
  if [[ -d /dev/shm ]]; then work_root=/dev/shm; else work_root=${TMPDIR:-/tmp}; fi
fi
work=$(mktemp -d "$work_root/velmor-backup-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

export VELMOR_BENCH_CORPUS=$work/kb
"$bin" corpus >/dev/null
size_mb=$(du -sm --apparent-size "$work/kb" | cut -f1)
load=$(cut -d' ' -f1 /proc/loadavg)
key=$(openssl rand -hex 32)
iv=$(openssl rand -hex 16)

# Each tool as a script of its own, for /usr/bin/time to run.
tools=("velmor plain" "velmor sealed" "zip -6" "zip -6 | openssl")
printf 'exec "$1" write "$2/kb" "$2/out.zip"\n' >"$work/tool-0.sh"
printf 'exec "$1" write "$2/kb" "$2/out.velmor" "bench password"\n' >"$work/tool-1.sh"
printf 'cd "$2" && zip -r -6 -q out.zip6 kb && sync out.zip6\n' >"$work/tool-2.sh"
printf 'cd "$2" && zip -r -6 -q - kb | openssl enc -aes-256-ctr -K "$3" -iv "$4" -out out.enc && sync out.enc\n' \
  >"$work/tool-3.sh"

# The tools run in turn, run by run, so a change in the machine's load falls
# on all of them alike; each keeps its times and its largest peak.
declare -A times peaks
for ((i = 0; i < runs; i++)); do
  for t in "${!tools[@]}"; do
    rm -f "$work"/out.*
    /usr/bin/time -f "%e %M" -o "$work/time" bash "$work/tool-$t.sh" "$bin" "$work" "$key" "$iv" >/dev/null
    read -r secs rss < <(tail -n 1 "$work/time")
    tool=${tools[$t]}
    times[$tool]+="$secs "
    if ((rss > ${peaks[$tool]:-0})); then peaks[$tool]=$rss; fi
  done
done

stats() { tr ' ' '\n' <<<"$1" | grep . | sort -n | awk '{ a[NR] = $1 } END { print a[1], a[int((NR + 1) / 2)] }'; }
read -r zip_best _ < <(stats "${times["zip -6"]}")
echo "knowledge base: 10000 notes, $size_mb MB in $work_root; $(nproc) processors, load $load at the start; $runs runs"
printf '%-18s %8s %8s %8s %8s %10s\n' tool best median MB/s "x zip" "peak MiB"
for tool in "${tools[@]}"; do
  read -r best median < <(stats "${times[$tool]}")
  awk -v t="$tool" -v b="$best" -v md="$median" -v z="$zip_best" -v m="$size_mb" -v r="${peaks[$tool]}" \
    'BEGIN { printf "%-18s %8.2f %8.2f %8.0f %8.2f %10.1f\n", t, b, md, m / b, b / z, r / 1024 }'
done
