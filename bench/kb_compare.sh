#!/usr/bin/env bash
# Side by side on one generated knowledge base of 10,000 notes (about 500 MB):
#   - the sync listing with a content hash per file (sync_list) against
#     find ... -print0 | xargs -0 -P"$(nproc)" md5sum          goal: ratio <= 1
#   - kb_search for one word (kb_search) against rg -c for it   goal: ratio <= 2
# Prints the median time of each and the two ratios (ours / theirs).
#
# Environment: BUILD (a Release build folder, default build/bench-release),
# VELMOR_BENCH_CORPUS (the corpus folder, default /tmp/velmor-bench-corpus),
# RUNS (repetitions, default 7).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build/bench-release}
export VELMOR_BENCH_CORPUS=${VELMOR_BENCH_CORPUS:-/tmp/velmor-bench-corpus}
RUNS=${RUNS:-7}
WORD=lighthouse  # the word the corpus generator scatters (bench/kb_corpus.hpp)

# The comparison tools are the benchmark's own business, not the test run's.
command -v rg >/dev/null 2>&1 || "$ROOT/scripts/install-deps.sh" ripgrep >/dev/null

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DVELMOR_BUILD_HOST=OFF -DVELMOR_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" --target sync_list kb_search >/dev/null

# Our median real time in ms, from the benchmark's JSON report. The first
# call also makes the corpus when it is missing.
ours() {
  "$BUILD/$1" --benchmark_filter="$2" --benchmark_repetitions="$RUNS" --benchmark_format=json 2>/dev/null |
    python3 -c 'import json,sys; r=json.load(sys.stdin)["benchmarks"]; print(next(b["real_time"] for b in r if b.get("aggregate_name")=="median"))'
}

# The median wall time in ms of a shell command.
theirs() {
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

ours sync_list BM_LocalListingWithHashes >/dev/null  # make the corpus, warm the cache
find "$VELMOR_BENCH_CORPUS" -type f -print0 | xargs -0 cat >/dev/null

list_ours=$(ours sync_list BM_LocalListingWithHashes)
list_theirs=$(theirs "find '$VELMOR_BENCH_CORPUS' -type f -name '*.md' -print0 | xargs -0 -P\"\$(nproc)\" md5sum")
search_ours=$(ours kb_search BM_KbSearch)
search_theirs=$(theirs "rg -c -i $WORD '$VELMOR_BENCH_CORPUS'")

python3 - "$list_ours" "$list_theirs" "$search_ours" "$search_theirs" <<'PY'
import sys
lo, lt, so, st = map(float, sys.argv[1:])
print(f"listing with hashes: {lo:8.1f} ms   find | xargs md5sum: {lt:8.1f} ms   ratio {lo/lt:.2f} (goal <= 1)")
print(f"kb_search:           {so:8.1f} ms   rg -c:                {st:8.1f} ms   ratio {so/st:.2f} (goal <= 2)")
PY
