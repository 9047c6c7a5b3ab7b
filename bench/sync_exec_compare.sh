#!/usr/bin/env bash
# The sync executor copying the generated knowledge base of 10,000 notes
# (about 500 MB) into an empty folder with 1, 3 and 8 copy threads, beside
# rsync -a --fsync of the same tree (every file flushed, as the executor's
# crash-safe writer does). Goal: 3 threads no slower than rsync.
# Then the cost of the re-check that reads a remote file before overwriting
# it, on 100 uploads over existing files. Goal: under 10%.
#
# Prints the median of RUNS (default 5) of each. "executor" is the copy phase
# alone; "whole" is the process, with its listing that reads and hashes every
# note first (rsync reads each file once).
# Environment: BUILD (a Release build folder, default build/bench-release),
# RUNS. Work happens in a private temporary folder under TMPDIR.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build/bench-release}
RUNS=${RUNS:-5}

command -v rsync >/dev/null 2>&1 || "$ROOT/scripts/install-deps.sh" rsync >/dev/null

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DVELMOR_BUILD_HOST=OFF -DVELMOR_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" --target sync_exec >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/velmor-exec-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export VELMOR_BENCH_CORPUS=${VELMOR_BENCH_CORPUS:-$work/corpus}

median() { sort -n | python3 -c 'import sys; v=[float(x) for x in sys.stdin]; print(f"{v[len(v)//2]:.1f}")'; }

# Makes the corpus and warms the page cache.
"$BUILD/sync_exec" --copy 8 "$work/warm" >/dev/null
rm -rf "$work/warm"

for p in 1 3 8; do
  exec_times=() whole_times=()
  for _ in $(seq "$RUNS"); do
    rm -rf "$work/dest" && sync
    t0=$(date +%s%N)
    read -r _list exec_ms < <("$BUILD/sync_exec" --copy "$p" "$work/dest")
    t1=$(date +%s%N)
    exec_times+=("$exec_ms")
    whole_times+=("$(((t1 - t0) / 1000))e-3")
  done
  printf 'executor, %d thread(s): copy %8s ms   whole process %8s ms\n' "$p" \
    "$(printf '%s\n' "${exec_times[@]}" | median)" "$(printf '%s\n' "${whole_times[@]}" | python3 -c 'import sys; [print(float(x)) for x in sys.stdin]' | median)"
done

rsync_times=()
for _ in $(seq "$RUNS"); do
  rm -rf "$work/dest" && sync
  t0=$(date +%s%N)
  rsync -a --fsync "$VELMOR_BENCH_CORPUS/" "$work/dest/"
  t1=$(date +%s%N)
  rsync_times+=("$(((t1 - t0) / 1000))e-3")
done
printf 'rsync -a --fsync:                 %8s ms\n' "$(printf '%s\n' "${rsync_times[@]}" | python3 -c 'import sys; [print(float(x)) for x in sys.stdin]' | median)"

mkdir -p "$work/recheck"
"$BUILD/sync_exec" --recheck "$work/recheck"
