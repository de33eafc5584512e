#!/usr/bin/env bash
# Prints the real program's start-up times for a fresh user (launch until its
# window is shown, and until the page has painted: the first picture of the
# window that is not of one colour) over three launches, and the memory of all
# its processes (the program and WebKit's web and network processes) one
# minute after the last launch. The page's first status query itself is timed
# in-process by the e2e_page test.
# Usage: dbus-run-session -- xvfb-run -a -s "-screen 0 1024x768x24" bench/program_startup.sh [build folder]
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
program="$build/quorin-divediziz"
work="$(mktemp -d)"
pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work" 2>/dev/null || true' EXIT

tree() { echo "$1"; local c; for c in $(pgrep -P "$1" || true); do tree "$c"; done; }
kib() { awk -v k="$2:" '$1 == k {print $2}' "/proc/$1/smaps_rollup" 2>/dev/null || echo 0; }
ms_since() { echo $(( ($(date +%s%N) - $1) / 1000000 )); }

for run in 1 2 3; do
  rm -rf "$work/home"; mkdir -p "$work/home"
  export HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" XDG_DATA_HOME="$work/home/data" \
         XDG_CACHE_HOME="$work/home/cache" NO_AT_BRIDGE=1
  start=$(date +%s%N)
  "$program" >/dev/null 2>&1 & pid=$!
  window=""
  until [ -n "$window" ]; do
    window="$(xdotool search --onlyvisible --name '^Quorin Divediziz$' 2>/dev/null | head -1 || true)"
    [ -n "$window" ] || sleep 0.01
  done
  shown=$(ms_since "$start")
  until import -window "$window" "$work/shot.png" 2>/dev/null &&
        awk -v d="$(convert "$work/shot.png" -format '%[fx:standard_deviation]' info:)" 'BEGIN {exit !(d > 0.01)}'; do
    sleep 0.05
  done
  painted=$(ms_since "$start")
  echo "run $run: launch to window shown: $shown ms; to page painted: $painted ms"
  if [ "$run" = 3 ]; then
    sleep 60
    rss=0; pss=0
    for p in $(tree "$pid"); do
      r=$(kib "$p" Rss); s=$(kib "$p" Pss); rss=$((rss + r)); pss=$((pss + s))
      echo "  $(cat /proc/$p/comm): RSS $((r / 1024)) MiB, PSS $((s / 1024)) MiB"
    done
    echo "memory after a minute, all processes: RSS $((rss / 1024)) MiB, PSS $((pss / 1024)) MiB"
  fi
  kill "$pid"; wait "$pid" 2>/dev/null || true; pid=""
done
