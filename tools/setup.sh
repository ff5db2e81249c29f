#!/usr/bin/env bash
# Installs what building and testing vuro needs on a Debian machine.
set -euo pipefail
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
# From pkg-config on: the GStreamer plugin, the Python module and their tests.
$SUDO apt-get install -y --no-install-recommends cmake make g++ libgtest-dev clang libclang-rt-dev \
  pkg-config libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-tools \
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good \
  python3 python3-numpy python3-setuptools python3-wheel python3-pip
