#!/usr/bin/env bash
# Builds vuro and runs the tests: a Release build with the unit tests, an
# install with the examples built against it, the threaded tests under
# ThreadSanitizer, the encode-then-decode conformance matrix; a short libFuzzer run of
# the decoder (clang, sanitizers) on generated streams; and a Debug build
# with AddressSanitizer, UndefinedBehaviorSanitizer and warnings as errors.
# VURO_FUZZ_SECONDS sets the length of the fuzz run (0 skips it).
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=$(nproc)
if [ "$JOBS" -gt 8 ]; then JOBS=8; fi
FUZZ_SECONDS=${VURO_FUZZ_SECONDS:-60}
# The tests that run contexts on several threads, for ThreadSanitizer.
VURO_THREAD_TESTS=${VURO_THREAD_TESTS:-Api.ContextsOnThreadsDoNotMeet:*Threads*}

echo "== Release build and tests"
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DVURO_WERROR=ON
cmake --build build-release -j"$JOBS"
(cd build-release && ctest -j"$JOBS" --output-on-failure)
python3 -m unittest discover -s tests/python

echo "== Install, and the examples built against it"
bash tools/check_install.sh build-release

echo "== ThreadSanitizer: contexts on threads"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVURO_TSAN=ON
cmake --build build-tsan -j"$JOBS" --target vuro_tests
TSAN_OPTIONS=halt_on_error=1 build-tsan/tests/vuro_tests --gtest_filter="$VURO_THREAD_TESTS"

echo "== Encode-then-decode conformance matrix (Release)"
matrix_dir=$(mktemp -d)
build-release/tools/conformance_matrix "$matrix_dir" | grep -v '^ok' || { rm -rf "$matrix_dir"; exit 1; }
rm -rf "$matrix_dir"

if [ "$FUZZ_SECONDS" -gt 0 ]; then
  echo "== Decoder fuzz run, ${FUZZ_SECONDS}s"
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVURO_FUZZ=ON -DVURO_SANITIZE=ON -DVURO_TESTS=OFF
  cmake --build build-fuzz -j"$JOBS" --target fuzz_decoder make_gen_stream
  corpus=build-fuzz/corpus
  rm -rf "$corpus" && mkdir -p "$corpus"
  n=0
  for size in "64 64" "72 40" "128 72" "200 104" "176 144"; do
    for flags in 0 7 56 63; do
      n=$((n + 1))
      # shellcheck disable=SC2086
      build-fuzz/tools/make_gen_stream "$corpus/gen$n.bin" build-fuzz/gen.yuv "$n" $size 4 "$flags" >/dev/null
    done
  done
  rm -f build-fuzz/gen.yuv
  # A crash, a sanitizer report or an input slower than 10 s fails the run.
  build-fuzz/tools/fuzz_decoder -max_total_time="$FUZZ_SECONDS" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix=build-fuzz/ -print_final_stats=1 "$corpus"
fi

echo "== Debug build with sanitizers and tests"
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DVURO_SANITIZE=ON -DVURO_WERROR=ON
cmake --build build-sanitize -j"$JOBS"
(cd build-sanitize && ctest -j"$JOBS" --output-on-failure)
