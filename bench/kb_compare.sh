#!/usr/bin/env bash
# Side by side on one generated knowledge base of 10,000 notes (about 500 MB),
# whole process against whole process, each timed the same way:
#   - the sync listing with a content hash per file (sync_list --once) against
#     find ... -print0 | xargs -0 -n N -P"$(nproc)" md5sum          goal: ratio <= 1
#     (N splits the notes evenly, so every one of the nproc md5sum runs)
#   - kb_search for one word (kb_search --once) against rg -c -i for it  goal: ratio <= 1
# Prints the median time of each, the two ratios (ours / theirs) and the load
# average, since a busy machine slows the two sides unequally.
#
# The corpus's size comes from VELMOR_BENCH_NOTES and VELMOR_BENCH_NOTE_BYTES
# (bench/kb_corpus.hpp), 10,000 notes of 50 KiB unless told.
#
# Environment: BUILD (a Release build folder, default build/bench-release),
# RUNS (repetitions, default 7). The corpus is made in a private temporary
# folder (under TMPDIR) and removed at the end.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build/bench-release}
RUNS=${RUNS:-7}
WORD=lighthouse  # the word the corpus generator scatters (bench/kb_corpus.hpp)

# The comparison tools are the benchmark's own business, not the test run's.
command -v rg >/dev/null 2>&1 || "$ROOT/scripts/install-deps.sh" ripgrep >/dev/null

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DVELMOR_BUILD_HOST=OFF -DVELMOR_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" --target sync_list kb_search >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/velmor-kb-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export VELMOR_BENCH_CORPUS=$work/corpus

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
cores=$(nproc)
notes=$(find "$VELMOR_BENCH_CORPUS" -type f -name '*.md' | wc -l)
per_process=$(((notes + cores - 1) / cores))

list_ours=$(timed "'$BUILD/sync_list' --once")
list_theirs=$(timed "find '$VELMOR_BENCH_CORPUS' -type f -name '*.md' -print0 | xargs -0 -n $per_process -P $cores md5sum")
search_ours=$(timed "'$BUILD/kb_search' --once")
search_theirs=$(timed "rg -c -i $WORD '$VELMOR_BENCH_CORPUS'")

echo "knowledge base: $notes notes; median of $RUNS runs, whole process against whole process; load average $(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "$list_ours" "$list_theirs" "$search_ours" "$search_theirs" "$cores" <<'PY'
import sys
lo, lt, so, st = map(float, sys.argv[1:5])
cores = sys.argv[5]
print(f"listing with hashes: {lo:8.1f} ms   find | xargs -P{cores} md5sum: {lt:8.1f} ms   ratio {lo/lt:.2f} (goal <= 1)")
print(f"kb_search:           {so:8.1f} ms   rg -c -i:{' ' * (len(cores) + 11)}{st:8.1f} ms   ratio {so/st:.2f} (goal <= 1)")
PY
