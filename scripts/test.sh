#!/usr/bin/env bash
# Runs every test: the unit and end-to-end suites under AddressSanitizer and
# UndefinedBehaviorSanitizer, the rows that race a call's bounds under ThreadSanitizer, the
# generated-code check, every installed header under a strict
# host's warnings, the quickstarts against stand-in services, the out-of-memory sweep, a short run
# of every benchmark, and each fuzz target for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=${VEXA_JOBS:-$(nproc)}
fuzz_seconds=${VEXA_FUZZ_SECONDS:-20}

echo "== generator"
python3 -m unittest discover -s generator/tests -q
python3 generator/generate.py --check

echo "== build (asan+ubsan)"
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"

echo "== the installed package seen from a host"
bash scripts/check-install.sh build/asan

echo "== quickstarts against stand-in services (built on the package check-install.sh installed)"
sanitize="-fsanitize=address,undefined -fno-omit-frame-pointer"
cmake -S examples -B build/quickstarts -G Ninja -DCMAKE_PREFIX_PATH="$PWD/build/install-check/prefix" \
      -DCMAKE_CXX_FLAGS="$sanitize" -DCMAKE_EXE_LINKER_FLAGS="$sanitize" >/dev/null
cmake --build build/quickstarts -j "$jobs" >/dev/null
bash scripts/run-quickstarts.sh build/quickstarts

echo "== tests"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build/asan --output-on-failure -j "$jobs"

echo "== a call's bounds under ThreadSanitizer (the rows that race cancellations, deadlines and waits)"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs" --target platform_tests kestrin_tests
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
timeout 600 build/tsan/tests/platform_tests --gtest_filter='CallBounds*' --gtest_brief=1
timeout 600 build/tsan/tests/kestrin_tests --gtest_brief=1 \
  --gtest_filter='KestrinClientTest.*Queued*:KestrinClientTest.ACancellationBefore*:KestrinClientTest.ScopesNest*'
unset TSAN_OPTIONS

echo "== the credentials rows in a Release build (what the freed-memory scan sees with the plain allocator)"
cmake --preset release-tests >/dev/null
cmake --build --preset release-tests -j "$jobs" --target auth_tests
timeout 600 build/release-tests/tests/auth_tests --gtest_brief=1 --gtest_filter='CredentialsHome.*:CredentialsEndpoint.*'

echo "== out of memory at every allocation of a call (no sanitizers: the test replaces the allocator)"
cmake --preset oom >/dev/null
cmake --build --preset oom -j "$jobs" --target oom_sweep_tests
VEXA_OOM_JOBS="$jobs" ctest --test-dir build/oom -L oom --output-on-failure

echo "== benchmarks (smoke run)"
for b in build/asan/bench/bench_*; do
  [ -x "$b" ] || continue
  "$b" --benchmark_min_time=0.001 >/dev/null 2>&1 || { echo "benchmark $b failed"; "$b" --benchmark_min_time=0.001; exit 1; }
  echo "  $(basename "$b") ran"
done

echo "== fuzz (${fuzz_seconds}s per target)"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs" --target fuzz_all
for f in build/fuzz/fuzz/fuzz_*; do
  [ -x "$f" ] || continue
  name=$(basename "$f")
  corpus=build/fuzz/corpus/$name
  mkdir -p "$corpus"
  seeds=fuzz/seeds/${name#fuzz_}
  args=("$corpus")
  [ -d "$seeds" ] && args+=("$seeds")
  "$f" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "${args[@]}" 2>build/fuzz/$name.log \
    || { tail -50 build/fuzz/$name.log; echo "fuzz target $name failed"; exit 1; }
  echo "  $name: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' build/fuzz/$name.log | grep -o '[0-9]*$') runs, no crash"
done
echo "== all tests passed"
