#!/usr/bin/env bash
# The sync listing of 10,000 unchanged notes (about 500 MB) with a filled hash
# cache, side by side with what it replaces and with its peers, whole process
# against whole process, each timed the same way:
#   - cached listing (sync_list --once --cache DIR) against the listing that
#     reads every file (sync_list --once)                        goal: ratio <= 0.1
#   - the listing that reads every file against
#     find ... -print0 | xargs -0 -n N -P"$(nproc)" md5sum
#   - cached listing against find ... -printf (a walk that looks at every
#     file's size and times, no reading): the floor a cache can reach
# Prints the median time of each and the ratios (ours / theirs). In-process
# figures, without process start, come from sync_list itself (its benchmarks
# print the cached/cold ratio at the end).
#
# Environment: BUILD (a Release build folder, default build/bench-release),
# RUNS (repetitions, default 9). The corpus and the cache are made in a
# private temporary folder (under TMPDIR) and removed at the end.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build/bench-release}
RUNS=${RUNS:-9}

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DVELMOR_BUILD_HOST=OFF -DVELMOR_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" --target sync_list >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/velmor-hash-cache-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export VELMOR_BENCH_CORPUS=$work/corpus
cache=$work/cache

# The median wall time in ms of a shell command, started as a whole process.
timed() {
  local times=()
  for _ in $(seq "$RUNS"); do
    local t0 t1
    t0=$(date +%s%N)
    bash -c "$1" >/dev/null
    t1=$(date +%s%N)
    times+=($(((t1 - t0) / 1000)))
  done
  printf '%s\n' "${times[@]}" | sort -n | python3 -c 'import sys; v=[int(x) for x in sys.stdin]; print(v[len(v)//2]/1000)'
}

"$BUILD/sync_list" --once >/dev/null  # makes the corpus
find "$VELMOR_BENCH_CORPUS" -type f -print0 | xargs -0 cat >/dev/null  # and warms the page cache
# A hash is kept only for a note quiet for two seconds before it was read:
# wait until the newest change in the corpus is older than that.
newest=$(find "$VELMOR_BENCH_CORPUS" -type f -printf '%C@\n' | sort -n | tail -1)
until python3 -c "import sys, time; sys.exit(time.time() - $newest <= 2.1)"; do sleep 0.2; done
"$BUILD/sync_list" --once --cache "$cache" >/dev/null  # fills the cache
cores=$(nproc)
notes=$(find "$VELMOR_BENCH_CORPUS" -type f -name '*.md' | wc -l)
per_process=$(((notes + cores - 1) / cores))

cold=$(timed "'$BUILD/sync_list' --once")
cached=$(timed "'$BUILD/sync_list' --once --cache '$cache'")
md5=$(timed "find '$VELMOR_BENCH_CORPUS' -type f -name '*.md' -print0 | xargs -0 -n $per_process -P $cores md5sum")
stats=$(timed "find '$VELMOR_BENCH_CORPUS' -type f -name '*.md' -printf '%p %s %T@ %C@\n'")

echo "knowledge base: $notes unchanged notes; median of $RUNS runs, whole process against whole process"
python3 - "$cold" "$cached" "$md5" "$stats" "$cores" <<'PY'
import sys
cold, cached, md5, stats = map(float, sys.argv[1:5])
cores = sys.argv[5]
print(f"listing, cached:      {cached:8.1f} ms   listing, every file read: {cold:8.1f} ms   ratio {cached/cold:.3f} (goal <= 0.1)")
print(f"listing, every file read: {cold:8.1f} ms   find | xargs -P{cores} md5sum: {md5:8.1f} ms   ratio {cold/md5:.2f}")
print(f"listing, cached:      {cached:8.1f} ms   find -printf size and times: {stats:8.1f} ms   ratio {cached/stats:.2f}")
PY
