#!/usr/bin/env bash
# Installs the flows' npm packages (the WebDriver client), pinned by
# package-lock.json; only when the lock changed since the last install.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
if [[ ! -f "$here/node_modules/.package-lock.json" || "$here/package-lock.json" -nt "$here/node_modules/.package-lock.json" ]]; then
  (cd "$here" && npm ci --no-audit --no-fund)
fi
