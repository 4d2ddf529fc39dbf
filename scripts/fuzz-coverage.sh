#!/bin/sh
# Line coverage of each fuzz target's parser: builds the replay drivers with clang's source
# coverage (-fprofile-instr-generate -fcoverage-mapping) in build-cov, replays the seed corpus,
# the kept crash inputs and the corpus a fuzz run grew (build-fuzz/corpus/<target>), merges the
# profiles with llvm-profdata and prints llvm-cov's report for the parser's own files. The
# lines no input reached go to build-cov/unreached-<target>.txt.
set -e
cd "$(dirname "$0")/.."
build=${BUILD:-build-cov}
grown=${CORPUS:-build-fuzz/corpus}

# The files each target is there to reach.
files_vant_exchange="server/getcommand.cpp server/receive.cpp server/serve.cpp"
files_report_commands="server/report.cpp server/reportqueues.cpp server/reportjobs.cpp"
files_control_file="common/controlfile.cpp server/parse.cpp server/print.cpp"
files_reply="submit/reply.cpp"
files_banner_template="server/banner.cpp"
files_profile="platform/profile.cpp"
files_spool_jobfile="spooler/store.cpp"
files_monitor_packets="monitor/capture.cpp monitor/jobs.cpp"
files_devmon_stream="platform/devmon.cpp"
targets="vant_exchange report_commands control_file reply banner_template profile spool_jobfile monitor_packets devmon_stream"

flags="-fprofile-instr-generate -fcoverage-mapping"
cmake -S . -B "$build" -DKEST_BENCH=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
for t in $targets; do
  cmake --build "$build" -j8 --target "fuzz_replay_$t" >/dev/null
done
cmake --build "$build" -j8 --target pmspl >/dev/null

rm -rf "$build/profiles"
mkdir -p "$build/profiles"
for t in $targets; do
  LLVM_PROFILE_FILE="$build/profiles/$t-%p.profraw" "$build/bin/fuzz_replay_$t" \
    "fuzz/corpus/$t" "fuzz/regressions/$t" "$grown/$t" >/dev/null 2>&1
  llvm-profdata merge -sparse "$build/profiles/$t"-*.profraw -o "$build/profiles/$t.profdata"
  eval "files=\$files_$t"
  echo "== $t"
  # shellcheck disable=SC2086
  llvm-cov report "$build/bin/fuzz_replay_$t" -instr-profile="$build/profiles/$t.profdata" $files \
    | awk '$1 != "Filename" && $1 !~ /^-/ { print $1, "lines", $8, "missed", $9, "line cover", $10 }'
  # shellcheck disable=SC2086
  llvm-cov show "$build/bin/fuzz_replay_$t" -instr-profile="$build/profiles/$t.profdata" $files \
    -show-line-counts -format=text | grep -E '^(/|.*\|      0\|)' >"$build/unreached-$t.txt" || true
done
