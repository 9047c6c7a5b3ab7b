#!/usr/bin/env bash
# Whole-file reads in the real window (bench/bridge/files.mjs), under a
# virtual display. Builds nothing: run scripts/build.sh release first.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/../../e2e/install.sh"
exec "$here/../../scripts/with-display.sh" node "$here/files.mjs" "$@"
