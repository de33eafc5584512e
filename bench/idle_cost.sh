#!/usr/bin/env bash
# Prints what the real program costs while it does nothing: a paired user whose
# Client.txt does not change, first with the window shown, then with the
# window hidden by a close request. For each phase: CPU seconds a minute of the
# program and of all its processes (with WebKit's web and network processes),
# voluntary wake-ups a second per thread, and the PSS of every process at the
# end of the phase (see bench/process_memory.cpp), each against its target.
#
# The program runs with a private home, paired with the stand-in Quorin server
# on 127.0.0.1 (build/quorin_stub_server) through a pre-written
# registration.json and log-path.json.
#
# Usage: dbus-run-session -- tests/e2e/with_display.sh bench/idle_cost.sh [build folder] [seconds]
#   seconds: length of each measured phase (60 unless given)
#   QD_PROGRAM=path: measure that program file instead of the build folder's
#   (an earlier build, say), with the build folder's tools.
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
seconds="${2:-60}"
program="${QD_PROGRAM:-$build/quorin-divediziz}"
work="$(mktemp -d)"
pid="" stub=""
cleanup() {
  local p
  for p in $pid $stub; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$work" 2>/dev/null || true
}
trap cleanup EXIT

# Targets: the program alone while hidden, CPU-s/min and wake-ups/s; all its
# processes while hidden, CPU-s/min; PSS of all processes hidden and shown, MiB.
target_cpu=0.06 target_wakeups=3 target_all_cpu=0.3 target_pss_hidden=160 target_pss_shown=200

syscall_name() {
  case "$1" in
    0) echo read ;; 7) echo poll ;; 43) echo accept ;; 202) echo futex ;; 230) echo nanosleep ;;
    232) echo epoll_wait ;; 271) echo ppoll ;; 281) echo epoll_pwait ;; 288) echo accept4 ;;
    *) echo "syscall $1" ;;
  esac
}
# The session's first process (dbus-run-session), whose processes share pages
# with the program's as they would on a desktop of the program's own.
session_root() {
  local p=$$
  while [ "$p" -gt 1 ]; do
    [ "$(cat "/proc/$p/comm")" = dbus-run-sessio ] && { echo "$p"; return; }
    p=$(sed 's/.*) //' "/proc/$p/stat" | awk '{print $2}')
  done
  echo $$
}
tree() { echo "$1"; local c; for c in $(pgrep -P "$1" || true); do tree "$c"; done; }
hz=$(getconf CLK_TCK)
session=$(session_root)

# One line a thread of every process: pid, tid, run time (ns), voluntary and
# involuntary switches, process name, thread name (tab-separated). The
# program's own threads have no name: they are told apart by the system call
# they wait in, and the main thread (the event loop) by its id.
threads() {
  local p t
  for p in $(tree "$pid"); do
    local pname; pname="$(cat "/proc/$p/comm" 2>/dev/null)" || continue
    for t in /proc/"$p"/task/*; do
      [ -r "$t/schedstat" ] || continue
      local tn; tn="$(cat "$t/comm" 2>/dev/null)" || continue
      if [ "${t##*/}" = "$p" ]; then tn="$tn[main]"
      elif [ "$tn" = "$pname" ]; then tn="$tn[$(syscall_name "$(cut -d' ' -f1 "$t/syscall" 2>/dev/null)")]"; fi
      awk -v p="$p" -v t="${t##*/}" -v pn="$pname" -v tn="$tn" \
        -v ns="$(cut -d' ' -f1 "$t/schedstat" 2>/dev/null)" '
        /^voluntary_ctxt_switches/ {v = $2} /^nonvoluntary_ctxt_switches/ {n = $2}
        END {printf "%s\t%s\t%s\t%s\t%s\t%s\t%s\n", p, t, ns, v, n, pn, tn}' "$t/status" 2>/dev/null || true
    done
  done
}
# CPU ticks of each process, dead threads included: pid, ticks.
process_ticks() {
  local p
  for p in $(tree "$pid"); do
    sed 's/.*) //' "/proc/$p/stat" 2>/dev/null | awk -v p="$p" '{print p "\t" $12 + $13}' || true
  done
}

measure() {  # phase name
  local name="$1"
  process_ticks >"$work/ticks0"; threads >"$work/threads0"
  sleep "$seconds"
  process_ticks >"$work/ticks1"; threads >"$work/threads1"
  echo "== window $name, ${seconds} s"
  awk -F'\t' -v secs="$seconds" -v hz="$hz" -v main="$pid" -v name="$name" \
      -v tc="$target_cpu" -v tw="$target_wakeups" -v ta="$target_all_cpu" '
    FILENAME == ARGV[1] {t0[$1] = $2; next}
    FILENAME == ARGV[2] {t1[$1] = $2; next}
    FILENAME == ARGV[3] {ns0[$2] = $3; v0[$2] = $4; n0[$2] = $5; next}
    {
      if (!($2 in ns0)) {ns0[$2] = 0; v0[$2] = 0; n0[$2] = 0; born = " (new)"} else born = ""
      cpu = ($3 - ns0[$2]) / 1e9 * 60 / secs; wake = ($4 - v0[$2]) / secs
      pwake[$1] += wake; pname[$1] = $6
      if (wake > 0.004 || cpu > 0.0005) {
        rows[++n] = sprintf("%9.2f %10.4f %6.2f  %s/%s%s", wake, cpu, ($5 - n0[$2]) / secs, $6, $7, born)
        keys[n] = wake
      }
    }
    END {
      for (i = 1; i <= n; ++i) for (j = i + 1; j <= n; ++j) if (keys[j] > keys[i]) {
        k = keys[i]; keys[i] = keys[j]; keys[j] = k; r = rows[i]; rows[i] = rows[j]; rows[j] = r }
      printf "  %9s %10s %6s  %s\n", "wakeups/s", "CPU-s/min", "invol/s", "process/thread (live threads)"
      for (i = 1; i <= n; ++i) print "  " rows[i]
      for (p in t1) {
        cpu = (t1[p] - t0[p]) / hz * 60 / secs; all += cpu
        printf "  process %-20s %6.3f CPU-s/min, %5.2f wake-ups/s\n", pname[p] "(" p ")", cpu, pwake[p]
        if (p == main) { mc = cpu; mw = pwake[p] }
      }
      printf "  program: %.3f CPU-s/min (%.2fx the hidden target %s), %.2f wake-ups/s (%.2fx the target %s)\n",
             mc, mc / tc, tc, mw, mw / tw, tw
      printf "  all processes: %.3f CPU-s/min (%.2fx the hidden target %s)\n", all, all / ta, ta
    }' "$work/ticks0" "$work/ticks1" "$work/threads0" "$work/threads1"
  local target=$target_pss_shown; [ "$name" = hidden ] && target=$target_pss_hidden
  local ours; ours="$(tree "$pid")"
  "$build/bench/bench_process_memory" $ours -- $(tree "$session" | grep -vxF "$ours") | tee "$work/memory"
  awk -v g="$target" '/all processes/ {
      own = $0; sub(/.*session /, "", own); sub(/ MiB.*/, "", own)
      pss = $0; sub(/.*PSS /, "", pss); sub(/ MiB.*/, "", pss)
      m = (own ~ /^[0-9.]+$/) ? own : pss
      printf "  memory against the target %d MiB: %.2fx\n", g, m / g }' "$work/memory"
}

export HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" XDG_DATA_HOME="$work/home/data" \
       XDG_CACHE_HOME="$work/home/cache" NO_AT_BRIDGE=1
mkdir -p "$XDG_CONFIG_HOME/quorin-companion" "$work/game"
"$build/quorin_stub_server" "$work/requests.jsonl" >"$work/port" & stub=$!
until [ -s "$work/port" ]; do sleep 0.05; done
printf '2026/12/16 10:00:00 1 2 [INFO Client 3] [SCENE] Set Source [Old Mill]\n' >"$work/game/Client.txt"
printf '{"serverUrl":"http://127.0.0.1:%s","deviceId":"idle-device","token":"idle-token"}' \
  "$(head -n 1 "$work/port")" >"$XDG_CONFIG_HOME/quorin-companion/registration.json"
printf '"%s"' "$work/game/Client.txt" >"$XDG_CONFIG_HOME/quorin-companion/log-path.json"

"$program" >"$work/output" 2>&1 & pid=$!
until xdotool search --onlyvisible --name '^Quorin Divediziz$' >/dev/null 2>&1; do sleep 0.05; done
until grep -q heartbeat "$work/requests.jsonl" 2>/dev/null; do sleep 0.1; done
sleep 15  # the page has loaded and asked for the status a few times
measure shown
"$build/close_request" 'Quorin Divediziz'
while xdotool search --onlyvisible --name '^Quorin Divediziz$' >/dev/null 2>&1; do sleep 0.05; done
sleep 5
measure hidden
echo "requests at the stand-in server: $(grep -c heartbeat "$work/requests.jsonl") heartbeats," \
     "$(grep -c '/devices/events' "$work/requests.jsonl" || true) event posts"
