#!/usr/bin/env bash
# Runs a command on a virtual X display (Xvfb, 1024 x 768, 24 bits) of its own.
# Xvfb picks a free display number itself (-displayfd), so tests started at the
# same time never share a display; xvfb-run -a can give two of them the same
# number, and a program then meets a server that refuses its cookie.
#   tests/e2e/with_display.sh PROGRAM [ARGS...]
set -euo pipefail
work="$(mktemp -d "${TMPDIR:-/tmp}/qd-display-XXXXXX")"
xvfb=""
cleanup() {
  if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; fi
  rm -rf "$work" 2>/dev/null || true
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
for _ in $(seq 1 1200); do
  [ -n "$(head -n 1 "$work/display")" ] && break
  if ! kill -0 "$xvfb" 2>/dev/null; then
    echo "Xvfb failed to start:" >&2
    cat "$work/xvfb.log" >&2
    exit 1
  fi
  sleep 0.1
done
number="$(head -n 1 "$work/display")"
[ -n "$number" ] || { echo "Xvfb gave no display number" >&2; exit 1; }
unset XAUTHORITY
status=0
DISPLAY=":$number" "$@" || status=$?
exit "$status"
