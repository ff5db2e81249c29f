#!/usr/bin/env bash
# Line and function coverage of the libraries (common/, enc/, dec/) from
# the unit tests, the fuzz corpora (replayed by the targets' replay
# driver), checkasm (plain and vector kernels) and its plain-against-vector
# encodes. Clang's source-based coverage; the report goes to
# build-coverage/coverage.txt and a summary per folder to standard output.
# usage: tools/coverage.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
B=${1:-build-coverage}
JOBS=$(nproc)
if [ "$JOBS" -gt 8 ]; then JOBS=8; fi
CC=clang CXX=clang++ cmake -S . -B "$B" -DCMAKE_BUILD_TYPE=Debug -DVURO_COVERAGE=ON >/dev/null
cmake --build "$B" -j"$JOBS" >/dev/null
rm -rf "$B/profiles" && mkdir -p "$B/profiles"
export LLVM_PROFILE_FILE=$PWD/$B/profiles/%p-%m.profraw
(cd "$B" && ctest -j"$JOBS" >/dev/null) || { echo "tests failed"; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$B/tools/checkasm" >/dev/null
"$B/tools/checkasm" --streams "$scratch" >/dev/null
llvm-profdata merge -sparse "$B"/profiles/*.profraw -o "$B/coverage.profdata"
objects=("$B/tests/vuro_tests")
for f in "$B"/fuzz/fuzz_* "$B/tools/checkasm" "$B/apps/encoder" "$B/apps/decoder"; do
  if [ -x "$f" ] && [ ! -d "$f" ]; then objects+=(-object "$f"); fi
done
llvm-cov report "${objects[@]}" -instr-profile="$B/coverage.profdata" "$PWD/common" "$PWD/enc" "$PWD/dec" \
  >"$B/coverage.txt"
printf "%-8s %10s %10s\n" folder lines functions
for d in common enc dec; do
  llvm-cov report "${objects[@]}" -instr-profile="$B/coverage.profdata" "$PWD/$d" |
    awk -v d="$d" '/^TOTAL/ { printf "%-8s %10s %10s\n", d, $10, $7 }'
done
