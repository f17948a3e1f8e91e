#!/usr/bin/env bash
# The device package's bytes: a gzip stream without file name or time stamp holding a tar whose
# only member is the stripped library at the plug-in directory, a regular file, mode 0644, owner
# 0:0, time stamp the commit's; its debug link names the debug file beside the package, which
# holds the symbols that the shipped library lacks. Stripping kept the ARM format and the exports
# (tests/startup/artefact.sh). It stays under 100 KB.
#   contents.sh PACKAGE DEBUG_FILE PLUGIN_DIR MTIME LIBRARY
set -euo pipefail
package=$1 debug=$2 plugin_dir=$3 mtime=$4 built=$5
fail() { echo "contents: $*" >&2; exit 1; }
member=${plugin_dir#/}/libmorwick.so

# gzip header: magic, deflate, no flags (so no file name), modification time 0.
header=$(od -A n -t x1 -N 8 "$package" | tr -d ' \n')
[ "$header" = 1f8b080000000000 ] || fail "gzip header $header: expected no name and no time stamp"

listing=$(tar -tvzf "$package" --numeric-owner --full-time)
[ "$(grep -c . <<<"$listing")" = 1 ] || fail "expected one member, found:
$listing"
read -r mode owner size day time name rest <<<"$listing"
[ -z "$rest" ] || fail "unexpected listing: $listing"
[ "$name" = "$member" ] || fail "member $name, expected $member"
[ "$mode" = -rw-r--r-- ] || fail "member mode $mode, expected -rw-r--r-- (a regular file, 0644)"
[ "$owner" = 0/0 ] || fail "member owner $owner, expected 0/0"
[ "$(TZ=UTC0 date -d "$day $time" +%s)" = "$mtime" ] || fail "member time $day $time, expected @$mtime"
# ustar: no extended headers that would carry the build machine's times or names.
[ "$(gzip -dc "$package" | od -A n -c -j 257 -N 5 | tr -d ' ')" = ustar ] || fail "not a ustar header"

tmp=$(mktemp -d /tmp/mwk-contents.XXXXXX)
trap 'rm -rf --one-file-system -- "$tmp"' EXIT
tar -xzf "$package" -C "$tmp"
lib=$tmp/$member
[ "$(wc -c < "$lib")" = "$size" ] || fail "member size differs from its listing"
sections=$(readelf -S -W "$lib")
! grep -Eq ' \.(symtab|debug_[a-z]+) ' <<<"$sections" || fail "the shipped library is not stripped"
grep -q ' \.gnu_debuglink ' <<<"$sections" || fail "no debug link"
link=$(readelf -p .gnu_debuglink "$lib" | sed -n 's/^ *\[ *0\] *//p')
[ "$link" = libmorwick.so.debug ] || fail "debug link names '$link', expected libmorwick.so.debug"
# The link's checksum is the CRC-32 of the debug file, the one gzip stores in its trailer.
link_crc=$(readelf -x .gnu_debuglink "$lib" | awk '/^ *0x/ { for (i = 2; i <= 5 && i <= NF; i++) if ($i ~ /^[0-9a-f]+$/) printf "%s", $i }' | tail -c 8)
debug_crc=$(gzip -c < "$debug" | tail -c 8 | head -c 4 | od -A n -t x1 | tr -d ' \n')
[ "$link_crc" = "$debug_crc" ] || fail "debug link checksum $link_crc, the debug file's is $debug_crc"
grep -Eq ' \.debug_info ' <<<"$(readelf -S -W "$debug")" || fail "the debug file has no .debug_info"
grep -q ' gp_init$' <<<"$(readelf -s -W "$debug")" || fail "the debug file lacks the symbol gp_init"
# Library, debug file and built library are one build: the same build id.
build_id() { readelf -n "$1" | sed -n 's/^ *Build ID: //p'; }
id=$(build_id "$lib")
[ -n "$id" ] || fail "the shipped library has no build id"
[ "$(build_id "$debug")" = "$id" ] || fail "the debug file is of another build"
[ "$(build_id "$built")" = "$id" ] || fail "the shipped library is not the one built"
bash "$(dirname "$0")/../startup/artefact.sh" "$lib" --arm
# The README gives the size as a bound that stays true while the library grows a little.
packed=$(wc -c < "$package")
[ "$packed" -lt 102400 ] || fail "the package is $packed bytes: the README says under 100 KB"
echo "contents: $member, $(wc -c < "$package") bytes packed, $size bytes unpacked, build id $id"
