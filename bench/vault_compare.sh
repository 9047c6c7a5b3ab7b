#!/usr/bin/env bash
# The vault benchmarks side by side with the system tools doing the same work:
# vault_list_files against `find -printf | sort` on 100,000 files in 5,000
# folders, read_text_file against `cat` and the crash-safe write_text_file
# against `cp` + `sync` for a 50 MB note. Each program prints its ratios last.
#
#   bench/vault_compare.sh [benchmark flags]
#
# Environment: BUILD_DIR (default build/vault-release, configured and built
# here), TMPDIR (under which a private folder holds the generated tree and
# note for the run; it is removed at the end).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build/vault-release}

# The tools to compare against, installed only for this comparison.
need=()
command -v find >/dev/null 2>&1 || need+=(findutils)
for tool in sort cat cp sync; do
  command -v "$tool" >/dev/null 2>&1 || { need+=(coreutils); break; }
done
((${#need[@]})) && "$here/scripts/install-deps.sh" "${need[@]}"

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMOR_BUILD_HOST=OFF \
  -DVELMOR_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target vault_list_files vault_text_files >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/velmor-vault-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export TMPDIR=$work

"$build/vault_list_files" "$@"
"$build/vault_text_files" "$@"
