#!/usr/bin/env bash
# Whether the device's Qt loads a plug-in LIBRARY: Qt's plug-in loader reads the Qt version that
# the plug-in's metadata names (the note ".note.qt.metadata": format, major, minor) and refuses
# one of another major version or of a newer minor one than its own, and the device runs Qt 6.5.
# One line either way; status 0 when it loads, 1 when it does not. tools/package.sh asks it about
# the library it packs.
#   tools/device-qt.sh LIBRARY
set -euo pipefail
device_major=6 device_minor=5
[ $# = 1 ] || { echo "usage: tools/device-qt.sh LIBRARY" >&2; exit 2; }
# The cross binutils of the ARM build read it; the machine's own readelf does as well.
readelf=$(command -v arm-linux-gnueabihf-readelf || command -v readelf) ||
  { echo "package: no readelf to read the library's Qt metadata (tools/deps.sh package installs one)" >&2; exit 1; }
read -r format major minor < <("$readelf" -n -W "$1" 2>/dev/null |
  sed -n 's/^ *qt-project! .*description data: \([0-9a-f]*\) \([0-9a-f]*\) \([0-9a-f]*\) .*/\1 \2 \3/p') || true
if [ "${format:-}" != 01 ]; then
  echo "package: $1 holds no Qt plug-in metadata that this check can read" >&2
  exit 1
fi
major=$((16#$major)) minor=$((16#$minor))
if [ $major != $device_major ]; then
  echo "package: the library is built with Qt $major.$minor, but the device's Qt $device_major.$device_minor refuses a plug-in of another major version: build against Qt $device_major.$device_minor or an older Qt $device_major" >&2
  exit 1
fi
if [ $minor -gt $device_minor ]; then
  echo "package: the library is built with Qt $major.$minor, but the device's Qt $device_major.$device_minor refuses a plug-in built with a newer Qt: build against Qt $device_major.$device_minor or older" >&2
  exit 1
fi
echo "package: built with Qt $major.$minor, which the device's Qt $device_major.$device_minor loads"
