#!/usr/bin/env bash
# Prints one line per (clip, encoder_speed, tool set): the MD5 of the stream
# and of the reconstruction. Run it with the encoder of two builds and diff
# the outputs to show that a change leaves the streams as they were:
#
#   tools/stream_hashes.sh old/enc/encoder > old.txt
#   tools/stream_hashes.sh build/enc/encoder > new.txt && diff old.txt new.txt
#
# usage: stream_hashes.sh ENCODER [JOBS] [FRAMES]
# Clips: $CLIPS (default the two real clips talk_400x296 and cup_vga under
# /work/clips); JOBS parallel encodes (default 8); FRAMES per encode (default 9).
set -euo pipefail
ENC=$(readlink -f "${1:?usage: stream_hashes.sh ENCODER [JOBS] [FRAMES]}")
JOBS=${2:-8}
FRAMES=${3:-9}
CLIPS=${CLIPS:-"/work/clips/talk_400x296.y4m /work/clips/cup_vga.y4m"}
TMP=$(mktemp -d /tmp/stream_hashes_XXXXXX)
trap 'rm -rf "$TMP"' EXIT

# Tool sets: each alone, and the combinations that interact.
TOOLS=(
  ""
  "-qp 22"
  "-qp 44 -deblocking 0 -clpf 0"
  "-enable_tb_split 1"
  "-enable_pb_split 1"
  "-enable_pb_split 1 -enable_tb_split 1 -use_block_contexts 1"
  "-max_num_ref 3"
  "-max_num_ref 2 -enable_bipred 1 -num_reorder_pics 1"
  "-max_num_ref 4 -enable_bipred 1 -num_reorder_pics 3"
  "-max_num_ref 2 -num_reorder_pics 7 -qp 28"
  "-max_num_ref 4 -HQperiod 4 -dqpP 2 -mqpP 1.25"
  "-max_delta_qp 2"
  "-rdoq 1"
  "-rdoq 1 -enable_tb_split 1 -qp 26"
  "-intra_rdo 1 -intra_period 4"
  "-early_skip_thr 1.5"
  "-clpf 0"
  "-max_num_ref 4 -enable_bipred 1 -num_reorder_pics 3 -enable_pb_split 1 -enable_tb_split 1 -use_block_contexts 1 -rdoq 1 -intra_rdo 1 -max_delta_qp 2"
)

cases=()
for clip in $CLIPS; do
  for speed in 0 1 2 3; do
    for t in "${!TOOLS[@]}"; do
      cases+=("$clip|$speed|$t")
    done
  done
done

run_case() {
  local idx=$1 case_text=$2
  local clip=${case_text%%|*} rest=${case_text#*|}
  local speed=${rest%%|*} t=${rest#*|}
  local opts=${TOOLS[$t]}
  local out="$TMP/$idx"
  # shellcheck disable=SC2086
  if "$ENC" -if "$clip" -of "$out.bit" -rf "$out.yuv" -n "$FRAMES" -encoder_speed "$speed" $opts \
    >"$out.log" 2>&1; then
    local s r
    s=$(md5sum <"$out.bit" | cut -c1-32)
    r=$(md5sum <"$out.yuv" | cut -c1-32)
    echo "$(basename "$clip" .y4m) speed $speed [$opts] stream $s rec $r" >"$out.line"
  else
    echo "$(basename "$clip" .y4m) speed $speed [$opts] FAILED: $(tail -1 "$out.log")" >"$out.line"
  fi
  rm -f "$out.bit" "$out.yuv"
}
export -f run_case
export ENC TMP FRAMES
# Arrays do not cross into the workers: pass the tool sets one a line.
TOOLS_LIST=$(printf '%s\n' "${TOOLS[@]}")
export TOOLS_LIST

for i in "${!cases[@]}"; do printf '%s\0%s\0' "$i" "${cases[$i]}"; done |
  xargs -0 -n 2 -P "$JOBS" bash -c '
    mapfile -t TOOLS <<<"$TOOLS_LIST"
    run_case "$1" "$2"' _

for i in "${!cases[@]}"; do cat "$TMP/$i.line"; done
