#!/usr/bin/env bash
# Builds the device package: out/KoboRoot.tgz (the stripped ARMv7 hard-float library at
# usr/local/Kobo/imageformats/libmorwick.so) and out/libmorwick.so.debug (its debug symbols, for
# crash reports). Any further arguments are CMake settings of the ARM tree, e.g.
#   tools/package.sh -DMWK_PLUGIN_DIR=/usr/local/Kobo/plugins/imageformats
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh
cmake -S . -B build/armhf -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/armhf.cmake" "$@" >/dev/null
cmake --build build/armhf --target kobo_root -j "$(nproc)"
mkdir -p out
cp build/armhf/KoboRoot.tgz build/armhf/libmorwick.so.debug out/
tar -tvzf out/KoboRoot.tgz --numeric-owner
echo "package: out/KoboRoot.tgz ($(wc -c < out/KoboRoot.tgz) bytes, sha256 $(sha256sum < out/KoboRoot.tgz | cut -d' ' -f1))"
echo "package: debug symbols in out/libmorwick.so.debug"
