#!/usr/bin/env bash
# Builds vuro twice and runs the tests on both: a Release build, and a
# Debug build with AddressSanitizer, UndefinedBehaviorSanitizer and
# warnings as errors.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=$(nproc)
if [ "$JOBS" -gt 8 ]; then JOBS=8; fi

echo "== Release build and tests"
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release
cmake --build build-release -j"$JOBS"
(cd build-release && ctest -j"$JOBS" --output-on-failure)

echo "== Debug build with sanitizers and tests"
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DVURO_SANITIZE=ON -DVURO_WERROR=ON
cmake --build build-sanitize -j"$JOBS"
(cd build-sanitize && ctest -j"$JOBS" --output-on-failure)
