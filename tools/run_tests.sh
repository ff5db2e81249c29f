#!/usr/bin/env bash
# Builds vuro and runs the tests: a Release build with the unit tests (the
# fuzz corpora replayed among them, the GStreamer, Python, analyser and
# farm tests), an install with the examples built against it, the threaded
# tests under ThreadSanitizer, the encode-then-decode conformance matrix
# with its large pictures; the fuzz targets (clang, sanitizers) on their
# corpora, then briefly fuzzing; and a Debug build with AddressSanitizer,
# UndefinedBehaviorSanitizer and warnings as errors.
# VURO_FUZZ_SECONDS sets the length of the fuzz runs, shared by the
# targets (0: replay only).
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=$(nproc)
if [ "$JOBS" -gt 8 ]; then JOBS=8; fi
FUZZ_SECONDS=${VURO_FUZZ_SECONDS:-60}
# The tests that run contexts on several threads, for ThreadSanitizer.
VURO_THREAD_TESTS=${VURO_THREAD_TESTS:-Api.ContextsOnThreadsDoNotMeet:*Threads*:BlockInfo.*}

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

echo "== Large pictures: 3840x2160 and the largest width and height (Release)"
large_dir=$(mktemp -d)
build-release/tools/conformance_matrix "$large_dir" --large 2>/dev/null | grep -v '^ok' || { rm -rf "$large_dir"; exit 1; }
rm -rf "$large_dir"

echo "== Fuzz targets (clang, sanitizers): corpus replay, then ${FUZZ_SECONDS}s of fuzzing in all"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVURO_FUZZ=ON -DVURO_SANITIZE=ON -DVURO_TESTS=OFF
targets=()
for f in fuzz/fuzz_*.cpp; do targets+=("$(basename "$f" .cpp)"); done
cmake --build build-fuzz -j"$JOBS" --target "${targets[@]}"
per_target=$((FUZZ_SECONDS / ${#targets[@]}))
fuzz_log=build-fuzz/fuzz.log
for t in "${targets[@]}"; do
  # A crash, a sanitizer report or an input slower than 10 s fails the run;
  # what the short run finds stays in a scratch corpus.
  if ! build-fuzz/fuzz/"$t" -runs=0 -timeout=10 -rss_limit_mb=2048 fuzz/corpus/"$t" >"$fuzz_log" 2>&1; then
    cat "$fuzz_log"; exit 1
  fi
  grep -E '^#[0-9]+[[:space:]]+INITED' "$fuzz_log" | sed "s/^/$t replay: /"
  if [ "$per_target" -gt 0 ]; then
    scratch=$(mktemp -d)
    # A fixed seed: CI must not turn red on a new input it happened to draw
    # (tools/fuzz_campaign.sh is the search); the run stays within its time.
    if ! build-fuzz/fuzz/"$t" -seed=1 -max_total_time="$per_target" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix=build-fuzz/"$t"- -print_final_stats=1 "$scratch" fuzz/corpus/"$t" >"$fuzz_log" 2>&1; then
      rm -rf "$scratch"; cat "$fuzz_log"; exit 1
    fi
    rm -rf "$scratch"
    grep -E '^stat::number_of_executed_units' "$fuzz_log" | sed "s/^/$t: /"
  fi
done

echo "== Debug build with sanitizers and tests"
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DVURO_SANITIZE=ON -DVURO_WERROR=ON
cmake --build build-sanitize -j"$JOBS"
(cd build-sanitize && ctest -j"$JOBS" --output-on-failure)
