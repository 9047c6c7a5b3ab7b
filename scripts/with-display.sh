#!/usr/bin/env bash
# Runs a command on a fresh virtual X display with a window manager (so the
# window can be maximized) inside its own D-Bus session.
set -euo pipefail

for n in $(seq 90 140); do
  [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]] || { display=":$n"; break; }
done
: "${display:?no free X display}"

Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY="$display"
cleanup() { kill "$wm_pid" "$xvfb_pid" 2>/dev/null || true; }
trap cleanup EXIT
for _ in $(seq 1 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
openbox >/dev/null 2>&1 &
wm_pid=$!
sleep 0.3
# A session bus of our own: no other program's settings or secrets.
dbus-run-session -- "$@"
