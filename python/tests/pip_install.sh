#!/usr/bin/env bash
# pip installs the package from a copy of python/ with the built library
# bundled, then runs the module's tests against the installed copy alone.
# usage: pip_install.sh PYTHON BUILD_DIR; exits 77 (skipped) without pip.
set -euo pipefail
PYTHON=$1
BUILD=$(cd "$2" && pwd)
SRC=$(cd "$(dirname "$0")/.." && pwd)
if ! "$PYTHON" -m pip --version >/dev/null 2>&1 || ! "$PYTHON" -c "import setuptools, wheel" 2>/dev/null; then
  echo "pip, setuptools or wheel missing for $PYTHON (packages python3-pip python3-setuptools python3-wheel): skipped"
  exit 77
fi
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cp -r "$SRC" "$WORK/src"
rm -rf "$WORK/src/build" "$WORK/src"/*.egg-info
VURO_LIBRARY="$BUILD/libvuro.so" "$PYTHON" -m pip install -q --no-build-isolation --no-deps --no-index \
  --disable-pip-version-check --target "$WORK/site" "$WORK/src" 2> >(grep -v "Running pip as the 'root' user" >&2)
test -f "$WORK/site/vuro/libvuro.so" || { echo "libvuro.so not bundled"; exit 1; }
test -f "$WORK/site/vuro/py.typed" || { echo "py.typed not installed"; exit 1; }
cd "$WORK"
env -u VURO_LIBRARY -u LD_LIBRARY_PATH PYTHONPATH="$WORK/site" VURO_BUILD_DIR="$BUILD" \
  "$PYTHON" -c "import vuro, sys; assert vuro.__file__.startswith('$WORK/site'), vuro.__file__; print('installed', vuro.library_version())"
env -u VURO_LIBRARY -u LD_LIBRARY_PATH PYTHONPATH="$WORK/site" VURO_BUILD_DIR="$BUILD" \
  "$PYTHON" -m unittest discover -s "$SRC/tests"
