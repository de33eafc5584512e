#!/usr/bin/env bash
# Prints how long a later launch with a pairing link takes beside a running
# copy: to its exit while the running copy answers (five launches), and, with
# the running copy stopped (SIGSTOP), until it ends or shows a window of its
# own as a full copy, whichever comes first, with what it did.
# Usage: dbus-run-session -- tests/e2e/with_display.sh bench/later_launch.sh [build folder | program]
set -euo pipefail
target="${1:-build}"
if [ -d "$target" ]; then program="$(cd "$target" && pwd)/quorin-divediziz"; else program="$target"; fi
work="$(mktemp -d)"
first=""
later=""
cleanup() {
  if [ -n "$later" ]; then kill "$later" 2>/dev/null || true; wait "$later" 2>/dev/null || true; fi
  if [ -n "$first" ]; then
    kill -CONT "$first" 2>/dev/null || true
    kill "$first" 2>/dev/null || true
    wait "$first" 2>/dev/null || true
  fi
  rm -rf "$work" 2>/dev/null || true
}
trap cleanup EXIT
export HOME="$work" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" \
       XDG_CACHE_HOME="$work/cache" NO_AT_BRIDGE=1
link="quorin-companion://pair?serverUrl=http%3A%2F%2F127.0.0.1%3A9&pairingCode=ABCDEFGHIJ"
now_ns() { date +%s%N; }
seconds() { awk -v ns="$1" 'BEGIN { printf "%.2f", ns / 1e9 }'; }
visible_window_of() { xdotool search --all --onlyvisible --pid "$1" --name '^Quorin Divediziz$' 2>/dev/null | head -1 || true; }

"$program" >"$work/first.log" 2>&1 & first=$!
for _ in $(seq 1 1200); do
  [ -n "$(visible_window_of "$first")" ] && break
  sleep 0.05
done
[ -n "$(visible_window_of "$first")" ] || { echo "the first copy showed no window"; exit 1; }

times=()
for run in 1 2 3 4 5; do
  start=$(now_ns)
  status=0
  "$program" "$link" >>"$work/later.log" 2>&1 || status=$?
  elapsed=$(( $(now_ns) - start ))
  times+=("$elapsed")
  echo "running copy answers, run $run: later launch to exit $(seconds "$elapsed") s (status $status)"
done
median=$(printf '%s\n' "${times[@]}" | sort -n | sed -n 3p)
echo "running copy answers: median $(seconds "$median") s"

kill -STOP "$first"
start=$(now_ns)
"$program" "$link" >"$work/stopped.log" 2>&1 & later=$!
outcome=""
while [ -z "$outcome" ]; do
  if ! kill -0 "$later" 2>/dev/null; then
    status=0
    wait "$later" || status=$?
    later=""
    outcome="ended with status $status, no window of its own"
  elif [ -n "$(visible_window_of "$later")" ]; then
    outcome="showed a window of its own as a full copy"
  elif [ $(( $(now_ns) - start )) -gt 60000000000 ]; then
    outcome="neither ended nor showed a window within 60 s"
  else
    sleep 0.02
  fi
done
elapsed=$(( $(now_ns) - start ))
echo "running copy stopped: the later launch $outcome after $(seconds "$elapsed") s"
sed 's/^/  later launch says: /' "$work/stopped.log"
