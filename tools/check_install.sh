#!/usr/bin/env bash
# Installs a built tree into a scratch prefix and builds the examples
# against it from outside the source tree: through pkg-config (shared and
# static) and through find_package(vuro). Also checks that the shared
# library exports only the API and calls no file or printing function.
# usage: tools/check_install.sh BUILD_DIR
set -euo pipefail
BUILD=$(cd "${1:-build-release}" && pwd)
SRC=$(cd "$(dirname "$0")/.." && pwd)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
PREFIX=$WORK/prefix
cmake --install "$BUILD" --prefix "$PREFIX" >/dev/null
LIB=$(ls "$PREFIX"/lib*/libvuro.so.1 | head -n1)
LIBDIR=$(dirname "$LIB")

exported=$(nm -D --defined-only "$LIB" | awk '{print $3}' | grep -v '^vuro_' || true)
if [ -n "$exported" ]; then echo "libvuro.so exports more than the API:"; echo "$exported"; exit 1; fi
imported=$(nm -D --undefined-only "$LIB" | awk '{print $2}' | grep -E '^(f?open|fclose|fread|fwrite|f?printf|puts|fputs|exit|abort)(@|$)' || true)
if [ -n "$imported" ]; then echo "libvuro.so calls file or printing functions:"; echo "$imported"; exit 1; fi

export PKG_CONFIG_PATH=$LIBDIR/pkgconfig
cp "$SRC"/examples/*.c "$WORK"/
cd "$WORK"
# shellcheck disable=SC2046
cc -std=c99 -Wall -Werror -o encode encode.c $(pkg-config --cflags --libs vuro)
# shellcheck disable=SC2046
cc -std=c99 -Wall -Werror -o decode_static decode.c $(pkg-config --cflags vuro) "$LIBDIR/libvuro.a" $(pkg-config --libs-only-l --static vuro | sed 's/-lvuro//')
"$BUILD/tools/make_clip" 64 48 9 clip.yuv >/dev/null
LD_LIBRARY_PATH=$LIBDIR ./encode 64 48 clip.yuv clip.bit 30 >encode.txt
./decode_static clip.bit dec.yuv >decode.txt
"$PREFIX/bin/decoder" clip.bit ref.yuv >/dev/null
cmp dec.yuv ref.yuv
grep -q "^9 frames$" decode.txt

cmake -S "$SRC/examples/cmake_consumer" -B consumer -DCMAKE_PREFIX_PATH="$PREFIX" >/dev/null
cmake --build consumer >/dev/null
LD_LIBRARY_PATH=$LIBDIR consumer/vuro_version_check
echo "install check passed: pkg-config (shared, static) and find_package(vuro)"
