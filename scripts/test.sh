#!/usr/bin/env bash
# Runs every test: the unit and end-to-end suites under AddressSanitizer and
# UndefinedBehaviorSanitizer, the rows that race a call's bounds under ThreadSanitizer, the
# credentials and forked-child rows in a Release build, the
# generated-code check, every installed header under a strict
# host's warnings, the quickstarts against stand-in services, the out-of-memory sweep, a short run
# of every benchmark, and each fuzz target for a bounded time. Each stage prints what it took, and
# the run ends with a table of them.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${VEXA_JOBS:-$(nproc)}
fuzz_seconds=${VEXA_FUZZ_SECONDS:-20}
# For every program built with the sanitizers (the installed package's host checks, the quickstarts,
# the tests, the benchmark smoke runs). The suppressions hold one report the sanitizer makes of its
# own call (tests/asan.supp says which).
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:suppressions=$PWD/tests/asan.supp
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# stage <name> <title>: ends the stage running (its time is printed and kept for the table at the
# end) and starts the next. Beside the wall-clock time the table gives the processor time the stage's
# programs used (user and system): on a machine busy with other work it is the steadier figure.
stage_names=()
stage_times=()
stage_cpu=()
stage_name=""
stage_started=$SECONDS
run_started=$SECONDS
mkdir -p build
times_file=build/.test-times
# Sets cpu to the processor seconds used so far by the programs this script ran (times is run by
# this shell itself: in a subshell it would count only that subshell's programs).
cpu_now() {
  times >"$times_file"
  cpu=$(tail -n 1 "$times_file" | awk '{ s = 0; for (i = 1; i <= 2; i++) { split($i, p, "m"); s += p[1] * 60 + p[2] } printf "%d", s }')
}
cpu_now
stage_cpu_started=$cpu
minutes() { printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); }
end_stage() {
  [ -n "$stage_name" ] || return 0
  local took=$((SECONDS - stage_started)) used
  cpu_now
  used=$((cpu - stage_cpu_started))
  stage_names+=("$stage_name")
  stage_times+=("$took")
  stage_cpu+=("$used")
  echo "   ($stage_name: $(minutes "$took"), processor $(minutes "$used"))"
  stage_name=""
}
stage() {
  end_stage
  stage_name=$1
  stage_started=$SECONDS
  cpu_now
  stage_cpu_started=$cpu
  echo "== $2"
}
stage_table() {
  local status=$?
  end_stage
  echo "== time by stage ($jobs jobs): wall clock, processor"
  local i
  for i in "${!stage_names[@]}"; do
    printf '  %-15s %8s %9s\n' "${stage_names[$i]}" "$(minutes "${stage_times[$i]}")" "$(minutes "${stage_cpu[$i]}")"
  done
  cpu_now
  printf '  %-15s %8s %9s\n' "in all" "$(minutes $((SECONDS - run_started)))" "$(minutes "$cpu")"
  return $status
}
trap stage_table EXIT

stage deps "packages"
bash scripts/deps.sh

stage generator "generator"
python3 -m unittest discover -s generator/tests -q
python3 generator/generate.py --check

stage asan-build "build (asan+ubsan)"
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"

stage install-check "the installed package seen from a host"
bash scripts/check-install.sh build/asan

stage quickstarts "quickstarts against stand-in services (built on the package check-install.sh installed)"
sanitize="-fsanitize=address,undefined -fno-omit-frame-pointer"
cmake -S examples -B build/quickstarts -G Ninja -DCMAKE_PREFIX_PATH="$PWD/build/install-check/prefix" \
      -DCMAKE_CXX_FLAGS="$sanitize" -DCMAKE_EXE_LINKER_FLAGS="$sanitize" >/dev/null
cmake --build build/quickstarts -j "$jobs" >/dev/null
bash scripts/run-quickstarts.sh build/quickstarts

# Most rows wait on a local server or a clock, so two run on each core.
stage tests "tests"
ctest --test-dir build/asan --output-on-failure -j $((2 * jobs))

stage tsan "a call's bounds under ThreadSanitizer (the rows that race cancellations, deadlines and waits)"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs" --target platform_tests kestrin_tests
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
timeout 600 build/tsan/tests/platform_tests --gtest_filter='CallBounds*' --gtest_brief=1
timeout 600 build/tsan/tests/kestrin_tests --gtest_brief=1 \
  --gtest_filter='KestrinClientTest.*Queued*:KestrinClientTest.ACancellationBefore*:KestrinClientTest.ScopesNest*'
unset TSAN_OPTIONS

stage release-tests "the credentials rows and the forked-child rows in a Release build (what the freed-memory scan sees with the plain allocator; children of fork() with the C library's allocator, which a fork holds still)"
cmake --preset release-tests >/dev/null
cmake --build --preset release-tests -j "$jobs" --target auth_tests kestrin_tests
timeout 600 build/release-tests/tests/auth_tests --gtest_brief=1 --gtest_filter='CredentialsHome.*:CredentialsEndpoint.*'
timeout 600 build/release-tests/tests/kestrin_tests --gtest_brief=1 --gtest_filter='ForkedChild.*'

# Each sweep runs its rows in child processes, VEXA_OOM_JOBS at once: two on each core, as a row's
# child waits on its server for part of its time.
stage oom "out of memory at every allocation of a call (no sanitizers: the test replaces the allocator)"
cmake --preset oom >/dev/null
cmake --build --preset oom -j "$jobs" --target oom_sweep_tests
VEXA_OOM_JOBS=$((2 * jobs)) ctest --test-dir build/oom -L oom --output-on-failure

# side_by_side <dir> <function> <program>...: runs "<function> <program>" for each program, at most
# $jobs at once; its output goes to <dir>/<program's name>.log, its status to <dir>/<name>.rc.
side_by_side() {
  local dir=$1 run=$2 program running=0
  shift 2
  mkdir -p "$dir"
  for program in "$@"; do
    [ -x "$program" ] || continue
    rm -f "$dir/$(basename "$program").rc"
    if [ $running -ge "$jobs" ]; then
      wait -n || true
      running=$((running - 1))
    fi
    (
      rc=0
      "$run" "$program" >"$dir/$(basename "$program").log" 2>&1 || rc=$?
      echo $rc >"$dir/$(basename "$program").rc"
    ) &
    running=$((running + 1))
  done
  wait
}
ended_well() { [ "$(cat "$1.rc" 2>/dev/null)" = 0 ]; }

# A smoke run proves each benchmark program still runs to its end; it measures nothing, so they run
# side by side.
stage bench-smoke "benchmarks (smoke run)"
bench_one() { "$1" --benchmark_min_time=0.001; }
side_by_side build/asan/bench-smoke bench_one build/asan/bench/bench_*
for b in build/asan/bench/bench_*; do
  [ -x "$b" ] || continue
  log=build/asan/bench-smoke/$(basename "$b")
  ended_well "$log" || { cat "$log.log"; echo "benchmark $b failed"; exit 1; }
  echo "  $(basename "$b") ran"
done

# Each target fuzzes for its full time; the targets run side by side, one on each core.
stage fuzz "fuzz (${fuzz_seconds}s per target)"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs" --target fuzz_all
fuzz_one() {
  local name corpus seeds
  name=$(basename "$1")
  corpus=build/fuzz/corpus/$name
  mkdir -p "$corpus"
  seeds=fuzz/seeds/${name#fuzz_}
  local args=("$corpus")
  [ -d "$seeds" ] && args+=("$seeds")
  "$1" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "${args[@]}"
}
side_by_side build/fuzz fuzz_one build/fuzz/fuzz/fuzz_*
for f in build/fuzz/fuzz/fuzz_*; do
  [ -x "$f" ] || continue
  name=$(basename "$f")
  ended_well "build/fuzz/$name" || { tail -50 "build/fuzz/$name.log"; echo "fuzz target $name failed"; exit 1; }
  echo "  $name: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "build/fuzz/$name.log" | grep -o '[0-9]*$') runs, no crash"
done
end_stage
echo "== all tests passed"
