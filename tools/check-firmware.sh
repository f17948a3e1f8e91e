#!/usr/bin/env bash
# Will Morwick work on this firmware? Reads the firmware's host library without loading or running
# it and tells what Morwick's start-up would do there: which features would be on, which off and
# why (in the words of the start-up's own log lines), or that Morwick would park itself.
#   tools/check-firmware.sh INPUT
# INPUT is the maker's firmware update archive (a zip that holds KoboRoot.tgz), a KoboRoot.tgz,
# or the file libnickel.so.1.0.0 itself. Exit status: 0 everything would work, 1 some features
# would be off or work with less, 2 Morwick would park itself, 3 the input could not be read.
# It installs what it needs (tools/deps.sh) and builds its program in the native tree
# (build/native) when that is not done yet; MWK_FWCHECK names another build of the program.
set -euo pipefail
usage="usage: tools/check-firmware.sh FIRMWARE.zip|KoboRoot.tgz|libnickel.so.1.0.0"
unreadable() { echo "check-firmware: $*" >&2; exit 3; }
[ $# -eq 1 ] || { echo "$usage" >&2; exit 3; }
input=$1
[ -f "$input" ] || unreadable "$input: no such file"
[ -r "$input" ] || unreadable "$input: not readable"
root=$(cd "$(dirname "$0")/.." && pwd)

program=${MWK_FWCHECK:-}
if [ -z "$program" ]; then
  "$root/tools/deps.sh" fwcheck >&2
  build=$root/build/native
  if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja >/dev/null ||
      unreadable "could not configure $build (install what it needs with tools/deps.sh)"
  fi
  cmake --build "$build" --target fwcheck >/dev/null ||
    unreadable "could not build the check in $build (install what it needs with tools/deps.sh)"
  program=$build/tools/fwcheck/fwcheck
fi
library=$("$program" --library-name)

magic=$(head -c 4 -- "$input" | od -An -tx1 | tr -d ' \n')
case "$magic" in
  7f454c46) exec "$program" -- "$input" ;;
  504b0304 | 1f8b*) ;;
  *) unreadable "$input: neither a firmware archive (a zip or KoboRoot.tgz) nor a library (ELF)" ;;
esac

tmp=$(mktemp -d)
trap 'rm -rf --one-file-system -- "$tmp"' EXIT

# The first reason bsdtar gave for failing.
reason() {
  grep -v -e 'Error exit delayed' "$tmp/errors" | head -n 1 | sed 's/^bsdtar: //'
}

# The first member of ARCHIVE (named NAME in messages) whose path matches the extended regular
# expression PATTERN.
member() {
  local listing
  listing=$(bsdtar -tf "$1" 2>"$tmp/errors") || unreadable "$2: damaged or not an archive: $(reason)"
  grep -E -m1 -- "$3" <<<"$listing" || true
}

# Copies MEMBER of ARCHIVE (named NAME) to FILE.
extract() {
  bsdtar -xOf "$1" -- "$3" >"$4" 2>"$tmp/errors" || unreadable "$2: damaged archive: $(reason)"
  [ -s "$4" ] || unreadable "$2: $3 is empty or a link in the archive"
}

tgz=$input from=$input
if [ "$magic" = 504b0304 ]; then
  inner=$(member "$input" "$input" '(^|/)KoboRoot\.tgz$')
  [ -n "$inner" ] || unreadable "$input: no KoboRoot.tgz inside (is it a firmware update archive?)"
  tgz=$tmp/KoboRoot.tgz from="$input, $inner"
  extract "$input" "$input" "$inner" "$tgz"
fi
path=$(member "$tgz" "$from" "^(\./)?usr/local/Kobo/${library//./\\.}\$")
[ -n "$path" ] || unreadable "$from: no usr/local/Kobo/$library inside"
extract "$tgz" "$from" "$path" "$tmp/$library"
status=0
"$program" --as "$from, $path" -- "$tmp/$library" || status=$?
exit "$status"
