#!/usr/bin/env bash
# The main job: builds vuro, makes the built-in default clip (352x288,
# 37 frames of a panning texture with moving objects), encodes it, decodes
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
# Groups of 4 frames are coded once their last frame is in: 1 + 4 x 9
# frames code whole.
W=352 H=288 N=37
$B/tools/make_clip $W $H $N out/default_clip.yuv
echo "== Encoding out/default_clip.yuv (${W}x${H}, $N frames, groups of 4)"
cat <<'LEGEND'
Each frame line, in coding order: display number, frame type (I, P or B),
QP, bits of the frame, PSNR of Y, U and V in dB, then for each reference
the buffer it uses (0 = the frame coded last, 1 = the one before, ...).
LEGEND
$B/apps/encoder -if out/default_clip.yuv -of out/default_clip.bin -rf out/default_clip_rec.yuv \
  -width $W -height $H -n $N -f 30 -qp 32 \
  -preset medium -ssim 1 -progress 0
echo "== Decoding out/default_clip.bin (report in out/decoder_report.txt)"
$B/apps/decoder out/default_clip.bin out/default_clip_dec.yuv > out/decoder_report.txt
# The statistics sections whole: bits by syntax element, then block modes and sizes.
sed -n '/^BIT STATISTICS:/,$p' out/decoder_report.txt
if cmp -s out/default_clip_dec.yuv out/default_clip_rec.yuv; then
  echo "RESULT: decoded video equals the encoder's reconstruction ($(stat -c %s out/default_clip.bin) stream bytes)"
else
  echo "RESULT: MISMATCH between decoded video and reconstruction"
  exit 1
fi
echo "== Files written"
for f in default_clip.yuv default_clip.bin default_clip_rec.yuv default_clip_dec.yuv decoder_report.txt; do
  case $f in
    default_clip.yuv) what="the input clip, planar 4:2:0" ;;
    default_clip.bin) what="the stream" ;;
    default_clip_rec.yuv) what="the encoder's reconstruction" ;;
    default_clip_dec.yuv) what="the decoded video" ;;
    *) what="the decoder's report" ;;
  esac
  printf '  out/%-22s %10d bytes  %s\n' "$f" "$(stat -c %s out/$f)" "$what"
done
