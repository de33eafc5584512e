#!/usr/bin/env bash
# Builds the "fuzz" preset and runs every libFuzzer target for SECONDS, each on
# its seed corpus (fuzz/corpus/<name>/, read only) and a working corpus of its
# own (build-fuzz/corpus/<name>/, kept between runs). Targets run side by side,
# QD_FUZZ_JOBS at a time (default 5), at low priority. Crashes go to
# build-fuzz/artifacts/<name>/, each target's output to build-fuzz/logs/<name>.log;
# the summary gives each target's executions, coverage and features.
#   fuzz/run.sh SECONDS [TARGET...]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:?usage: fuzz/run.sh SECONDS [TARGET...]}"
shift
jobs="${QD_FUZZ_JOBS:-5}"
build="$root/build-fuzz"

cd "$root"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs" >/dev/null

if [ "$#" -eq 0 ]; then
  set -- $(cd fuzz && ls *_fuzz.cpp | sed 's/\.cpp$//')
fi

run_one() {
  local target="$1" name="${1%_fuzz}"
  mkdir -p "$build/corpus/$name" "$build/artifacts/$name" "$build/logs" "fuzz/corpus/$name"
  nice -n 10 "$build/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$name/" \
    "$build/corpus/$name" "fuzz/corpus/$name" >"$build/logs/$name.log" 2>&1
}

pids=()
names=()
for target in "$@"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 1; done
  run_one "$target" &
  pids+=("$!")
  names+=("$target")
done

status=0
printf '%-26s %-6s %14s %10s %8s %8s\n' target result executions exec/s cov ft
for i in "${!pids[@]}"; do
  target="${names[$i]}"
  log="$build/logs/${target%_fuzz}.log"
  result=clean
  if ! wait "${pids[$i]}"; then
    result=FAILED
    status=1
  fi
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
  speed="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)"
  last="$(grep -E '^#[0-9]+' "$log" | tail -n 1 || true)"
  cov="$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")"
  ft="$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")"
  printf '%-26s %-6s %14s %10s %8s %8s\n' "$target" "$result" "${runs:-?}" "${speed:-?}" \
    "${cov:-?}" "${ft:-?}"
  if [ "$result" = FAILED ]; then tail -n 30 "$log" >&2; fi
done
exit "$status"
