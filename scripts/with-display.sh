#!/usr/bin/env bash
# Runs a command on a fresh virtual X display with a window manager (so the
# window can be maximized) inside its own D-Bus session.
set -euo pipefail

# Xvfb picks a free display itself and names it once it accepts connections,
# so two runs started together never share one and nothing has to poll.
work="$(mktemp -d)"
mkfifo "$work/displayfd"
# Keys never repeat by themselves: on a loaded machine a key's release can
# come later than the repeat delay, and a typed word would gain letters.
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -ardelay 60000 -arinterval 60000 3>"$work/displayfd" >/dev/null 2>&1 &
xvfb_pid=$!
wm_pid=""
cleanup() {
  [[ -n "$wm_pid" ]] && kill "$wm_pid" 2>/dev/null
  kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
  return 0
}
trap cleanup EXIT
if ! read -r -t 30 number <"$work/displayfd"; then
  echo "with-display: Xvfb did not start" >&2
  exit 1
fi
export DISPLAY=":$number"

openbox >/dev/null 2>&1 &
wm_pid=$!
# The window manager is ready once it has announced itself on the root window.
deadline=$((SECONDS + 30))
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
  if ((SECONDS >= deadline)) || ! kill -0 "$wm_pid" 2>/dev/null; then
    echo "with-display: the window manager did not start" >&2
    exit 1
  fi
  sleep 0.05
done
# A session bus of our own: no other program's settings or secrets, and a
# keyring of its own, so nothing started on it ever opens the user's.
dbus-run-session -- "$(dirname "$0")/with-keyring.sh" "$@"
