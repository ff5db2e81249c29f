#!/usr/bin/env bash
# A fuzzing campaign over every libFuzzer target in fuzz/: builds them with
# clang (a sanitizer build, ASan + UBSan, for finding and a plain build for
# throughput), runs all targets at once in fork mode on N cores for T
# minutes, merges what they found into the minimised corpora and prints,
# per target, the executions, executions per second per core, coverage
# (libFuzzer's edge count) and the findings (crash, leak, timeout and
# out-of-memory inputs, kept under the work directory).
#
# usage: tools/fuzz_campaign.sh [-j N] [-t MINUTES] [-b asan|plain] [-w WORKDIR]
#                               [-o CORPUS_DIR] [-m] [TARGET...]
#   -j N         cores (default 4); the targets share them, at least one each
#   -t MINUTES   length of the run (default 10; fractions such as 0.5 work)
#   -b BUILD     asan (default) or plain
#   -w WORKDIR   scratch (default build-fuzz-campaign)
#   -o DIR       corpus to seed from and merge into (default fuzz/corpus)
#   -m           merge the new inputs into DIR (minimised); without it DIR
#                stays as it is
# Exit status 1 when any target left a finding.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=4
MINUTES=10
BUILD=asan
WORK=build-fuzz-campaign
CORPUS=fuzz/corpus
MERGE=0
while getopts "j:t:b:w:o:m" opt; do
  case $opt in
    j) JOBS=$OPTARG ;;
    t) MINUTES=$OPTARG ;;
    b) BUILD=$OPTARG ;;
    w) WORK=$OPTARG ;;
    o) CORPUS=$OPTARG ;;
    m) MERGE=1 ;;
    *) sed -n '2,21p' "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
TARGETS=("$@")
if [ ${#TARGETS[@]} -eq 0 ]; then
  for f in fuzz/fuzz_*.cpp; do TARGETS+=("$(basename "$f" .cpp)"); done
fi

case $BUILD in
  asan) BDIR=build-fuzz-asan; SAN=ON ;;
  plain) BDIR=build-fuzz-plain; SAN=OFF ;;
  *) echo "unknown build $BUILD"; exit 2 ;;
esac
BUILD_JOBS=$JOBS
if [ "$BUILD_JOBS" -gt 8 ]; then BUILD_JOBS=8; fi
CC=clang CXX=clang++ cmake -S . -B "$BDIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVURO_FUZZ=ON \
  -DVURO_SANITIZE=$SAN -DVURO_TESTS=OFF >/dev/null
cmake --build "$BDIR" -j"$BUILD_JOBS" --target "${TARGETS[@]}" >/dev/null

BIN=$(pwd)/$BDIR/fuzz
mkdir -p "$WORK"
WORK=$(cd "$WORK" && pwd)
SECONDS_TOTAL=$(awk -v m="$MINUTES" 'BEGIN { printf "%d", m * 60 }')
mkdir -p "$WORK"
n=${#TARGETS[@]}
pids=()
for i in "${!TARGETS[@]}"; do
  t=${TARGETS[$i]}
  # Cores round robin over the targets, at least one each.
  forks=$((JOBS / n))
  if [ $((JOBS % n)) -gt "$i" ]; then forks=$((forks + 1)); fi
  if [ "$forks" -lt 1 ]; then forks=1; fi
  echo "$forks" >"$WORK/$t.forks"
  rm -rf "$WORK/$t.corpus" "$WORK/$t.artifacts"
  mkdir -p "$WORK/$t.corpus" "$WORK/$t.artifacts" "$CORPUS/$t"
  cp -r "$CORPUS/$t/." "$WORK/$t.corpus/" 2>/dev/null || true
  (cd "$WORK/$t.artifacts" && exec "$BIN/$t" -fork="$forks" -ignore_crashes=1 -ignore_timeouts=1 \
    -ignore_ooms=1 -timeout=10 -rss_limit_mb=2048 -max_len=65536 -max_total_time="$SECONDS_TOTAL" \
    -artifact_prefix=./ "$WORK/$t.corpus") >"$WORK/$t.log" 2>&1 &
  pids+=($!)
done
for p in "${pids[@]}"; do wait "$p" || true; done

found=0
printf "%-16s %6s %12s %14s %8s %8s %9s\n" target cores execs "exec/s/core" cov ft findings
for t in "${TARGETS[@]}"; do
  forks=$(cat "$WORK/$t.forks")
  # Fork mode reports "#EXECS: cov: C ft: F corp: ..." lines.
  last=$(grep -E '^#[0-9]+: cov:' "$WORK/$t.log" | tail -1 || true)
  execs=$(echo "$last" | sed -E 's/^#([0-9]+):.*/\1/')
  cov=$(echo "$last" | sed -E 's/.* cov: ([0-9]+).*/\1/')
  ft=$(echo "$last" | sed -E 's/.* ft: ([0-9]+).*/\1/')
  execs=${execs:-0}
  rate=$(awk -v e="$execs" -v s="$SECONDS_TOTAL" -v c="$forks" 'BEGIN { printf "%.0f", e / (s * c) }')
  findings=$(find "$WORK/$t.artifacts" -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' \
    -o -name 'oom-*' -o -name 'slow-unit-*' \) | wc -l)
  if [ "$findings" -gt 0 ]; then found=1; fi
  printf "%-16s %6s %12s %14s %8s %8s %9s\n" "$t" "$forks" "$execs" "$rate" "${cov:-?}" "${ft:-?}" "$findings"
  if [ "$MERGE" = 1 ]; then
    rm -rf "$WORK/$t.merged" && mkdir -p "$WORK/$t.merged"
    # Edges only (no hit counts): a small corpus that keeps the coverage.
    "$BIN/$t" -merge=1 -use_counters=0 -timeout=10 -rss_limit_mb=2048 "$WORK/$t.merged" "$CORPUS/$t" "$WORK/$t.corpus" \
      >"$WORK/$t.merge.log" 2>&1 || true
    if [ -n "$(ls -A "$WORK/$t.merged")" ]; then
      rm -rf "${CORPUS:?}/$t" && mv "$WORK/$t.merged" "$CORPUS/$t"
    fi
  fi
done
if [ "$found" = 1 ]; then
  echo "findings: $WORK/<target>.artifacts (replay: $BDIR/fuzz/<target> FILE)"
  exit 1
fi
