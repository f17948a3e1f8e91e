# What lies at the names of the guard's count: only a regular file is a count. Anything else gets
# one line, is removed where that loses nothing (an empty directory, a link) and never parks; the
# start then runs, and is counted as usual where a name is free. Each case on a device of its own,
# beside the others.
. "$MWK_SOURCE_DIR/tests/startup/startup_lib.sh"

# Makes KIND at the device path PATH.
make_kind() {
    local path
    path=$(device_path "$2")
    case "$1" in
        empty-dir) mkdir "$path" ;;
        full-dir) mkdir "$path" && : > "$path/kept" ;;
        link) : > "$KOBO/elsewhere" && ln -s "$KOBO/elsewhere" "$path" ;;
        dangling) ln -s "$KOBO/nowhere" "$path" ;;
        fifo) mkfifo "$path" ;;
        *) fail "make_kind: $1" ;;
    esac
}

# kind | count name | the one line | left afterwards (yes/no)
kinds=(
    "empty-dir|-2|was a directory, not a count; removed it|no"
    "empty-dir|-1|was a directory, not a count; removed it|no"
    "full-dir|-2|is a directory, not a count; left it there: Directory not empty|yes"
    "link|-2|was a link, not a count; removed it|no"
    "link|-1|was a link, not a count; removed it|no"
    "dangling|-2|was a link, not a count; removed it|no"
    "dangling|-1|was a link, not a count; removed it|no"
    "fifo|-2|is a fifo, not a count; left it there|yes"
)

# Case I of the table, over two starts: one killed after Home once it is counted (as usual, "-1"
# being free or freed) and one that quits; neither parks, and the first says what lay there once.
not_a_count() {
    local kind name text left path
    IFS='|' read -r kind name text left <<<"${kinds[$1]}"
    e2e_device
    installed_storage
    make_kind "$kind" "$guard_count$name"
    path=$(device_path "$guard_count$name")
    counted_kill home h
    expect_not_parked
    [ "$(lines_after "(Morwick) (Grapnel) ... guard: warning: $guard_count$name " | grep -c .)" = 1 ] ||
        fail "expected one line on $kind at $name"
    expect_line "(Morwick) (Grapnel) ... guard: warning: $guard_count$name $text"
    if [ "$left" = yes ]; then
        [ -e "$path" ] || [ -L "$path" ] || fail "expected the $kind at $name left there"
    else
        # Gone; at "-1" this start's own count (a regular file) has taken the name since.
        [ ! -L "$path" ] && [ ! -d "$path" ] || fail "expected the $kind at $name removed"
        [ "$name" = -1 ] || [ ! -e "$path" ] || fail "expected nothing at $name"
    fi
    [ "$kind" != link ] || [ -f "$KOBO/elsewhere" ] || fail "expected the link's file kept"
    # Counted: the kill came once the count held this start's letter.
    expect_count "$guard_count-1" h
    home_then 0 quit
    expect_status 0
    expect_not_parked
    expect_no_line_starting "(Morwick) $guard_parked_line"
}

# A regular file is a count whatever it holds: one that is not the guard's letters (an older
# install's empty count, or any other content) counts, and the line then says less.
regular_counts() {
    local content
    for content in "" "notes"; do
        e2e_device
        installed_storage
        printf '%s' "$content" > "$(device_path "$guard_count-2")"
        e2e_run <<<'isTolino'
        expect_status 0
        expect_parking_line "the last 2 starts ended before Home appeared or before it had been up and responding for 15 seconds"
        expect_no_guard_count
        e2e_device
        installed_storage
        printf '%s' "$content" > "$(device_path "$guard_count-1")"
        good_start
        expect_line "(Morwick) (Grapnel) ... guard: info: the last start ended before it counted as good"
        expect_no_guard_count
    done
}

for i in "${!kinds[@]}"; do
    eval "case_$i() { not_a_count $i; }"
done
# shellcheck disable=SC2046 # the case functions' names
run_beside $(for i in "${!kinds[@]}"; do printf 'case_%s ' "$i"; done) regular_counts
