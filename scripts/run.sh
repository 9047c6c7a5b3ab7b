#!/usr/bin/env bash
# Installs what is needed, builds the release program, installs it for the
# current user (~/.local: program, icons, desktop entry for velmor:// links
# and notes) and starts it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
prefix="${VELMOR_PREFIX:-$HOME/.local}"

"$root/scripts/install-deps.sh"
VELMOR_CMAKE_ARGS="-DCMAKE_INSTALL_PREFIX=$prefix" "$root/scripts/build.sh" release
cmake --install "$root/target/release"

apps="$prefix/share/applications"
update-desktop-database "$apps" >/dev/null 2>&1 || true
gtk-update-icon-cache -q -t "$prefix/share/icons/hicolor" >/dev/null 2>&1 || true
# Clicking a velmor:// link, or opening a note from the file manager, starts Velmor.
for type in x-scheme-handler/velmor text/markdown text/x-markdown; do
  xdg-mime default app.velmor.Velmor.desktop "$type" || true
done

exec "$prefix/bin/velmor" "$@"
