#!/usr/bin/env bash
# The sync simulator. Replays one scenario with its trace, or runs many and
# prints scenarios per second, the faults injected per kind of operation and
# a summary.
#   scripts/sync-sim.sh --seed 0x... [--remote hub|drive]  one scenario, traced (the
#                                                          seed picks the remote unless told)
#   scripts/sync-sim.sh --small --seed 0x7 --fault cut --at 37
#   scripts/sync-sim.sh --named ['NAME'] [--seed S]
#   scripts/sync-sim.sh --every-k [--seed S] [--stride N] [--jobs J]
#   scripts/sync-sim.sh --scenarios N --jobs J [--first S] [--until-fail] [--remote hub|drive]  (release build)
#   ... --real-drive  a drive-shaped remote is the fake Google server, reached
#                     through the real Drive provider
#   ... --simple      no users' acts during runs, aimed faults or hash cache
#                     (how seeds played before those were drawn)
# The build is target/release when it has the simulator, else target/debug;
# SYNC_SIM_BUILD names another.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${SYNC_SIM_BUILD:-}"
if [[ -z "$build" ]]; then
  if [[ -x "$root/target/release/sync_sim" ]]; then build="$root/target/release"; else build="$root/target/debug"; fi
fi
if [[ ! -x "$build/sync_sim" ]]; then
  echo "no simulator in $build: build it first (scripts/build.sh release)" >&2
  exit 2
fi
exec "$build/sync_sim" "$@"
