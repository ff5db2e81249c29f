#!/usr/bin/env bash
# Installs what building and testing vuro needs on a Debian machine: the
# compilers and GoogleTest; for the analyser (vuro-analyze) the PNG, JPEG
# and zlib libraries; for its browser test Chromium, node and, from npm,
# puppeteer-core (in tests/browser/node_modules).
set -euo pipefail
cd "$(dirname "$0")/.."
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
# From pkg-config on: the GStreamer plugin, the Python module and their
# tests; then the analyser's picture libraries.
$SUDO apt-get install -y --no-install-recommends cmake make g++ libgtest-dev clang libclang-rt-dev \
  pkg-config libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-tools \
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good \
  python3 python3-numpy python3-setuptools python3-wheel python3-pip python3-distributed python3-dask \
  libpng-dev libjpeg62-turbo-dev zlib1g-dev
# The browser test skips when these are missing.
$SUDO apt-get install -y --no-install-recommends chromium || echo "setup: chromium not installed; the analyser's browser test will skip"
command -v npm >/dev/null || $SUDO apt-get install -y --no-install-recommends nodejs npm || true
if command -v npm >/dev/null; then
  (cd tests/browser && npm ci --no-audit --no-fund) || echo "setup: puppeteer-core not installed; the analyser's browser test will skip"
fi
