#!/usr/bin/env bash
# Installs the flows' npm packages (the WebDriver client), pinned by
# package-lock.json; only when the lock changed since the last install.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/../scripts/npm-ci.sh" "$here"
