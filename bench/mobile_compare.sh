#!/usr/bin/env bash
# The phone's folder listing beside `cat` of the same 2,000 notes; the
# program prints its ratio last.
#
#   bench/mobile_compare.sh [benchmark flags]
#
# Environment: BUILD_DIR (default build/vault-release, configured and built
# here), TMPDIR (a private folder under it holds the notes; removed at the end).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build/vault-release}

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMOR_BUILD_HOST=OFF \
  -DVELMOR_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target mobile_list_dir -- -j3 >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/velmor-mobile-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export TMPDIR=$work

"$build/mobile_list_dir" "$@"
