#!/usr/bin/env bash
# Builds nothing: run scripts/build.sh first (or set VELMOR_BINARY).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/../e2e/install.sh"
exec "$here/../scripts/with-display.sh" node "$here/ipc_roundtrip.mjs"
