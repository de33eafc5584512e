#!/usr/bin/env bash
# The program's entry: the first launch shows its window "Quorin Divediziz"
# at 520 x 510; later launches (with a pairing link, with nothing) end with 0
# and show no second window; without a display it stops with status 101 and
# the shell's message. Run under a session bus and a display of its own; $1 is the program.
set -euo pipefail
program="$1"
work="$(mktemp -d)"
export HOME="$work" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
first=""
# The clean-up never fails the test: WebKit's helpers may still be writing their
# caches for a moment after the program has gone.
cleanup() {
  if [ -n "$first" ]; then kill "$first" 2>/dev/null || true; wait "$first" 2>/dev/null || true; fi
  rm -rf "$work" 2>/dev/null || true
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

"$program" & first=$!
for _ in $(seq 1 600); do
  ids="$(xdotool search --onlyvisible --name '^Quorin Divediziz$' 2>/dev/null || true)"
  [ -n "$ids" ] && break
  sleep 0.1
done
[ -n "$ids" ] || fail "no window"
geometry="$(xdotool getwindowgeometry "$ids")"
echo "$geometry" | grep -q "Geometry: 520x510" || fail "window geometry: $geometry"

"$program" "quorin-companion://pair?serverUrl=http%3A%2F%2F127.0.0.1%3A9&pairingCode=ABCDEFGHIJ" \
  || fail "a second launch with a link ended with $?"
"$program" || fail "a second launch without arguments ended with $?"
sleep 1
count="$( (xdotool search --onlyvisible --name '^Quorin Divediziz$' 2>/dev/null || true) | wc -l)"
[ "$count" = 1 ] || fail "$count windows after the later launches"
kill -0 "$first" || fail "the first copy ended"

set +e
message="$(env -u DISPLAY -u WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" "$program" 2>&1 >/dev/null)"
status=$?
set -e
[ "$status" = 101 ] || fail "without a display the program ended with $status"
echo "$message" | grep -q "^error while running Quorin Divediziz: " || fail "message: $message"
echo "PASS"
