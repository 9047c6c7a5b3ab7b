#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: the C++ suites
# (ctest), the front-end suites (Vitest) and the end-to-end flows in the real
# window under a virtual display.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" debug

echo "== C++ tests"
(cd "$root/target/debug" && ctest --output-on-failure -j "$(nproc)")

echo "== Front-end tests"
(cd "$root/web" && npx vitest run)

echo "== End-to-end flows"
"$root/e2e/run.sh"
