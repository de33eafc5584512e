#!/usr/bin/env bash
# Single instance over the session bus: later launches hand their command line
# to the running copy and end with 0, also while a slow command runs there;
# only a launch whose one argument is a pairing link gives the page a link.
# Run under a session bus and a display of its own; $1 is the probe program.
set -euo pipefail
probe="$1"
work="$(mktemp -d)"
export QD_PROBE_RECORD="$work/record" QD_PROBE_ID="com.velkan.quorin.instance-probe$$" QD_PROBE_SLOW_SECONDS=20
export XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
touch "$QD_PROBE_RECORD"
first=""
lone=""
cleanup() {
  if [ -n "$first" ]; then kill "$first" 2>/dev/null || true; fi
  if [ -n "$lone" ]; then kill "$lone" 2>/dev/null || true; fi
  rm -rf "$work" 2>/dev/null || true
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; echo "--- record:"; cat "$QD_PROBE_RECORD"; exit 1; }
wait_for() {  # a line in the record ($2, else the first copy's), within a generous time
  local file="${2:-$QD_PROBE_RECORD}"
  for _ in $(seq 1 600); do grep -qxF "$1" "$file" && return 0; sleep 0.1; done
  fail "no line '$1' in $file"
}

"$probe" & first=$!
wait_for "loaded"
wait_for "claim started"

link="quorin-companion://pair?serverUrl=http%3A%2F%2F127.0.0.1%3A9&pairingCode=ABCDEFGHIJ"
(cd "$work" && "$probe" "$link") || fail "second launch with a link ended with $?"
grep -q "claim done" "$QD_PROBE_RECORD" && fail "the hand-over waited for the running command"
"$probe" || fail "second launch without arguments ended with $?"
"$probe" "$link" extra || fail "second launch with two arguments ended with $?"
"$probe" "https://quorin.example/pair" || fail "second launch with another scheme ended with $?"
wait_for "second launch with 2 arguments from $work"
wait_for "second launch with 1 arguments from $(pwd)"

# The page's call for the link runs after the slow claim, in call order.
wait_for "claim done"
wait_for "link $link"
sed -n '/claim done/,$p' "$QD_PROBE_RECORD" | grep -qxF "link $link" || fail "link recorded before the claim ended"
[ "$(grep -c '^link ' "$QD_PROBE_RECORD")" = 1 ] || fail "links other than the one handed over"
[ "$(grep -c '^second launch' "$QD_PROBE_RECORD")" = 4 ] || fail "not every later launch reached the running copy"
kill -0 "$first" || fail "the running copy ended"

# Without a reachable bus a launch is a lone, full copy.
touch "$work/lone"
DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" QD_PROBE_RECORD="$work/lone" "$probe" & lone=$!
wait_for "loaded" "$work/lone"
kill -0 "$first" || fail "the running copy ended"
echo "PASS"
