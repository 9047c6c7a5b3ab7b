#!/usr/bin/env bash
# The bridge benchmark in the real window (bench/bridge/run.mjs), under a
# virtual display. Builds nothing: run scripts/build.sh release first.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/../../e2e/install.sh"
exec "$here/../../scripts/with-display.sh" node "$here/run.mjs" "$@"
