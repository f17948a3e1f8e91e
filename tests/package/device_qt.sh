#!/usr/bin/env bash
# tools/device-qt.sh, the package's check of the Qt that the library names: the shipped library
# passes; copies of it whose metadata names another Qt (the two version bytes changed, as a build
# against that Qt would write them) pass only up to the device's 6.5, and a file without the
# metadata is refused.
#   device_qt.sh SOURCE_DIR PACKAGE
set -euo pipefail
src=$1 package=$2
fail() { echo "device_qt: $*" >&2; exit 1; }
tmp=$(mktemp -d /tmp/mwk-device-qt.XXXXXX)
trap 'rm -rf --one-file-system -- "$tmp"' EXIT
tar -xzOf "$package" > "$tmp/shipped.so"

# check FILE STATUS TEXT: the check's status and its one line.
check() {
  local status=0
  "$src/tools/device-qt.sh" "$1" > "$tmp/out" 2>&1 || status=$?
  [ $status = "$2" ] && [ "$(grep -c . "$tmp/out")" = 1 ] && grep -qF -- "$3" "$tmp/out" ||
    fail "$(basename "$1"): expected status $2 and one line with '$3', got $status: $(cat "$tmp/out")"
}
check "$tmp/shipped.so" 0 "package: built with Qt 6."

# The note's first description bytes: format 1, major, minor.
perl -0777 -ne 'exit(/qt-project!\0\x01\x06/ ? 0 : 1)' "$tmp/shipped.so" || fail "the shipped library's metadata note is not where the cases expect it"
as_qt() {
  perl -0777 -pe "s/(qt-project!\\0\\x01)\\x06./\${1}\\x$(printf %02x "$1")\\x$(printf %02x "$2")/s" \
    "$tmp/shipped.so" > "$tmp/qt-$1.$2.so"
  echo "$tmp/qt-$1.$2.so"
}
newer="refuses a plug-in built with a newer Qt"
while read -r major minor status text; do
  check "$(as_qt "$major" "$minor")" "$status" "$text"
done <<EOF2
6 0 0 built with Qt 6.0, which the device's Qt 6.5 loads
6 5 0 built with Qt 6.5, which the device's Qt 6.5 loads
6 6 1 built with Qt 6.6, but the device's Qt 6.5 $newer
6 8 1 built with Qt 6.8, but the device's Qt 6.5 $newer
6 10 1 built with Qt 6.10, but the device's Qt 6.5 $newer
7 0 1 built with Qt 7.0, but the device's Qt 6.5 refuses a plug-in of another major version
5 15 1 built with Qt 5.15, but the device's Qt 6.5 refuses a plug-in of another major version
EOF2
check "$src/tools/device-qt.sh" 1 "holds no Qt plug-in metadata"
echo "device_qt: the shipped library passes; Qt 6.6, 6.8, 6.10, 7.0 and 5.15 are refused"
