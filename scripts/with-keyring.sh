#!/usr/bin/env bash
# Runs a command with a Secret Service of its own on the session bus: a
# gnome-keyring daemon whose keyring lives in a new private folder, unlocked
# by a test password, ended and removed afterwards. Started before anything
# asks for the service, so the bus never starts one with the user's own
# keyring. Needs a session bus (dbus-run-session).
#   scripts/with-keyring.sh COMMAND [ARG]...
# The command sees VELMOR_TEST_KEYRING, the folder the keyring's files are in.
set -euo pipefail
if [[ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]]; then
  echo "with-keyring: no session bus" >&2
  exit 1
fi

work="$(mktemp -d)"
mkdir -m 700 "$work/data" "$work/runtime"
daemon=""
cleanup() {
  if [[ -n "$daemon" ]]; then
    kill "$daemon" 2>/dev/null
    wait "$daemon" 2>/dev/null
  fi
  rm -rf "$work"
  return 0
}
trap cleanup EXIT

# --unlock reads the password from standard input and makes the default
# keyring with it.
printf '%s' velmor-test-keyring |
  HOME="$work" XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/runtime" \
    gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
daemon=$!

# Ready once it owns the service's name on the bus.
owned() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'
}
deadline=$((SECONDS + 30))
until owned; do
  if ((SECONDS >= deadline)) || ! kill -0 "$daemon" 2>/dev/null; then
    echo "with-keyring: the keyring daemon did not start" >&2
    exit 1
  fi
  sleep 0.05
done

VELMOR_TEST_KEYRING="$work/data/keyrings" "$@"
