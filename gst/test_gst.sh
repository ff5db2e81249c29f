#!/usr/bin/env bash
# The GStreamer elements against the programs on the same frames.
# usage: test_gst.sh BUILD_DIR roundtrip|file|errors|seek
# Exits 77 (skipped) when gst-launch-1.0 is missing.
set -euo pipefail
BUILD=$(cd "$1" && pwd)
CASE=$2
if ! command -v gst-launch-1.0 >/dev/null; then
  echo "gst-launch-1.0 not found (package gstreamer1.0-tools): skipped"
  exit 77
fi
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
export GST_PLUGIN_PATH="$BUILD/gst" GST_REGISTRY_1_0="$WORK/registry.bin" GST_DEBUG_NO_COLOR=1
gst-inspect-1.0 vuroenc >/dev/null && gst-inspect-1.0 vurodec >/dev/null || { echo "plugin not found in $BUILD/gst"; exit 1; }
pass=0
fail=0
ok() { echo "ok $*"; pass=$((pass + 1)); }
bad() { echo "FAILED $*"; fail=$((fail + 1)); }
launch() { timeout 300 gst-launch-1.0 -q "$@"; }

# Moving test pictures, so that P and B frames have something to code.
source_caps() { echo "videotestsrc num-buffers=$3 pattern=smpte horizontal-speed=3 ! video/x-raw,format=I420,width=$1,height=$2,framerate=30/1"; }

case $CASE in
roundtrip)
  # Each row: width height frames, vuroenc properties, the same settings as
  # encoder program options.
  while IFS='|' read -r w h n props opts; do
    # shellcheck disable=SC2046,SC2086
    launch $(source_caps "$w" "$h" "$n") ! tee name=t ! queue ! filesink location=src.yuv \
      t. ! queue ! vuroenc $props ! tee name=e ! queue ! filesink location=gst.bit \
      e. ! queue ! vurodec ! filesink location=gst.yuv
    # shellcheck disable=SC2086
    "$BUILD/apps/encoder" -if src.yuv -width "$w" -height "$h" -n "$n" -f 30 $opts -of ref.bit -rf ref.yuv >/dev/null
    what="${w}x${h} $n frames [$props]"
    if cmp -s gst.bit ref.bit; then ok "stream $what"; else bad "stream $what differs from the encoder program's"; fi
    if cmp -s gst.yuv ref.yuv; then ok "decoded $what"; else bad "decoded $what differs from the encoder program's reconstruction"; fi
    # The decoder reads a file in chunks of any size until EOS.
    launch filesrc location=gst.bit blocksize=5 ! vurodec ! filesink location=chunked.yuv
    if cmp -s chunked.yuv ref.yuv; then ok "decoded in 5-byte chunks $what"; else bad "chunked decode $what"; fi
  done <<'EOF'
176|144|30|qp=30|-qp 30
200|104|30|qp=27 num-reorder-pics=3 max-num-ref=2 enable-bipred=1|-qp 27 -num_reorder_pics 3 -max_num_ref 2 -enable_bipred 1
64|64|17|options="qp=36,num_reorder_pics=7,max_num_ref=4,enable_tb_split=1,intra_period=8"|-qp 36 -num_reorder_pics 7 -max_num_ref 4 -enable_tb_split 1 -intra_period 8
EOF
  ;;
file)
  # shellcheck disable=SC2046
  launch $(source_caps 96 80 30) ! tee name=t ! queue ! filesink location=src.yuv \
    t. ! queue ! vuroenc qp=33 deblocking=0 ! filesink location=out.bit
  "$BUILD/apps/decoder" out.bit dec.yuv >report.txt
  "$BUILD/apps/encoder" -if src.yuv -width 96 -height 80 -n 30 -f 30 -qp 33 -deblocking 0 -of ref.bit -rf ref.yuv >/dev/null
  if cmp -s dec.yuv ref.yuv; then ok "decoder program decodes vuroenc's file"; else bad "decoder program's output of vuroenc's file"; fi
  if [ "$(wc -c <dec.yuv)" -eq $((96 * 80 * 3 / 2 * 30)) ]; then ok "30 frames decoded"; else bad "frame count"; fi
  ;;
errors)
  # Each row: pipeline, text the error must contain. The pipeline must fail
  # with status 1 (not a crash) and say why. Sinks without preroll
  # (async=false): gst-launch-1.0 itself sometimes hangs on an error that
  # arrives while it waits for the preroll, with any element.
  # A good sequence header followed by frames of all ones; text for a header.
  # shellcheck disable=SC2046
  launch $(source_caps 64 64 2) ! vuroenc ! filesink location=good.bit
  { head -c 5 good.bit; head -c 3000 /dev/zero | tr '\0' '\377'; } >junk.bit
  printf 'not a vuro stream' >short.bit
  while IFS='|' read -r pipeline text; do
    set +e
    # shellcheck disable=SC2086
    eval timeout 60 gst-launch-1.0 $pipeline >out.txt 2>&1
    rc=$?
    set -e
    if [ "$rc" -eq 1 ] && grep -q "$text" out.txt; then
      ok "fails cleanly: $pipeline"
    else
      bad "$pipeline: status $rc, expected 1 and \"$text\""
      cat out.txt
    fi
  done <<'EOF'
videotestsrc num-buffers=3 ! video/x-raw,format=RGB ! vuroenc ! fakesink async=false|can't handle caps
videotestsrc num-buffers=3 ! video/x-raw,format=I420,width=100,height=96 ! vuroenc ! fakesink async=false|Unsupported picture size 100x96
videotestsrc num-buffers=3 ! video/x-raw,format=I420,width=64,height=64 ! vuroenc qp=60 ! fakesink async=false|qp must lie in 0 to 51
videotestsrc num-buffers=3 ! video/x-raw,format=I420,width=64,height=64 ! vuroenc options="no_such_option=1" ! fakesink async=false|unknown setting "no_such_option"
videotestsrc num-buffers=3 ! video/x-raw,format=I420,width=64,height=64 ! vuroenc options="qp" ! fakesink async=false|is not name=value
videotestsrc num-buffers=3 ! video/x-raw,format=I420,width=64,height=64 ! vuroenc options="num_reorder_pics=2,max_num_ref=2" ! fakesink async=false|num_reorder_pics must be
filesrc location=junk.bit ! vurodec ! fakesink async=false|vuro decoding failed
filesrc location=short.bit ! vurodec ! fakesink async=false|vuro decoding failed
videotestsrc num-buffers=3 ! video/x-raw,format=I420,width=64,height=64 ! vuroenc ! vurodec ! video/x-raw,format=RGB ! fakesink async=false|vurodec0 can.t handle caps
EOF
  # A cut stream: the pictures before the fault come out, as the decoder
  # program's, then the error.
  # shellcheck disable=SC2046
  launch $(source_caps 176 144 30) ! vuroenc qp=20 ! filesink location=whole.bit
  head -c $(($(wc -c <whole.bit) / 2)) whole.bit >cut.bit
  set +e
  launch filesrc location=cut.bit ! vurodec ! filesink async=false location=cut.yuv >out.txt 2>&1
  rc=$?
  "$BUILD/apps/decoder" cut.bit program.yuv >/dev/null 2>&1
  set -e
  frames=$(($(wc -c <cut.yuv) / (176 * 144 * 3 / 2)))
  if [ "$rc" -eq 1 ] && grep -q "vuro decoding failed" out.txt && [ "$frames" -gt 0 ] && cmp -s cut.yuv program.yuv; then
    ok "cut stream: $frames pictures before the fault, then the error"
  else
    bad "cut stream: status $rc, $frames pictures"
    cat out.txt
  fi
  # A preset goes to the library by name; one without presets says so.
  # The help is read whole first: grep -q stops at the match, and the
  # encoder's later writes would then fail the pipe.
  help=$("$BUILD/apps/encoder" --help)
  if grep -q -- '^  -preset ' <<<"$help"; then
    # shellcheck disable=SC2046
    if launch $(source_caps 64 64 3) ! vuroenc preset=no-such-preset ! fakesink async=false >out.txt 2>&1; then
      bad "an unknown preset was accepted"
    else ok "unknown preset refused"; fi
  else
    # shellcheck disable=SC2046
    if ! launch $(source_caps 64 64 3) ! vuroenc preset=fast ! fakesink async=false >out.txt 2>&1 && grep -q "has no presets" out.txt; then
      ok "preset without library presets refused"
    else bad "preset without library presets"; cat out.txt; fi
  fi
  ;;
seek)
  # shellcheck disable=SC2046
  launch $(source_caps 64 48 30) ! tee name=t ! queue ! filesink location=src.yuv t. ! queue ! vuroenc num-reorder-pics=1 max-num-ref=2 ! filesink location=s.bit
  "$BUILD/apps/encoder" -if src.yuv -width 64 -height 48 -n 30 -f 30 -num_reorder_pics 1 -max_num_ref 2 -of ref.bit -rf ref.yuv >/dev/null
  if "$BUILD/gst/test_vurodec_seek" s.bit ref.yuv 64 48; then ok "flushing seeks"; else bad "flushing seeks"; fi
  ;;
*)
  echo "unknown case $CASE"
  exit 2
  ;;
esac
echo "$pass passed, $fail failed"
[ "$fail" -eq 0 ]
