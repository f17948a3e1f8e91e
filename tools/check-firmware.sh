#!/usr/bin/env bash
# Will Morwick work on this firmware? Reads the firmware's host library without loading or running
# it and tells what Morwick's start-up would do there: fully, partly (which features not, and what
# the owner will see) or not at all, in the words of the companion page; --details adds the
# technical lines (the host names, the lines a start would log).
#   tools/check-firmware.sh [--details] INPUT
# INPUT is the maker's firmware update archive (a zip that holds KoboRoot.tgz), a KoboRoot.tgz,
# or the file libnickel.so.1.0.0 itself. Exit status: 0 Morwick would work fully, 1 partly, 2 not
# at all, 3 no answer (the input is not the library or cannot be read; missing packages).
# Nothing is written but the program, built here on first use under build/fwcheck (it needs g++
# and zlib's headers; as root they are installed, otherwise the one command to run is printed).
# MWK_FWCHECK names another build of the program.
set -euo pipefail
usage="usage: tools/check-firmware.sh [--details] FIRMWARE.zip|KoboRoot.tgz|libnickel.so.1.0.0"
details=()
[ "${1:-}" = --details ] && { details=(--details); shift; }
[ $# -eq 1 ] || { echo "$usage" >&2; exit 3; }
input=$1
[ -f "$input" ] || { echo "check-firmware: $input: no such file" >&2; exit 3; }
[ -r "$input" ] || { echo "check-firmware: $input: not readable" >&2; exit 3; }
root=$(cd "$(dirname "$0")/.." && pwd)

program=${MWK_FWCHECK:-}
if [ -z "$program" ]; then
  mapfile -t absent < <("$root/tools/deps.sh" --missing fwcheck)
  if [ ${#absent[@]} -gt 0 ]; then
    if [ "$(id -u)" != 0 ]; then
      echo "check-firmware: it needs the packages ${absent[*]}; install them as root with:" >&2
      echo "  apt-get update && apt-get install --no-install-recommends ${absent[*]}" >&2
      exit 3
    fi
    "$root/tools/deps.sh" fwcheck >&2
  fi
  src=$root/companion/fwcheck build=$root/build/fwcheck program=$build/fwcheck
  mkdir -p "$build"
  # Several checks may start at once (the tests): one builds, the others wait for it.
  exec 9>"$build/.lock"
  flock 9
  sources=("$src"/*.cpp "$src"/*.h "$root/src/host.h" "$root/framework/gp_dlhook_messages.h"
           "$root/framework/gp_log_messages.h")
  if [ ! -x "$program" ] || [ -n "$(find "${sources[@]}" -newer "$program" -print -quit)" ]; then
    g++ -std=c++17 -O2 -Wall -Wextra -I"$src" -I"$root/src" -I"$root/framework" "$src"/*.cpp -lz -o "$program.new" ||
      { echo "check-firmware: could not build the check in $build" >&2; exit 3; }
    mv "$program.new" "$program"
  fi
  exec 9>&-
fi
exec "$program" "${details[@]}" -- "$input"
