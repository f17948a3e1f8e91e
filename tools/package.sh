#!/usr/bin/env bash
# Builds the device package: out/KoboRoot.tgz (the stripped ARMv7 hard-float library in the plug-in
# folder, by default usr/local/Kobo/imageformats/libmorwick.so) and out/libmorwick.so.debug (its
# debug symbols, for crash reports), and beside them the companion page out/morwick.html
# (tools/web.sh), which ships with the package. Further arguments are CMake settings of the package's ARM tree,
# e.g.
#   tools/package.sh -DMWK_PLUGIN_DIR=/usr/local/Kobo/plugins/imageformats
# That tree (build/package) is configured anew at every run, so that a run builds what its own
# arguments say and nothing that an earlier run was given. A checkout with uncommitted changes
# would give a package whose version names a commit it was not built from: it is refused unless
# --dirty is given (its version then ends in "-dirty-qt6"). A library built with a newer Qt than
# the device's is refused too, leaving out/ as it was (tools/device-qt.sh).
#   tools/package.sh [--dirty] [-DNAME=VALUE ...]
set -euo pipefail
usage() { echo "usage: tools/package.sh [--dirty] [-DNAME=VALUE ...]" >&2; exit 2; }
dirty=0 settings=()
for arg in "$@"; do
  case "$arg" in
    --dirty) dirty=1 ;;
    -D?*) settings+=("$arg") ;;
    *) usage ;;
  esac
done
cd "$(dirname "$0")/.."
tools/deps.sh package
tree=build/package
# Without its cache the tree forgets every earlier setting; its objects stay, so only what the
# settings change is built again.
rm -f "$tree/CMakeCache.txt"
cmake -S . -B "$tree" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/armhf.cmake" -DBUILD_TESTING=OFF \
  "${settings[@]}" >/dev/null
version=$(cat "$tree/mwk_version")
if [[ "$version" == *-dirty-* ]] && [ $dirty = 0 ]; then
  echo "package: the checkout has uncommitted changes (version $version):" >&2
  git status --short --untracked-files=no >&2 || true
  echo "package: commit them first, or run tools/package.sh --dirty to package this tree as it is" >&2
  exit 1
fi
cmake --build "$tree" --target kobo_root -j "${MWK_JOBS:-$(nproc)}"
# The device's plug-in loader refuses a library built with a newer Qt than its own.
tools/device-qt.sh "$tree/src/libmorwick.so"
mkdir -p out
cp "$tree/KoboRoot.tgz" "$tree/libmorwick.so.debug" out/
tar -tvzf out/KoboRoot.tgz --numeric-owner
member=$(tar -tzf out/KoboRoot.tgz)
echo "package: out/KoboRoot.tgz ($(wc -c < out/KoboRoot.tgz) bytes, sha256 $(sha256sum < out/KoboRoot.tgz | cut -d' ' -f1))"
echo "package: version $version, for the plug-in folder /${member%/*}"
echo "package: debug symbols in out/libmorwick.so.debug"
tools/web.sh | sed 's/^web: /package: the companion page /'
