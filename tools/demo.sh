#!/usr/bin/env bash
# Builds vuro, writes a stream that holds only a sequence header and
# decodes it, printing the decoder's report.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=$(nproc)
if [ "$JOBS" -gt 8 ]; then JOBS=8; fi
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release
cmake --build build-release -j"$JOBS"
mkdir -p out
build-release/tools/make_header_stream out/header_only.bin 352 288
build-release/dec/decoder out/header_only.bin out/header_only.yuv
