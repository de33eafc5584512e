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
# they wait in, and the main thread (the event loop) by its id. One grep and
# one awk a process, so that sampling often stays cheap; a thread that ends
# while it is read is left out of that sample.
threads() {
  local p
  for p in $(tree "$pid"); do
    grep -s -H '' /proc/"$p"/task/*/comm /proc/"$p"/task/*/syscall /proc/"$p"/task/*/schedstat \
        /proc/"$p"/task/*/status | awk -v p="$p" '
      function call_name(n) {
        if (n == 0) return "read"; if (n == 7) return "poll"; if (n == 43) return "accept"
        if (n == 202) return "futex"; if (n == 230) return "nanosleep"; if (n == 232) return "epoll_wait"
        if (n == 271) return "ppoll"; if (n == 281) return "epoll_pwait"; if (n == 288) return "accept4"
        return "syscall " n
      }
      {
        at = index($0, ":"); split(substr($0, 1, at - 1), path, "/"); line = substr($0, at + 1)
        t = path[5]; f = path[6]
        if (f == "comm") comm[t] = line
        else if (f == "syscall") { split(line, w, " "); call[t] = w[1] }
        else if (f == "schedstat") { split(line, w, " "); ns[t] = w[1] }
        else if (line ~ /^voluntary_ctxt_switches/) { split(line, w, /[ \t]+/); vol[t] = w[2] }
        else if (line ~ /^nonvoluntary_ctxt_switches/) { split(line, w, /[ \t]+/); invol[t] = w[2] }
      }
      END {
        pname = comm[p]
        for (t in vol) {
          if (!(t in comm) || !(t in ns) || !(t in invol)) continue
          tn = comm[t]
          if (t == p) tn = tn "[main]"
          else if (tn == pname) tn = tn "[" call_name(call[t] + 0) "]"
          printf "%s\t%s\t%s\t%s\t%s\t%s\t%s\n", p, t, ns[t], vol[t], invol[t], pname, tn
        }
      }'
  done
}
# CPU ticks of each process, dead threads included: pid, ticks.
process_ticks() {
  local p
  for p in $(tree "$pid"); do
    sed 's/.*) //' "/proc/$p/stat" 2>/dev/null | awk -v p="$p" '{print p "\t" $12 + $13}' || true
  done
}

# Threads are sampled five times a second through the phase, so that a thread
# that starts or ends meanwhile (WebKit's allocator scavenger ends when it has
# nothing to do and a new one starts when it has) counts with what it did
# while seen: from its start (marked new) or up to its end (marked ended).
measure() {  # phase name
  local name="$1" timer
  process_ticks >"$work/ticks0"; threads >"$work/threads0"
  : >"$work/samples"
  sleep "$seconds" & timer=$!
  while kill -0 "$timer" 2>/dev/null; do sleep 0.2; threads >>"$work/samples"; done
  process_ticks >"$work/ticks1"; threads >"$work/threads1"
  echo "== window $name, ${seconds} s"
  awk -F'\t' -v secs="$seconds" -v hz="$hz" -v main="$pid" -v name="$name" \
      -v tc="$target_cpu" -v tw="$target_wakeups" -v ta="$target_all_cpu" '
    FILENAME == ARGV[1] {t0[$1] = $2; next}
    FILENAME == ARGV[2] {t1[$1] = $2; next}
    FILENAME == ARGV[3] {ns0[$2] = $3; v0[$2] = $4; n0[$2] = $5; next}
    {  # samples, then the last look: the newest line of each thread counts
      if (!($2 in seen)) order[++threads] = $2
      seen[$2] = 1; last[$2] = $0
      if (FILENAME == ARGV[5]) alive[$2] = 1
    }
    END {
      for (i = 1; i <= threads; ++i) {
        split(last[order[i]], f, "\t")
        born = ""
        if (!(f[2] in ns0)) {ns0[f[2]] = 0; v0[f[2]] = 0; n0[f[2]] = 0; born = " (new)"}
        if (!(f[2] in alive)) born = born " (ended)"
        cpu = (f[3] - ns0[f[2]]) / 1e9 * 60 / secs; wake = (f[4] - v0[f[2]]) / secs
        pwake[f[1]] += wake; pname[f[1]] = f[6]
        if (wake > 0.004 || cpu > 0.0005) {
          rows[++n] = sprintf("%9.2f %10.4f %6.2f  %s/%s%s", wake, cpu, (f[5] - n0[f[2]]) / secs, f[6], f[7], born)
          keys[n] = wake
        }
      }
      for (i = 1; i <= n; ++i) for (j = i + 1; j <= n; ++j) if (keys[j] > keys[i]) {
        k = keys[i]; keys[i] = keys[j]; keys[j] = k; r = rows[i]; rows[i] = rows[j]; rows[j] = r }
      printf "  %9s %10s %6s  %s\n", "wakeups/s", "CPU-s/min", "invol/s", "process/thread"
      for (i = 1; i <= n; ++i) print "  " rows[i]
      for (p in t1) {
        cpu = (t1[p] - t0[p]) / hz * 60 / secs; all += cpu
        printf "  process %-20s %6.3f CPU-s/min, %5.2f wake-ups/s\n", pname[p] "(" p ")", cpu, pwake[p]
        if (p == main) { mc = cpu; mw = pwake[p] }
      }
      printf "  program: %.3f CPU-s/min (%.2fx the hidden target %s), %.2f wake-ups/s (%.2fx the target %s)\n",
             mc, mc / tc, tc, mw, mw / tw, tw
      printf "  all processes: %.3f CPU-s/min (%.2fx the hidden target %s)\n", all, all / ta, ta
    }' "$work/ticks0" "$work/ticks1" "$work/threads0" "$work/samples" "$work/threads1"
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
