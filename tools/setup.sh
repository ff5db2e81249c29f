#!/usr/bin/env bash
# Installs what building and testing vuro needs on a Debian machine.
set -euo pipefail
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends cmake make g++ libgtest-dev clang libclang-rt-dev \
  python3 python3-numpy python3-distributed python3-dask
