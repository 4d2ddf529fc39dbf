#!/bin/sh
# Builds the fuzz targets with clang in build-fuzz (KEST_FUZZ=ON) and runs each one for SECONDS
# (default 60) in parallel (TARGETS may name fewer), with its seed corpus and dictionary. New inputs go to
# build-fuzz/corpus/<target>, crash inputs to build-fuzz/crashes/<target>/. Prints each
# target's executions, executions per second and coverage, and every crash with the command
# that reproduces it. Exits 1 when any target crashed, hung (over 1 s per input) or leaked.
set -e
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=${BUILD:-build-fuzz}
targets=${TARGETS:-"vant_exchange report_commands control_file reply banner_template profile spool_jobfile monitor_packets devmon_stream"}

cmake -S . -B "$build" -DKEST_FUZZ=ON -DKEST_TESTS=OFF -DKEST_BENCH=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j8 >/dev/null

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for t in $targets; do
  mkdir -p "$build/corpus/$t" "$build/crashes/$t"
  # stdout of the programs' messages is closed; the fuzzer's own report goes to stderr.
  "$build/bin/fuzz_$t" "$build/corpus/$t" "fuzz/corpus/$t" -dict="fuzz/dict/$t.dict" \
    -max_total_time="$seconds" -timeout=1 -rss_limit_mb=2048 -max_len=8192 -close_fd_mask=1 \
    -print_final_stats=1 -artifact_prefix="$build/crashes/$t/" >"$build/fuzz-$t.log" 2>&1 &
  eval "pid_$t=$!"
done

failed=0
for t in $targets; do
  status=0
  eval "wait \$pid_$t" || status=$?
  log="$build/fuzz-$t.log"
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1)
  printf '%-16s %10s executions %7s exec/s  %s\n' "$t" "${runs:-?}" "${speed:-?}" "${cov:-cov: ?}"
  if [ "$status" -ne 0 ]; then
    failed=1
    grep -E '^==[0-9]+==ERROR|^SUMMARY|runtime error' "$log" | head -3 | sed 's/^/    /'
    for input in "$build/crashes/$t"/*; do
      [ -e "$input" ] || continue
      echo "    reproduce: $build/bin/fuzz_$t $input"
      echo "    keep it:   cp $input fuzz/regressions/$t/"
    done
    echo "    log: $log"
  fi
done
exit $failed
