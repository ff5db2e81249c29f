#!/usr/bin/env bash
# The main job: builds vuro, makes the built-in default clip (352x288,
# 36 frames of a panning texture with moving objects), encodes it, decodes
# the stream and checks that the decoded video equals the encoder's
# reconstruction byte for byte.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=$(nproc)
if [ "$JOBS" -gt 8 ]; then JOBS=8; fi
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-release -j"$JOBS" >/dev/null
B=build-release
mkdir -p out
W=352 H=288 N=36
$B/tools/make_clip $W $H $N out/default_clip.yuv
echo "== Encoding out/default_clip.yuv (${W}x${H}, $N frames)"
$B/enc/encoder -if out/default_clip.yuv -of out/default_clip.bin -rf out/default_clip_rec.yuv \
  -width $W -height $H -n $N -f 30 -qp 32 -preset medium
echo "== Decoding out/default_clip.bin"
$B/dec/decoder out/default_clip.bin out/default_clip_dec.yuv > out/decoder_report.txt
tail -n 32 out/decoder_report.txt
if cmp -s out/default_clip_dec.yuv out/default_clip_rec.yuv; then
  echo "RESULT: decoded video equals the encoder's reconstruction ($(stat -c %s out/default_clip.bin) stream bytes)"
else
  echo "RESULT: MISMATCH between decoded video and reconstruction"
  exit 1
fi
