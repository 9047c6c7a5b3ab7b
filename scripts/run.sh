#!/usr/bin/env bash
# Installs what is needed, builds the release program and starts it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" release
exec "$root/target/release/velmor" "$@"
