#!/usr/bin/env bash
# Runs a test program inside a private D-Bus session bus with an unlocked GNOME
# keyring (Secret Service only), in temporary home folders, so the real user's
# bus and keyrings are never touched. The program sees QD_KEYRING_TEST=1.
#   tests/run_with_keyring.sh PROGRAM [ARGS...]
set -euo pipefail

if [ "${1:-}" != "--inside" ]; then
  work="$(mktemp -d "${TMPDIR:-/tmp}/qd-keyring-XXXXXX")"
  trap 'rm -rf "$work"' EXIT
  mkdir -p "$work/home" "$work/data" "$work/config" "$work/cache" "$work/run"
  chmod 700 "$work/run"
  unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY GNOME_KEYRING_CONTROL
  HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" \
    XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work/run" \
    dbus-run-session -- "$0" --inside "$@" 2> >(grep -v 'Failed to set fd limit' >&2)
  exit $?
fi
shift

printf '%s' 'keyring-test-password' |
  gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
daemon=$!
trap 'kill "$daemon" 2>/dev/null || true; wait "$daemon" 2>/dev/null || true' EXIT

# Wait until the Secret Service has its name on the bus.
for _ in $(seq 1 100); do
  if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; then
    break
  fi
  sleep 0.1
done

status=0
QD_KEYRING_TEST=1 "$@" || status=$?
exit "$status"
