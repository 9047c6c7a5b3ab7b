#!/usr/bin/env bash
# Installs the npm packages of DIR as its package-lock.json pins them; only
# when the lock changed since the last install.
#   scripts/npm-ci.sh DIR
set -euo pipefail
dir="$1"
if [[ ! -f "$dir/node_modules/.package-lock.json" || "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]]; then
  (cd "$dir" && npm ci --no-audit --no-fund)
fi
