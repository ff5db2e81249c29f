#!/usr/bin/env bash
# The analyser's page in headless Chromium, on a stream of the demo's
# settings (on a smaller clip than the demo's, for the sanitizer build's
# sake). Screenshots go to BUILD/analyzer-artifacts.
# Exit status 77 (skipped) when Chromium, node or puppeteer-core is
# missing; the page's numbers are then still checked by the unit tests
# (AnalyzerReport.*).
# usage: run_analyzer_browser_test.sh BUILD_DIR
set -euo pipefail
B=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
art="$B/analyzer-artifacts"
chromium=${CHROMIUM:-/usr/bin/chromium}
missing=""
[ -x "$chromium" ] || missing="Chromium ($chromium; apt-get install chromium)"
command -v node >/dev/null || missing="${missing:+$missing, }node (apt-get install nodejs)"
[ -d "$here/node_modules/puppeteer-core" ] || missing="${missing:+$missing, }puppeteer-core (npm ci in tests/browser, as tools/setup.sh does)"
if [ -n "$missing" ]; then
  echo "SKIPPED: the browser test needs $missing; the page's data is checked by the AnalyzerReport unit tests."
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
W=176 H=144 N=12
"$B/tools/make_clip" $W $H $N "$work/clip.y4m"
"$B/apps/encoder" -if "$work/clip.y4m" -of "$work/demo.bin" -width $W -height $H -n $N -f 30 -qp 32 \
  -num_reorder_pics 3 -max_num_ref 2 -enable_bipred 1 -enable_tb_split 1 -enable_pb_split 1 \
  -use_block_contexts 1 -encoder_speed 1 >/dev/null 2>&1
"$B/apps/vuro-analyze" "$work/demo.bin" -o "$work/report.html" --source "$work/clip.y4m"
"$B/tools/dump_block_info" "$work/demo.bin" > "$work/blocks.txt"
rm -rf "$art"
mkdir -p "$art"
cp "$work/report.html" "$art/report.html"
CHROMIUM="$chromium" node "$here/analyzer_page_test.js" "$work/report.html" "$work/blocks.txt" "$art"
