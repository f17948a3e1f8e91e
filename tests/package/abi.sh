#!/usr/bin/env bash
# The library's version needs (readelf -V) stay within what the device is known to have: GLIBC_2.28,
# GLIBCXX_3.4.21, CXXABI_1.3.9 (and the ARM EABI's own CXXABI_ARM_ nodes up to the same number),
# GCC_4.3.0 and Qt_6 without a minor release. A need of any other kind fails too, and so does a
# needed library (readelf -d) that is not among those the README lists: the C library's (libc,
# libm, libdl, libpthread, the loader), libstdc++, libgcc_s and Qt's Core, Gui and Widgets.
#   abi.sh LIBRARY | PACKAGE.tgz      (a package: its only member)
set -euo pipefail
lib=$1 shown=$1
fail() { echo "abi: $*" >&2; exit 1; }
if [[ "$lib" == *.tgz ]]; then
  tmp=$(mktemp /tmp/mwk-abi.XXXXXX)
  trap 'rm -f -- "$tmp"' EXIT
  tar -xzOf "$lib" > "$tmp" || fail "cannot read $lib"
  lib=$tmp shown="$1 ($(tar -tzf "$1"))"
fi

# "FILE VERSION" for each need.
needs=$(readelf -V -W "$lib" | awk '
  /^Version needs section/ { inside = 1; next }
  /^Version (symbols|definition) section/ { inside = 0 }
  inside && / File: / { for (i = 1; i <= NF; i++) if ($i == "File:") file = $(i + 1) }
  inside && / Name: / { for (i = 1; i <= NF; i++) if ($i == "Name:") print file, $(i + 1) }')
[ -n "$needs" ] || fail "$lib has no version needs at all: not a dynamically linked library?"

# at_most VERSION BOUND: VERSION sorts before or equal to BOUND, number by number.
at_most() { [ "$(printf '%s\n%s\n' "$1" "$2" | sort -V | tail -n 1)" = "$2" ]; }

bad=""
while read -r file need; do
  case "$need" in
    GLIBC_[0-9]*) at_most "${need#GLIBC_}" 2.28 || bad+=" $need($file)" ;;
    GLIBCXX_[0-9]*) at_most "${need#GLIBCXX_}" 3.4.21 || bad+=" $need($file)" ;;
    CXXABI_ARM_[0-9]*) at_most "${need#CXXABI_ARM_}" 1.3.9 || bad+=" $need($file)" ;;
    CXXABI_[0-9]*) at_most "${need#CXXABI_}" 1.3.9 || bad+=" $need($file)" ;;
    GCC_[0-9]*) at_most "${need#GCC_}" 4.3.0 || bad+=" $need($file)" ;;
    Qt_6) ;;
    *) bad+=" $need($file)" ;;
  esac
done <<<"$needs"
[ -z "$bad" ] || fail "$shown needs more than the device baseline:$bad"

libraries=$(readelf -d -W "$lib" | sed -n 's/.*(NEEDED) *Shared library: \[\(.*\)\]$/\1/p' | sort)
unknown=$(comm -23 <(echo "$libraries") <(printf '%s\n' ld-linux-armhf.so.3 libc.so.6 libdl.so.2 libgcc_s.so.1 \
  libm.so.6 libpthread.so.0 libQt6Core.so.6 libQt6Gui.so.6 libQt6Widgets.so.6 libstdc++.so.6 | sort))
[ -z "$unknown" ] || fail "$shown needs a library the README does not list:" $unknown
echo "abi: $shown needs only:" $(cut -d' ' -f2 <<<"$needs" | sort -uV) "from" $libraries
