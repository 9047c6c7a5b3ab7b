#!/usr/bin/env bash
# Runs the end-to-end flows against the built program under a private X
# display with a window manager and a D-Bus session bus.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/install.sh"
# A test that hangs fails after five minutes instead of holding the run.
exec "$here/../scripts/with-display.sh" node --test --test-concurrency=1 --test-timeout=300000 "$here"/flows/*.test.mjs "$@"
