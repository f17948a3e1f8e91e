#!/usr/bin/env bash
# Two copies of the checkout in two differently named folders build the device package and its
# debug file to the same bytes as this tree did.
#   reproducible.sh SOURCE_DIR PACKAGE DEBUG_FILE VERSION MTIME PLUGIN_DIR
set -euo pipefail
src=$1 package=$2 debug=$3 version=$4 mtime=$5 plugin_dir=$6
fail() { echo "reproducible: $*" >&2; exit 1; }
# Each copy compiles its own objects: a compiler cache would hand both the objects of one build.
export CCACHE_DISABLE=1
tmp=$(mktemp -d /tmp/mwk-repro.XXXXXX)
trap 'rm -rf --one-file-system -- "$tmp"' EXIT

for copy in "$tmp/a/morwick" "$tmp/second-folder/x/checkout"; do
  mkdir -p "$copy"
  # Not the page tests' node_modules, which the web tree may be installing meanwhile.
  tar -C "$src" --exclude=./build --exclude=./out --exclude=./.git --exclude=./tests/web/node_modules -cf - . | tar -C "$copy" -xf -
  cmake -S "$copy" -B "$copy/build/armhf" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$copy/cmake/armhf.cmake" \
    -DBUILD_TESTING=OFF -DMWK_VERSION="$version" -DMWK_SOURCE_TIME="$mtime" \
    -DMWK_PLUGIN_DIR="$plugin_dir" > "$tmp/configure.log" 2>&1 || { cat "$tmp/configure.log"; fail "configure failed in $copy"; }
  cmake --build "$copy/build/armhf" --target kobo_root -j 4 > "$tmp/build.log" 2>&1 ||
    { cat "$tmp/build.log"; fail "build failed in $copy"; }
  for f in KoboRoot.tgz libmorwick.so.debug; do
    [ "$f" = KoboRoot.tgz ] && ours=$package || ours=$debug
    cmp "$ours" "$copy/build/armhf/$f" || fail "$f built in $copy differs from $ours"
  done
done
echo "reproducible: KoboRoot.tgz $(sha256sum < "$package" | cut -c1-16)... the same from two more folders"
