#!/usr/bin/env bash
# Writes a full backup of the generated knowledge base (bench/kb_corpus.hpp:
# 10,000 notes, about 500 MB) plain and sealed (bench/backup_write.cpp), side
# by side with `zip -r -6` over the same folder. Prints time, MB/s, the ratio
# to zip and the peak resident memory of each; the goal is a plain backup no
# slower than zip -6.
#
#   bench/backup_compare.sh
#
# Environment: BUILD_DIR (default build/backups-release, configured and built
# here when backup_write is missing), WORK_DIR (default /dev/shm when present,
# so the disk does not decide; every output is synced to storage alike), RUNS
# (best of, default 3).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-3}
build=${BUILD_DIR:-$here/build/backups-release}

for tool in zip /usr/bin/time; do
  command -v "$tool" >/dev/null 2>&1 || { echo "missing $tool: run scripts/install-deps.sh" >&2; exit 1; }
done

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

# "SECONDS PEAK_KIB": the best time and the largest peak over $runs runs.
measure() {
  for ((i = 0; i < runs; i++)); do
    rm -f "$work"/out.*
    /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null
    tail -n 1 "$work/time"
  done | sort -n | awk 'NR == 1 { s = $1 } $2 > p { p = $2 } END { print s, p }'
}

declare -A result
result["velmor plain"]=$(measure "$bin" write "$work/kb" "$work/out.zip")
result["velmor sealed"]=$(measure "$bin" write "$work/kb" "$work/out.velmor" "bench password")
result["zip -6"]=$(measure sh -c 'cd "$1" && zip -r -6 -q "$2" kb && sync "$2"' sh "$work" "$work/out.zip6")

echo "knowledge base: 10000 notes, $size_mb MB in $work_root, best of $runs"
printf '%-14s %9s %9s %8s %10s\n' tool seconds MB/s "x zip" "peak MiB"
zip_s=${result["zip -6"]%% *}
for tool in "velmor plain" "velmor sealed" "zip -6"; do
  read -r secs rss <<<"${result[$tool]}"
  awk -v t="$tool" -v s="$secs" -v z="$zip_s" -v m="$size_mb" -v r="$rss" \
    'BEGIN { printf "%-14s %9.2f %9.0f %8.2f %10.1f\n", t, s, m / s, s / z, r / 1024 }'
done
