#!/usr/bin/env bash
# The real program's first read of a large Client.txt while paired: from its
# launch to the events request at the stand-in Quorin server, over three
# launches, beside `grep -F -c` with the six markers and `cat` over the same
# file. The poller's first poll comes one second after start-up; the
# figure is also printed without that second.
# Usage: dbus-run-session -- xvfb-run -a bench/first_read_program.sh [build folder] [Client.txt]
#   (default Client.txt: the 1 GiB log that bench_parse_events generates)
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
log="${2:-/tmp/qd-bench-first-poll/Client.txt}"
[ -f "$log" ] || { echo "no $log: run $build/bench/bench_parse_events once first" >&2; exit 1; }
work="$(mktemp -d)"
pid=""; stub=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; [ -n "$stub" ] && kill "$stub" 2>/dev/null; rm -rf "$work"' EXIT

QD_STUB_TIMES="$work/times" "$build/quorin_stub_server" /dev/null > "$work/port" & stub=$!
until [ -s "$work/port" ]; do sleep 0.01; done
port="$(head -1 "$work/port")"

seconds() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", (b - a) / 1e9}'; }
# Seconds that the command takes with its output to $1 (not /dev/null for grep,
# which stops at the first match there).
timed() { local to="$1" s e; shift; s=$(date +%s%N); "$@" > "$to"; e=$(date +%s%N); seconds "$s" "$e"; }
median() { printf '%s\n' "$@" | sort -n | sed -n "$(( ($# + 1) / 2 ))p"; }

cat "$log" > /dev/null  # a warm page cache for all
launches=(); greps=(); cats=()
for run in 1 2 3; do
  rm -rf "$work/home"; mkdir -p "$work/home/config/quorin-companion"
  printf '{"serverUrl":"http://127.0.0.1:%s","deviceId":"bench","token":"bench"}' "$port" \
    > "$work/home/config/quorin-companion/registration.json"
  printf '"%s"' "$log" > "$work/home/config/quorin-companion/log-path.json"
  : > "$work/times"
  start=$(date +%s%N)
  HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" XDG_DATA_HOME="$work/home/data" \
    XDG_CACHE_HOME="$work/home/cache" NO_AT_BRIDGE=1 "$build/quorin-divediziz" > /dev/null 2>&1 & pid=$!
  until grep -q '/api/divediziz/devices/events' "$work/times"; do sleep 0.005; done
  arrived=$(awk '$2 ~ /devices\/events/ {print $1; exit}' "$work/times")
  kill "$pid"; wait "$pid" 2>/dev/null || true; pid=""
  launches+=("$(seconds "$start" "$arrived")")
  greps+=("$(timed "$work/out" grep -F -c -e 'Generating level ' -e 'You have entered ' -e '[SCENE] Set Source [' \
                -e '[LOADING SCREEN] (' -e '[WINDOW] ' -e '] : ' "$log")")
  cats+=("$(timed /dev/null cat "$log")")
done
l=$(median "${launches[@]}"); g=$(median "${greps[@]}"); c=$(median "${cats[@]}")
awk -v l="$l" -v g="$g" -v c="$c" -v f="$log" 'BEGIN {
  printf "file: %s; medians of 3\n", f
  printf "launch to events request: %.3f s; without the poller'\''s first second: %.3f s\n", l, l - 1
  printf "grep -F -c with the six markers: %.3f s; cat: %.3f s\n", g, c
  printf "without the first second / grep: %.2f; / cat: %.2f\n", (l - 1) / g, (l - 1) / c
}'
