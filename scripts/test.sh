#!/usr/bin/env bash
# Installs what is missing, checks the formatting, builds everything and runs every test: the
# normal build with g++ (unit, end-to-end, desktop and independent-reader tests), the same
# tests built with clang and AddressSanitizer, UndefinedBehaviorSanitizer and LeakSanitizer,
# the core's unit tests built with g++ and those sanitizers as a packager builds, the tests that
# run threads built with ThreadSanitizer, all with warnings as errors, the web page's tests in
# headless Chromium (and one in Firefox ESR), and a bounded fuzz run.
# Ends with CTest's summary of every build and the web page's.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

echo "== format"
scripts/check-format.sh

echo "== build (g++, RelWithDebInfo, warnings as errors)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTORVIN_WERROR=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs" | tee build/ctest.log

# ---- The web page: built (scripts/web.sh), then each of its tests in headless Chromium, one
# after the other (tests/web/*_test.mjs: they compare with build/torvin-convert and use the
# tools built above), and the identity test's short run in Firefox ESR. Each test prints
# "N passed, M failed" and fails the step when any check fails; all run before it stops.
echo "== web page"
scripts/web.sh
rm -rf build/web-tests
mkdir -p build/web-tests
web_failed=()
run_web_test() {
  local name=$1
  shift
  echo "-- $name"
  node "$@" 2>&1 | tee "build/web-tests/$name.log" || web_failed+=("$name")
}
for test in tests/web/*_test.mjs; do
  run_web_test "$(basename "$test" .mjs)" "$test"
done
run_web_test identity_test_firefox tests/web/identity_test.mjs --quick --browser firefox
if [[ ${#web_failed[@]} -gt 0 ]]; then
  echo "web page: failed: ${web_failed[*]}" >&2
  exit 1
fi

echo "== build with sanitizers (clang, Debug, warnings as errors)"
CXX=clang++-14 cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTORVIN_SANITIZE=ON \
  -DTORVIN_BUILD_BENCH=OFF -DTORVIN_WERROR=ON
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build-asan --output-on-failure -j "$jobs" |
  tee build-asan/ctest.log

# The sanitizers through CMAKE_CXX_FLAGS, as a packager passes them, with g++ and optimised:
# g++ places its checks differently from clang, and some only at -O2. Only the core's unit tests
# (label core), which the clang build above runs as well; the programs' tests there cover the
# rest. Line tables only (-g1): the same code as -g, built in three quarters of the time.
echo "== build with sanitizers (g++, RelWithDebInfo, the core's unit tests)"
cmake -S . -B build-gcc-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS=-fsanitize=address,undefined -fno-sanitize-recover=all" \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
  -DTORVIN_BUILD_GUI=OFF -DTORVIN_BUILD_BENCH=OFF -DTORVIN_WERROR=ON
cmake --build build-gcc-asan -j "$jobs" --target core_tests
ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build-gcc-asan -L core --output-on-failure \
  -j "$jobs" | tee build-gcc-asan/ctest.log

# ThreadSanitizer (clang): only the tests that run threads (label threads) and what they need.
echo "== build with ThreadSanitizer (clang, Debug, the tests that run threads)"
CXX=clang++-14 cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTORVIN_TSAN=ON \
  -DTORVIN_BUILD_BENCH=OFF -DTORVIN_WERROR=ON
cmake --build build-tsan -j "$jobs" --target thread_tests
ctest --test-dir build-tsan -L threads --output-on-failure -j "$jobs" | tee build-tsan/ctest.log

# The packaging step: the Debian packages built, checked by lintian and as files. Installing them
# on this machine, checking them there, the upgrade from 1.0.0 and their removal come only in CI
# (CI=true) or with TORVIN_PACKAGE_TEST=1, as root or with sudo that asks no password
# (scripts/package-test.sh).
echo "== packaging"
mkdir -p build-package
scripts/package-test.sh | tee build-package/test.log

# A bounded fuzz run: two minutes on the checked-in corpus, after its replay by the tests
# above. Any finding fails the run and lands in fuzz/regressions/.
if command -v clang++-14 >/dev/null 2>&1; then
  echo "== fuzzing (2 minutes)"
  scripts/fuzz.sh 120
else
  echo "== fuzzing skipped: clang++-14 is not installed"
fi

# Every build's CTest summary and the web page's test runs, then one closing line for all.
echo "== summary"
ctest_logs=(build/ctest.log build-asan/ctest.log build-gcc-asan/ctest.log build-tsan/ctest.log)
grep -h 'tests passed' "${ctest_logs[@]}"
web_tests=$(find build/web-tests -name '*.log' | wc -l)
web_checks=$(cat build/web-tests/*.log | sed -nE 's/^([0-9]+) passed, 0 failed$/\1/p' | awk '{ n += $1 } END { print n + 0 }')
echo "web page: $web_tests test runs passed, $web_checks checks"
grep -h '^package files test: all checks passed\|^package test: all checks passed\|^package test: installing skipped' \
  build-package/test.log
total=0
for n in $(grep -h 'tests passed' "${ctest_logs[@]}" | sed -E 's/.* out of ([0-9]+).*/\1/'); do
  total=$((total + n))
done
total=$((total + web_tests))
echo "tests: $total passed, 0 failed"
