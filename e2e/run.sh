#!/usr/bin/env bash
# Runs the end-to-end flows against the built program under a private X
# display with a window manager and a D-Bus session bus.
#
#   e2e/run.sh                          every flow file, in name order
#   e2e/run.sh e2e/flows/x.test.mjs     only the files named
#   e2e/run.sh --test-name-pattern=...  extra options for node --test
#   E2E_SHUFFLE=1 e2e/run.sh            files, and the flows in each file, in
#                                       an order drawn from a printed seed;
#                                       E2E_SEED=... repeats that order
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/install.sh"

options=()
files=()
for a in "$@"; do
  if [[ "$a" == -* ]]; then options+=("$a"); else files+=("$(realpath "$a")"); fi
done
((${#files[@]})) || files=("$here"/flows/*.test.mjs)

# A test that hangs fails after five minutes instead of holding the run.
node_test=(node --test --test-concurrency=1 --test-timeout=300000 "${options[@]}")

if [[ "${E2E_SHUFFLE:-0}" != 1 ]]; then
  exec "$here/../scripts/with-display.sh" "${node_test[@]}" "${files[@]}"
fi

# node --test sorts the files it is given, so a shuffled order of files is
# one run of it per file; the flows within a file follow E2E_SEED.
export E2E_SEED="${E2E_SEED:-$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')}"
mapfile -t files < <(node "$here/lib/order.mjs" "$E2E_SEED" "${files[@]}")
echo "# e2e order seed: $E2E_SEED (E2E_SHUFFLE=1 E2E_SEED=$E2E_SEED repeats it)"
printf '#   %s\n' "${files[@]##*/}"
exec "$here/../scripts/with-display.sh" bash -c '
  n=$1; shift
  node_test=("${@:1:n}"); shift "$n"
  failed=()
  passes=0 failures=0
  out="$(mktemp)"
  for f in "$@"; do
    echo "# file: ${f##*/}"
    "${node_test[@]}" "$f" | tee "$out"
    ((PIPESTATUS[0] == 0)) || failed+=("${f##*/}")
    # Each file closes with its own counts; the run adds them up.
    passes=$((passes + $(sed -n "s/^# pass \([0-9]*\)$/\1/p" "$out" | tail -n1 | grep . || echo 0)))
    failures=$((failures + $(sed -n "s/^# fail \([0-9]*\)$/\1/p" "$out" | tail -n1 | grep . || echo 0)))
  done
  rm -f "$out"
  echo "# flows in ${#@} files (seed $E2E_SEED): $passes passed, $failures failed"
  if ((${#failed[@]})); then
    echo "# failed: ${failed[*]} (seed $E2E_SEED)"
    exit 1
  fi
' run-flows "${#node_test[@]}" "${node_test[@]}" "${files[@]}"
