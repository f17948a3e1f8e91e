#!/usr/bin/env bash
# The qt68 tree: the device runs a newer Qt than this machine's 6.4. In a Debian 13 (trixie) root
# with Qt 6.8, this builds the stand-in host and its library (build/qt68) and runs every scenario
# labelled e2e, and the stand-in host's own tests (label host), with MOD, the library built here
# against Qt 6.4. Called by `tools/test.sh qt68`, after the native tree is built.
#   tools/qt68.sh MOD VERSION
# The root is made once with mmdebstrap from the machine's own Debian mirror and kept in
# /var/cache/morwick (about 0.9 GB); it is made again when the package list below changes. Its
# compiler cache is kept beside it (ccache-qt68), so that a later run compiles only what changed.
set -euo pipefail
cd "$(dirname "$0")/.."
mod=$(realpath -e -- "${1:?usage: tools/qt68.sh MOD VERSION}") version=${2:?usage: tools/qt68.sh MOD VERSION}
src=$PWD
suite=trixie
packages=cmake,ninja-build,g++,ccache,qt6-base-dev,qt6-qpa-plugins,fonts-dejavu-core,busybox-static,util-linux,mount
cache=/var/cache/morwick
key=$(printf '%s %s\n' "$suite" "$packages" | sha256sum | cut -c1-12)
root=$cache/qt68-$key

# Recursive deletion only of a folder with nothing mounted below it.
remove_root() {
  if findmnt -rn -o TARGET | grep -q "^$1\(/\|$\)"; then
    echo "qt68: $1 has mounts below it; not removing it" >&2; return 1
  fi
  rm -rf --one-file-system -- "$1"
}

# Runs of other checkouts share the root: making or removing one takes the lock alone, using one
# takes it shared.
mkdir -p "$cache"
exec 9>"$cache/qt68.lock"
flock -x 9
if [ ! -e "$root/.complete" ]; then
  mirror=$(sed -n 's/^URIs: *//p; s/^deb \(\[[^]]*\] \)\{0,1\}\([^ ]*\) .*/\2/p' \
             /etc/apt/sources.list /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list 2>/dev/null |
           tr ' ' '\n' | grep -v -e security -e '^$' | grep '/debian/\{0,1\}$' | head -n 1 || true)
  [ -n "$mirror" ] || { echo "qt68: no Debian mirror found in /etc/apt/sources.list*" >&2; exit 1; }
  echo "== qt68: making the $suite root in $root from $mirror"
  for old in "$cache"/qt68-*; do [ -e "$old" ] && remove_root "$old"; done
  mmdebstrap --variant=apt --include="$packages" --aptopt='Acquire::Retries "3"' \
    "$suite" "$root" "$mirror"
  touch "$root/.complete"
fi
flock -s 9
ccache_dir=${CCACHE_DIR:-$cache/ccache}-qt68
mkdir -p "$ccache_dir"

jobs=$(nproc)
# A private mount and process namespace: everything mounted into the root goes away with it.
unshare --mount --pid --fork --propagation private -- /bin/bash -euo pipefail -c '
  root=$1 src=$2 mod=$3 ccache_dir=$4; shift 4
  # The root a mount of its own, so that the sandbox inside can make its mounts private.
  mount --bind "$root" "$root"
  mount -t proc proc "$root/proc"
  mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
  mkdir -p "$root/dev/shm" "$root$src"
  mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
  mount --bind "$src" "$root$src"
  mkdir -p "$root/var/cache/ccache"
  mount --bind "$ccache_dir" "$root/var/cache/ccache"
  case "$mod" in "$src"/*) ;; *) mkdir -p "$root${mod%/*}"; touch "$root$mod"; mount --bind "$mod" "$root$mod" ;; esac
  exec chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    CCACHE_DIR=/var/cache/ccache CCACHE_MAXSIZE=1G CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache "$@"
' qt68 "$root" "$src" "$mod" "$ccache_dir" /bin/bash -euo pipefail -c '
  src=$1 mod=$2 version=$3 jobs=$4
  cd "$src"
  echo "== qt68: build (Qt $(dpkg-query -W -f="\${Version}" qt6-base-dev), mod $mod)"
  cmake -S . -B build/qt68 -G Ninja -DMWK_PREBUILT_MOD="$mod" -DMWK_VERSION="$version" -DMWK_SIM_PADDED=OFF >/dev/null
  cmake --build build/qt68 -j "$jobs" --target scenario_programs
  echo "== qt68: test"
  ctest --test-dir build/qt68 -L "^(e2e|host)$" --output-on-failure -j "$jobs"
' qt68 "$src" "$mod" "$version" "$jobs"
