#!/usr/bin/env bash
# Builds the fuzz target with clang (AddressSanitizer, UndefinedBehaviorSanitizer, libFuzzer)
# and runs it for a bounded time on the checked-in corpus.
#   scripts/fuzz.sh [SECONDS] [JOBS]
# A finding stops the run with exit status 1; the input is written to fuzz/regressions/, where
# the normal test command replays it from then on.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${1:-120}
jobs=${2:-1}

flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTORVIN_BUILD_FUZZ=ON -DTORVIN_BUILD_GUI=OFF -DTORVIN_BUILD_TESTS=OFF -DTORVIN_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined"
cmake --build build-fuzz --target convert_fuzz

mkdir -p build-fuzz/corpus build-fuzz/logs fuzz/regressions
rm -f build-fuzz/logs/fuzz-*.log
# With more than one job libFuzzer writes each job's output to fuzz-N.log in the current
# directory: run there so that the logs stay in the build directory.
parallel=()
if [ "$jobs" -gt 1 ]; then
  parallel=(-jobs="$jobs" -workers="$jobs")
fi
status=0
(cd build-fuzz/logs && "$root/build-fuzz/fuzz/convert_fuzz" "$root/build-fuzz/corpus" "$root/fuzz/corpus" \
  -max_total_time="$seconds" "${parallel[@]}" -timeout=20 -rss_limit_mb=1024 -max_len=200000 \
  -artifact_prefix="$root/fuzz/regressions/" -print_final_stats=1) || status=$?
if [ "$status" -ne 0 ]; then
  for log in build-fuzz/logs/fuzz-*.log; do
    [ -e "$log" ] || continue
    if grep -q -e 'ERROR: ' -e 'promise broken' -e '==ERROR' -e 'Test unit written' "$log"; then
      echo "== $log"
      tail -n 60 "$log"
    fi
  done
fi
exit $status
