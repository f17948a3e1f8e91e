# The firmware check on what a user may hand it, as the device reads it: the KoboRoot.tgz at the
# top of a firmware zip (deflated or stored), of several members at the library's path the last,
# members stored with a leading "/" or "./", names with brackets and spaces taken literally. Each
# input that is not the host library gets its one plain sentence and status 3: the wrong file (a
# program, another library, another machine's), an archive without the library, an encrypted zip,
# another compression method, a link, one far too big, one damaged. A member that unpacks to 2 GiB
# passes through bounded memory and nothing is written anywhere. Without root and with a package
# missing, the check names the one command and asks for no password.
set -euo pipefail
: "${MWK_NICKEL:?the stand-in library}" "${MWK_NICKEL_PARKED:?a variant that parks}" "${MWK_SOURCE_DIR:?}"
check=$MWK_SOURCE_DIR/tools/check-firmware.sh
work=$(mktemp -d /tmp/mwk-fwinputs.XXXXXX)
trap 'rm -rf --one-file-system -- "$work"' EXIT
cd "$work"
failures=0
bad() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
lib=usr/local/Kobo/libnickel.so.1.0.0

# tgz NAME [ROOT:MEMBER...]: a gzip-compressed tar of the given members in that order, each ROOT's
# MEMBER stored under its path below ROOT.
tgz() {
    local name=$1 args=()
    shift
    # Each -C is taken from the one before: the folders are given whole.
    for m in "$@"; do args+=(-C "$work/${m%%:*}" "${m#*:}"); done
    bsdtar -czf "$name" "${args[@]}"
}
mkdir -p good/usr/local/Kobo parked/usr/local/Kobo linked/usr/local/Kobo "odd/fw [6.0]" wrong
cp "$MWK_NICKEL" good/$lib
cp "$MWK_NICKEL_PARKED" parked/$lib
ln -s libnickel.so.1.0.0 good/usr/local/Kobo/libnickel.so.1
ln -s libnickel.so.1 linked/$lib
echo "notes" > "odd/fw [6.0]/read me [1].txt"
tgz KoboRoot.tgz good:./usr
bsdtar --format zip -cf kobo-update.zip KoboRoot.tgz
bsdtar --format zip --options zip:compression=store -cf "stored [6.0] update.zip" KoboRoot.tgz
# The parked variant first, the stand-in last (the device ends up with the stand-in), and back.
tgz last-good.tgz parked:$lib good:$lib
tgz last-parked.tgz good:$lib parked:$lib
tgz last-link.tgz good:$lib linked:$lib
bsdtar -czPf slash.tgz -s ',^usr,/usr,' -C good usr
tgz brackets.tgz odd:"fw [6.0]" good:./usr
# A zip whose only KoboRoot.tgz is in a folder, which the updater does not take; one with a broken
# KoboRoot.tgz in a folder besides the right one at the top.
mkdir -p "nested/fw [6.0]" && cp KoboRoot.tgz "nested/fw [6.0]/"
(cd nested && bsdtar --format zip -cf ../nested.zip "fw [6.0]")
head -c 100 KoboRoot.tgz > "nested/fw [6.0]/KoboRoot.tgz"
cp KoboRoot.tgz nested/
(cd nested && bsdtar --format zip -cf ../top-and-nested.zip "fw [6.0]" KoboRoot.tgz)
# Zip64 records, and an end record that sends the reader to them (as one past 4 GiB does).
bsdtar --format zip --options zip:zip64,zip:compression=store -cf zip64.zip KoboRoot.tgz
perl -0777 -pi -e 's/(PK\x05\x06.{6}).{2}(.{4}).{4}/$1\xff\xff$2\xff\xff\xff\xff/s' zip64.zip
bsdtar --format zip --options zip:encryption=zipcrypt --passphrase secret -cf encrypted.zip KoboRoot.tgz
# Another compression method (12, bzip2) written into the stored zip's two headers.
cp "stored [6.0] update.zip" bzip2.zip
perl -0777 -pi -e 's/(PK\x03\x04.{4})\x00\x00/$1\x0c\x00/s; s/(PK\x01\x02.{6})\x00\x00/$1\x0c\x00/s' bzip2.zip
mkdir -p l && ln -s ../KoboRoot.tgz l/KoboRoot.tgz && bsdtar --format zip -cf link.zip -C l KoboRoot.tgz
echo "not a library" > notes.txt
tgz other.tgz .:notes.txt
bsdtar --format zip -cf other.zip notes.txt
head -c $(($(stat -c %s KoboRoot.tgz) / 2)) KoboRoot.tgz > cut.tgz
# Cut inside its loadable segments: what lies past them (the section headers, the symbols for a
# debugger) no loader reads, so a copy cut there still loads.
head -c 65536 "$MWK_NICKEL" > cut.so
printf '\177ELF\001' > header.so
: > empty
# The same library for a machine that is neither the device's nor the stand-in's (RISC-V).
cp "$MWK_NICKEL" riscv.so
printf '\363\000' | dd of=riscv.so bs=1 seek=18 conv=notrunc status=none
qtcore=$(find /usr/lib -name libQt6Core.so.6 -print -quit)
[ -n "$qtcore" ] || { echo "FAIL: no libQt6Core.so.6 to hand the check" >&2; exit 1; }
# A 2 GiB member at the library's path, then the library (the device ends up with it), and the 2
# GiB member alone: neither is ever held. Written sparse; the archives are a few MB.
mkdir -p big/usr/local/Kobo && truncate -s 2G big/$lib
bsdtar --format ustar --options gzip:compression-level=1 -czf big-then-good.tgz -C "$work/big" ./$lib -C "$work/good" ./$lib
bsdtar --format ustar --options gzip:compression-level=1 -czf big.tgz -C big ./$lib
rm -f big/$lib
mkdir -p bigzip && cp big-then-good.tgz bigzip/KoboRoot.tgz && bsdtar --format zip -cf big-update.zip -C bigzip KoboRoot.tgz

"$check" "$MWK_NICKEL" > direct.out || true
"$check" "$MWK_NICKEL_PARKED" > parked.out || true
# The memory the check may take (KiB of address space; a sanitizer's run reserves far more):
# well below the 2 GiB it must not hold.
limit=unlimited
[ -n "${MWK_FWCHECK_MEMORY_KIB:-}" ] && limit=$MWK_FWCHECK_MEMORY_KIB
mkdir -p tmp
# NAME INPUT STATUS TEXT: the check of INPUT ends with STATUS; for status 3 its answer contains
# TEXT; otherwise the answer is that of the library named by TEXT ("good" or "parked"), headed
# with where it was found (the heading's end, after "##", if given).
while IFS='|' read -r name input status text; do
    set +e
    # No file of more than 64 KiB may be written (the answer is a few KiB).
    (ulimit -v "$limit" -f 64; TMPDIR=$work/tmp "$check" "$input") > "$name.out" 2> "$name.err" < /dev/null
    got=$?
    set -e
    [ -z "$(ls -A tmp)" ] || { bad "$name: it wrote $(ls -A tmp) to the temporary folder"; rm -rf --one-file-system tmp/*; }
    [ "$got" = "$status" ] || { bad "$name: status $got, expected $status: $(cat "$name.out" "$name.err")"; continue; }
    if [ "$status" = 3 ]; then
        grep -qF -- "$text" "$name.out" "$name.err" || bad "$name: expected \"$text\", got: $(cat "$name.out" "$name.err")"
        grep -qi 'damaged' "$name.out" && [ "${text#*damaged}" = "$text" ] && bad "$name: told as damaged: $(cat "$name.out")"
    else
        want=${text%%##*} heading=${text#*##}
        [ "$heading" = "$text" ] && heading=
        case "$want" in good) expected=direct.out ;; parked) expected=parked.out ;; esac
        head -n 1 "$name.out" | grep -qF -- "Morwick firmware check of $input$heading" || bad "$name: heading $(head -n1 "$name.out")"
        cmp -s <(tail -n +2 "$name.out") <(tail -n +2 "$expected") || bad "$name: the answer differs from the $want library's"
    fi
done <<ROWS
firmware_zip|kobo-update.zip|0|good##, KoboRoot.tgz, ./$lib
stored_zip_brackets|stored [6.0] update.zip|0|good##, KoboRoot.tgz, ./$lib
koboroot|KoboRoot.tgz|0|good##, ./$lib
zip64|zip64.zip|0|good##, KoboRoot.tgz, ./$lib
last_member_wins|last-good.tgz|0|good##, $lib
last_member_parks|last-parked.tgz|2|parked##, $lib
leading_slash|slash.tgz|0|good##, /$lib
brackets_in_members|brackets.tgz|0|good##, ./$lib
top_koboroot_taken|top-and-nested.zip|0|good##, KoboRoot.tgz, ./$lib
big_then_library|big-then-good.tgz|0|good##, ./$lib
big_in_zip|big-update.zip|0|good##, KoboRoot.tgz, ./$lib
big_at_library|big.tgz|3|a file far bigger than the reading app's library
last_member_link|last-link.tgz|3|only as a link, not as the library itself
zip_link|link.zip|3|KoboRoot.tgz is a link, not the package itself
encrypted_zip|encrypted.zip|3|is encrypted (the zip asks for a password)
other_compression|bzip2.zip|3|compressed with a method the check does not read
nested_only|nested.zip|3|holds no KoboRoot.tgz at its top, only fw [6.0]/KoboRoot.tgz
zip_without|other.zip|3|other.zip holds no KoboRoot.tgz: it is not a firmware update archive
tgz_without|other.tgz|3|does not hold the reading app's library (usr/local/Kobo/libnickel.so.1.0.0)
cut_archive|cut.tgz|3|cut.tgz is damaged or cut short: download it again
cut_library|cut.so|3|cut.so is damaged or cut short: download it again
elf_header_only|header.so|3|header.so is damaged or cut short
not_elf|notes.txt|3|notes.txt is neither a firmware update archive, a KoboRoot.tgz nor a library
empty|empty|3|empty is empty
other_machine|riscv.so|3|riscv.so is made for another kind of processor than the e-reader's
program|/bin/ls|3|/bin/ls is a program, not the reading app's library
other_library|$qtcore|3|is another library (libQt6Core.so.6), not the reading app's
missing_file|absent|3|absent: no such file
ROWS

# Without root and with a package missing: the one command, status 3, and never sudo. The
# machine's package state and user are stood in for by commands first on the PATH.
mkdir -p bin
printf '#!/bin/sh\necho 1000\n' > bin/id
printf '#!/bin/sh\nexit 1\n' > bin/dpkg-query
printf '#!/bin/sh\necho called > "%s/sudo-called"\nexit 1\n' "$work" > bin/sudo
chmod +x bin/*
set +e
(unset MWK_FWCHECK; PATH=$work/bin:$PATH "$check" KoboRoot.tgz) > nonroot.out 2> nonroot.err < /dev/null
got=$?
set -e
[ "$got" = 3 ] || bad "nonroot: status $got, expected 3"
[ ! -e sudo-called ] || bad "nonroot: sudo was called"
grep -qx '  apt-get update && apt-get install --no-install-recommends g++ zlib1g-dev' nonroot.err ||
    bad "nonroot: no command to run: $(cat nonroot.err)"
[ "$failures" = 0 ] || exit 1
echo "inputs: all rows passed"
