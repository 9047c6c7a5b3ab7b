#!/usr/bin/env bash
# Planted bugs: the sync simulator must catch each of them. Every file in
# tests/sync/sim/mutants/ is one small change to the engine (a patch, with
# its place and what it breaks in its first lines). For each, a copy of the
# sources gets the patch, the simulator is built from it (release), and the
# named scenarios run, then random scenarios until one breaks a promise; a
# planted bug that keeps every promise for the whole bound survived, and the
# script fails.
#   scripts/sync-mutants.sh [--scenarios N] [--jobs J] [--first S] [NAME...]
# NAME picks planted bugs by the start of their file name. The copy and its
# build live in target/mutants (SYNC_MUTANTS_DIR names another folder).
# It takes a while (one build and up to N scenarios per planted bug), so it
# is not part of ctest: run it before a change to src/sync/ or the
# simulator is done.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
scenarios=2000
jobs="$(nproc)"
first=0
picked=()
while [[ $# -gt 0 ]]; do
  case "$1" in
    --scenarios) scenarios="$2"; shift 2 ;;
    --jobs) jobs="$2"; shift 2 ;;
    --first) first="$2"; shift 2 ;;
    -h|--help) sed -n '2,14p' "$0"; exit 0 ;;
    *) picked+=("$1"); shift ;;
  esac
done

work="${SYNC_MUTANTS_DIR:-$root/target/mutants}"
src="$work/src"
build="$work/build"
mkdir -p "$src" "$build"

# The copy is refreshed by content, without the times: a file that differs
# gets a new time, so the build redoes exactly what changed (a planted bug's
# file too, once it is taken back out).
rsync -r -l --checksum --delete "$root/CMakeLists.txt" "$root/cmake" "$root/src" "$root/plugins" \
  "$root/tests" "$root/tools" "$src/"

cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMOR_BUILD_HOST=OFF \
  -DVELMOR_BUILD_BENCH=OFF -DVELMOR_BUILD_WEB=OFF > "$work/configure.log"

mutants=()
for m in "$root"/tests/sync/sim/mutants/*.patch; do
  name="$(basename "$m" .patch)"
  if [[ ${#picked[@]} -gt 0 ]]; then
    keep=0
    for p in "${picked[@]}"; do [[ "$name" == "$p"* ]] && keep=1; done
    [[ $keep -eq 1 ]] || continue
  fi
  mutants+=("$m")
done
if [[ ${#mutants[@]} -eq 0 ]]; then
  echo "no planted bug matches" >&2
  exit 2
fi

# A patched file gets a new time both ways, so the build never keeps an
# object made from the other version.
touch_patched() {
  grep -E '^\+\+\+ b/' "$1" | sed -E 's/^\+\+\+ b\/([^[:space:]]*).*/\1/' | while read -r f; do touch "$src/$f"; done
}

survived=0
rows=()
for m in "${mutants[@]}"; do
  name="$(basename "$m" .patch)"
  place="$(sed -n 's/^Place: //p' "$m" | head -1)"
  log="$work/$name.log"
  if ! patch -d "$src" -p1 --forward --quiet < "$m"; then
    echo "$name: the patch no longer applies; make it again against the engine" >&2
    exit 2
  fi
  touch_patched "$m"
  status="killed"
  seed="-"
  count="-"
  started=$SECONDS
  if ! cmake --build "$build" --parallel "$jobs" --target sync_sim > "$work/$name.build.log" 2>&1; then
    status="does not build"
    survived=1
  else
    named="$("$build/sync_sim" --named --seed 7 2>&1 | sed -n 's/^FAILED[[:space:]]*//p' | head -1 || true)"
    if [[ -n "$named" ]]; then
      seed="named: $named"
    elif "$build/sync_sim" --scenarios "$scenarios" --jobs "$jobs" --first "$first" --until-fail > "$log" 2>&1; then
      status="SURVIVED"
      survived=1
    else
      line="$(grep -m1 '^first failure:' "$log" || true)"
      if [[ -n "$line" ]]; then
        count="$(sed -E 's/^first failure: scenario ([0-9]+) .*/\1/' <<< "$line")"
        seed="$(sed -E 's/.*seed (0x[0-9a-f]+).*/\1/' <<< "$line")"
      else
        status="did not run (see $log)"
        survived=1
      fi
    fi
  fi
  patch -d "$src" -p1 -R --quiet < "$m"
  touch_patched "$m"
  row="$(printf '%-44s %-12s %-20s %-10s %-8s %ss' "$name" "$place" "$seed" "$count" "$status" $((SECONDS - started)))"
  echo "$row"
  rows+=("$row")
done

echo
printf '%-44s %-12s %-20s %-10s %-8s %s\n' "planted bug" "place" "first failing seed" "scenarios" "outcome" "time"
for r in "${rows[@]}"; do echo "$r"; done
if [[ $survived -ne 0 ]]; then
  echo "summary: a planted bug survived $scenarios scenarios (logs in $work)"
  exit 1
fi
echo "summary: every planted bug was caught within $scenarios scenarios"
