# The firmware check on what a user may hand it: the library inside a firmware update archive
# and inside a KoboRoot.tgz is found and read like the file itself; inputs that cannot be read end
# with status 3, one clear message and no report.
set -euo pipefail
: "${MWK_NICKEL:?the stand-in library}" "${MWK_SOURCE_DIR:?}"
check=$MWK_SOURCE_DIR/tools/check-firmware.sh
work=$(mktemp -d /tmp/mwk-fwinputs.XXXXXX)
trap 'rm -rf --one-file-system -- "$work"' EXIT
cd "$work"
failures=0
bad() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

mkdir -p root/usr/local/Kobo
cp "$MWK_NICKEL" root/usr/local/Kobo/libnickel.so.1.0.0
ln -s libnickel.so.1.0.0 root/usr/local/Kobo/libnickel.so.1
bsdtar -czf KoboRoot.tgz -C root ./usr
bsdtar --format zip -cf kobo-update.zip KoboRoot.tgz
echo "not a library" > notes.txt
bsdtar -czf other.tgz notes.txt
bsdtar --format zip -cf other.zip notes.txt
head -c $(($(stat -c %s KoboRoot.tgz) / 2)) KoboRoot.tgz > cut.tgz
head -c $(($(stat -c %s "$MWK_NICKEL") / 2)) "$MWK_NICKEL" > cut.so
printf '\177ELF\001' > header.so
: > empty
# The same library for a machine that is neither the device's nor the stand-in's (RISC-V).
cp "$MWK_NICKEL" riscv.so
printf '\363\000' | dd of=riscv.so bs=1 seek=18 conv=notrunc status=none

"$check" "$MWK_NICKEL" > direct.out || true
# NAME INPUT STATUS TEXT: the check of INPUT ends with STATUS; for status 3 its one line of
# standard error contains TEXT and nothing is printed on standard output, otherwise the report is
# that of the library itself, headed with where it was found (TEXT).
while read -r name input status text; do
    set +e
    "$check" "$input" > "$name.out" 2> "$name.err"
    got=$?
    set -e
    [ "$got" = "$status" ] || { bad "$name: status $got, expected $status"; cat "$name.err" >&2; continue; }
    if [ "$status" = 3 ]; then
        [ ! -s "$name.out" ] || bad "$name: a report on standard output"
        [ "$(wc -l < "$name.err")" = 1 ] && grep -qF -- "$text" "$name.err" ||
            bad "$name: expected one line with \"$text\", got: $(cat "$name.err")"
    else
        grep -qxF -- "Morwick firmware check of $input, $text" "$name.out" || bad "$name: heading $(head -n1 "$name.out")"
        cmp -s <(tail -n +2 "$name.out") <(tail -n +2 direct.out) || bad "$name: the report differs from the library's"
    fi
done <<'ROWS'
firmware_zip    kobo-update.zip 0 KoboRoot.tgz, ./usr/local/Kobo/libnickel.so.1.0.0
koboroot        KoboRoot.tgz    0 ./usr/local/Kobo/libnickel.so.1.0.0
zip_without     other.zip       3 no KoboRoot.tgz inside
tgz_without     other.tgz       3 no usr/local/Kobo/libnickel.so.1.0.0 inside
cut_archive     cut.tgz         3 damaged or not an archive
cut_library     cut.so          3 truncated: the file has
elf_header_only header.so       3 ends inside its ELF header
not_elf         notes.txt       3 neither a firmware archive (a zip or KoboRoot.tgz) nor a library (ELF)
empty           empty           3 neither a firmware archive
other_machine   riscv.so        3 an ELF file for another machine (RISC-V)
missing_file    absent          3 absent: no such file
ROWS
[ "$failures" = 0 ] || exit 1
echo "inputs: all rows passed"
