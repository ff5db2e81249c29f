#!/usr/bin/env bash
# Seed inputs for the fuzz targets, written to DIR/<target>/: generated and
# encoded streams behind a choice byte for the decoder, random decision
# bytes for the stream generator, YUV4MPEG2 files with long markers and cut
# frames, command lines with configuration files, encoder settings with
# samples. The campaign minimises them into fuzz/corpus.
# usage: tools/fuzz_seeds.sh BUILD_DIR DIR
set -euo pipefail
B=$1
D=$2
mkdir -p "$D"/fuzz_decoder "$D"/fuzz_stream_gen "$D"/fuzz_y4m "$D"/fuzz_options "$D"/fuzz_encode
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
n=0
for size in "64 64" "72 40" "16 8" "40 24" "8 8"; do
  for flags in 0 7 56 63; do
    n=$((n + 1))
    # shellcheck disable=SC2086
    "$B/tools/make_gen_stream" "$tmp/s.bin" "$tmp/s.yuv" "$n" $size 4 "$flags" >/dev/null
    for choice in 0 1 3 13; do
      { printf "\\x$(printf %02x $(( (choice + n) % 256 )))"; cat "$tmp/s.bin"; } >"$D/fuzz_decoder/gen_${n}_$choice"
    done
  done
done
"$B/tools/make_clip" 48 32 6 "$tmp/c.yuv" 3 >/dev/null
for opts in "-qp 30" "-qp 4 -enable_tb_split 1 -enable_pb_split 1" \
  "-max_num_ref 2 -num_reorder_pics 1 -enable_bipred 1 -use_block_contexts 1" "-max_delta_qp 3 -rdoq 1 -intra_rdo 1"; do
  n=$((n + 1))
  # shellcheck disable=SC2086
  "$B/apps/encoder" -if "$tmp/c.yuv" -width 48 -height 32 -n 6 $opts -of "$tmp/e.bit" >/dev/null 2>&1
  { printf '\x01'; cat "$tmp/e.bit"; } >"$D/fuzz_decoder/enc_$n"
  { printf '\x00'; cat "$tmp/e.bit"; } >"$D/fuzz_decoder/enc_${n}_plain"
done
for k in 1 2 3 4 5 6 7 8; do head -c $((k * 97)) /dev/urandom >"$D/fuzz_stream_gen/r$k"; done
frame=$(head -c 192 /dev/zero | tr '\0' 'p')
printf 'YUV4MPEG2 W16 H8 F25:1 Ip C420jpeg\nFRAME\n%sFRAME Ixx\n%s' "$frame" "$frame" >"$D/fuzz_y4m/two"
printf '\x01\x02YUV4MPEG2 W16 H8 F30000:1001\nFRAME %0300d\n%sFRAME\n%s' 0 "$frame" "${frame:0:100}" >"$D/fuzz_y4m/long_cut"
printf '\x00\x00YUV4MPEG2 W8 H8 A1:1 C420\nFRAME\n%sFRAMX\n' "${frame:0:96}" >"$D/fuzz_y4m/bad_marker"
printf '\x00\x01%s%s%s' "$frame" "$frame" "${frame:0:7}" >"$D/fuzz_y4m/raw"
printf '\x00\x00\x00\x00' >"$D/fuzz_y4m/d0"
printf '\x00\x00\x00\x00YUV4MPEG2 W16 H8' | cat - "$D/fuzz_y4m/two" >"$D/fuzz_y4m/d"
printf -- '-if\nx\n-of\ny\n-qp\n30\n-cf\nc\x00-qp 20 -max_num_ref 4 ; comment\n"-num_reorder_pics",3\n' >"$D/fuzz_options/cfg"
printf -- '-if\nx\n-of\ny\n-lambda_coeffP\n1e6\n-mqpB\nnan\n-dqpI\n2147483647' >"$D/fuzz_options/ranges"
printf -- '-width\n16\n-height\n8\n-if\nx\n-of\ny\n-n\n3\n-skip\n1\n-ph\n7\n-fh\n3\n-f\n29.97' >"$D/fuzz_options/program"
printf -- '--help' >"$D/fuzz_options/help"
printf -- '-cf\nc\x00-cf c -if x -enable_bipred 1 -HQperiod 4 -intra_period 8 -early_skip_thr 2.5' >"$D/fuzz_options/nested"
for k in 0 1 2 3 4 5 6 7 8 9; do
  { head -c 12 /dev/urandom; head -c $((64 + k * 50)) /dev/urandom; } >"$D/fuzz_encode/r$k"
done
printf '\x0a\x14\x07\x01\xff\x07\x22\x0a\x0a\x0a\x44\x58abcdefghijklmnopqrstuvwxyz' >"$D/fuzz_encode/tools"
