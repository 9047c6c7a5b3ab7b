#!/usr/bin/env bash
# Command round trips and the time to the first paint, in the real window
# (bench/ipc_roundtrip.mjs). Builds nothing: it runs the release build when
# there is one, else the debug build (it says which), or --binary PATH.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/../e2e/install.sh"
exec "$here/../scripts/with-display.sh" node "$here/ipc_roundtrip.mjs" "$@"
