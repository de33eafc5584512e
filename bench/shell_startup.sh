#!/usr/bin/env bash
# Prints the web-view shell's start-up time (launch until the page's first
# command reaches native code) and the memory of all its processes (the
# program and WebKit's web and network processes) after a minute.
# Usage: dbus-run-session -- xvfb-run -a bench/shell_startup.sh [build folder]
set -euo pipefail
build="${1:-build}"
probe="$build/tests/shell_instance_probe"
work="$(mktemp -d)"
export QD_PROBE_RECORD="$work/record" QD_PROBE_ID="com.velkan.quorin.startup-bench$$" QD_PROBE_SLOW_SECONDS=0
export XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT

tree() { echo "$1"; local c; for c in $(pgrep -P "$1" || true); do tree "$c"; done; }
kib() { awk -v k="$2:" '$1 == k {print $2}' "/proc/$1/smaps_rollup" 2>/dev/null || echo 0; }

for run in 1 2 3; do
  : > "$QD_PROBE_RECORD"
  start=$(date +%s%N)
  "$probe" & pid=$!
  until grep -qx loaded "$QD_PROBE_RECORD"; do sleep 0.01; done
  echo "run $run: launch to page loaded: $(( ($(date +%s%N) - start) / 1000000 )) ms"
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
