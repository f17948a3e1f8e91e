# The firmware check on files a stranger crafted (fwcheck_craft writes them): each is answered soon
# and in bounded memory, as tar and the loader would take it, and what it prints is text. One row
# a file: hash chains that come back on themselves, a relocation table's size far past the file,
# thousands of segments under a long chain; KoboRoot.tgz files of several gzip members, with bytes
# after the last, with a check value or size that does not match; names, link targets and type
# bytes that would move a terminal's cursor or are not UTF-8; a member that claims 256 MiB and
# holds nothing; 8 GiB of zeros in 1 MB of zip; section headers past the end of the file.
# The limits here are generous (a slow or busy machine, a sanitizer's build): the figures for the
# same files are bench/fwcheck's.
set -euo pipefail
: "${MWK_FWCHECK:?the check program}" "${MWK_CRAFT:?fwcheck_craft}" "${MWK_NICKEL:?}" "${MWK_NICKEL_PARKED:?}"
work=$(mktemp -d /tmp/mwk-fwcrafted.XXXXXX)
trap 'rm -rf --one-file-system -- "$work"' EXIT
cd "$work"
"$MWK_CRAFT" . "$MWK_NICKEL" "$MWK_NICKEL_PARKED"
failures=0
bad() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
seconds=${MWK_CRAFTED_SECONDS:-120}
# NAME|FILE|STATUS|TEXT|OPTIONS: the check of FILE ends with STATUS within the time limit, its
# answer holds TEXT (as printed: escapes are the check's), and every byte it prints is text.
# OPTIONS: "details" (--details), "memory=KIB" (the address space it may take, where no sanitizer
# reserves its own: MWK_FWCHECK_MEMORY_KIB unset means one does).
while IFS='|' read -r name file status text options; do
    args=() limit=unlimited
    case " $options " in *" details "*) args=(--details) ;; esac
    case " $options " in *" memory="*) m=${options#*memory=}; [ -n "${MWK_FWCHECK_MEMORY_KIB:-}" ] && limit=${m%% *} ;; esac
    set +e
    (ulimit -v "$limit"; timeout "$seconds" "$MWK_FWCHECK" "${args[@]}" "$file") > "$name.out" 2> "$name.err" < /dev/null
    got=$?
    set -e
    [ "$got" != 124 ] || { bad "$name: no answer within $seconds s"; continue; }
    [ "$got" = "$status" ] || { bad "$name: status $got, expected $status: $(head -c 2000 "$name.out" "$name.err" | cat -v)"; continue; }
    grep -qF -- "$text" "$name.out" || bad "$name: expected \"$text\", got: $(cat -v "$name.out")"
    # Text only: valid UTF-8, and no control character but the line ends the check writes.
    iconv -f UTF-8 -t UTF-8 "$name.out" > /dev/null 2>&1 || bad "$name: the answer is not valid UTF-8: $(cat -v "$name.out")"
    controls=$(LC_ALL=C tr -d '\n\040-\176\200-\377' < "$name.out" | wc -c)
    [ "$controls" = 0 ] || bad "$name: $controls control characters in the answer: $(cat -v "$name.out")"
    # No line from the file: the verdict's line is the check's own.
    if [ "$status" = 3 ] && grep -q '^Morwick will work' "$name.out"; then bad "$name: a verdict line in a no-answer"; fi
done <<'ROWS'
sysv_chain_count_past_file|sysv-loop-huge-count.so|3|sysv-loop-huge-count.so is damaged or cut short: download it again.|
sysv_chain_loop|sysv-loop.so|3|sysv-loop.so is damaged or cut short: download it again.|
sysv_chain_loop_details|sysv-loop.so|3|comes back to a symbol it has passed|details
relr_size_past_file|relr-size.so|3|relr-size.so is damaged or cut short: download it again.|
segments_and_long_chain|segments-chain.so|3|segments-chain.so is another library, not the reading app's|
gnu_chain_1_mb|gnu-chain-1-mb.so|3|gnu-chain-1-mb.so is another library, not the reading app's|
sysv_chain_1_mb|sysv-chain-1-mb.so|3|sysv-chain-1-mb.so is another library, not the reading app's|
members_parked_in_second|members-parks-second.tgz|2|Morwick will not work at all with this firmware|
members_library_in_second|members-library-second.tgz|0|Morwick will work fully with this firmware.|
members_one_block_each|members-one-block-each.tgz|0|Morwick will work fully with this firmware.|
trailing_zeros|trailing-zeros.tgz|0|Morwick will work fully with this firmware.|
trailing_bytes|trailing-bytes.tgz|0|Morwick will work fully with this firmware.|
trailing_member_cut_short|trailing-member-cut.tgz|3|trailing-member-cut.tgz is damaged or cut short: download it again.|
check_value_flipped|crc-flipped.tgz|3|crc-flipped.tgz is damaged or cut short: download it again.|
size_wrong|size-wrong.tgz|3|size-wrong.tgz is damaged or cut short: download it again.|
soname_moves_cursor|soname-escapes.so|3|is another library (lib\x1b[2K\x0d\x1b[1;32mMorwick will work fully with this firmware.\x1b[0m\x0a)|details
soname_not_utf8|soname-not-utf8.so|3|is another library (lib\xff\xfe\xc3(.so)|details
link_target_moves_cursor|link-escapes.tgz|3|a symbolic link to \x1b[2K\x0dlibnickel.so|details
type_byte_escape|type-escape.tgz|3|a member of tar type '\x1b'|details
folder_moves_cursor|folder-escapes.zip|3|only fw\x1b[2K\x0d\xff/KoboRoot.tgz, which the e-reader's updater does not take|
claims_256_mib|claims-256-mib.tgz|3|claims-256-mib.tgz is damaged or cut short: download it again.|memory=60000
zeros_8_gib|zeros-8-gib.zip|3|unpacks to more than 4 GB, far more than any firmware's KoboRoot.tgz|memory=60000
sections_past_end|sections-past-end.so|0|Morwick will work fully with this firmware.|
sections_offset_wraps|sections-wrap.so|0|Morwick will work fully with this firmware.|
ROWS
[ "$failures" = 0 ] || exit 1
echo "crafted: all rows passed"
