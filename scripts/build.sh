#!/usr/bin/env bash
# Builds the program: the front end (npm ci when its packages are missing or
# stale), then the core, the host, the tests and the benchmarks.
#   scripts/build.sh [debug|release]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
mode="${1:-debug}"
case "$mode" in
  debug) type=Debug ;;
  release) type=Release ;;
  *) echo "usage: $0 [debug|release]" >&2; exit 2 ;;
esac

"$root/scripts/npm-ci.sh" "$root/web"
# The diagram editor's archive and viewer scripts, from the pinned package.
python3 "$root/scripts/drawio-editor.py"

jobs="$(nproc)"
# shellcheck disable=SC2086
cmake -S "$root" -B "$root/target/$mode" -G Ninja -DCMAKE_BUILD_TYPE="$type" ${VELMOR_CMAKE_ARGS:-}
cmake --build "$root/target/$mode" -j "$jobs"
