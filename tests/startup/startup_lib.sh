# Helpers of the start-up scenarios, on top of tests/e2e/lib.sh. The test mods are in $MWK_TESTMODS.
. "$MWK_SOURCE_DIR/tests/e2e/lib.sh"

# The system log's messages with their "(Name) " prefix kept, one a line.
log_lines() {
    "$MWK_SOURCE_DIR/tests/support/logmessages" "$DEVICE/syslog"
}

# A system log line is exactly TEXT, name prefix included.
expect_line() {
    log_lines | grep -xF -- "$1" > /dev/null || fail "expected the system log line: $1"
}

expect_no_line() {
    ! log_lines | grep -xF -- "$1" > /dev/null || fail "expected no system log line: $1"
}

# No system log line begins with PREFIX.
expect_no_line_starting() {
    local line
    while IFS= read -r line; do
        case "$line" in "$1"*) fail "expected no system log line beginning with: $1 (found: $line)" ;; esac
    done < <(log_lines)
}

# The first line that is exactly A comes before the first line that is exactly B.
expect_before() {
    local a b
    a=$(log_lines | grep -nxF -- "$1" | head -n1 | cut -d: -f1)
    b=$(log_lines | grep -nxF -- "$2" | head -n1 | cut -d: -f1)
    [ -n "$a" ] && [ -n "$b" ] && [ "$a" -lt "$b" ] || fail "expected \"$1\" before \"$2\""
}

# Prints the lines that begin with PREFIX, with PREFIX removed.
lines_after() {
    local line
    while IFS= read -r line; do
        case "$line" in "$1"*) printf '%s\n' "${line#"$1"}" ;; esac
    done < <(log_lines)
}

# The support folder as a previous start has left it: the three files and the receipt.
installed_storage() {
    mkdir -p "$STORAGE/.adds/morwick"
    cp "$MWK_SOURCE_DIR/res/default" "$MWK_SOURCE_DIR/res/doc" "$MWK_SOURCE_DIR/res/uninstall" \
        "$STORAGE/.adds/morwick/"
    printf '1\n' > "$STORAGE/.adds/.morwick.initialized"
}

# The log dump files at the root of the storage whose name begins with NAME_.
dump_files() {
    find "$STORAGE" -maxdepth 1 -type f -name "$1_*.log" | sort
}

# Exactly one log dump for NAME, named NAME_YYYY-MM-DD_HH-MM-SS.log, holding the start-up's lines.
expect_dump() {
    local files
    files=$(dump_files "$1")
    [ "$(printf '%s\n' "$files" | grep -c .)" = 1 ] || fail "expected one log dump for $1, found: ${files:-none}"
    [[ "${files##*/}" =~ ^$1_[0-9]{4}-[0-9]{2}-[0-9]{2}_[0-9]{2}-[0-9]{2}-[0-9]{2}\.log$ ]] ||
        fail "log dump name ${files##*/}"
    grep -qF -- ": ($1) (Grapnel) initializing '$1'" "$files" || fail "the log dump lacks the start-up lines: $(cat "$files")"
}

expect_no_dump() {
    [ -z "$(find "$STORAGE" -maxdepth 1 -type f -name '*.log')" ] || fail "expected no log dump"
}

# The boot-loop guard's count beside the failsafe name, and the line of a start that it parks.
guard_count=/usr/local/Kobo/libmorwick.so.unconfirmed
guard_parked_line="startup: the last 2 starts ended before Home had been up for 15 seconds; Morwick parked itself; install the package again to retry"

# The last run printed `widget row3` with the footer hidden by Morwick (hidden) or as the host
# built it (shown).
expect_footer() {
    local visible
    case "$1" in hidden) visible=0 ;; shown) visible=1 ;; *) fail "expect_footer hidden|shown" ;; esac
    grep -q "^widget row3: .* visible=$visible " "$DEVICE/stdout" || fail "expected the footer $1"
}

# The package installed again over a parked library: the file back in the plug-in directory.
reinstall() {
    cp "$MWK_MOD" "$KOBO/imageformats/"
}

# No count of the guard's is left on the device.
expect_no_guard_count() {
    expect_no_file "$guard_count-1"
    expect_no_file "$guard_count-2"
}

# The last run started Morwick normally and was not parked by the guard.
expect_not_parked() {
    expect_no_line_starting "(Morwick) $guard_parked_line"
    expect_line "(Morwick) (Grapnel) applying hooks"
    expect_no_output "await /usr/local/Kobo/imageformats/libmorwick.so: timed out"
    expect_file /usr/local/Kobo/imageformats/libmorwick.so
}

# A start that shows Home, lets MS milliseconds pass and, once the library is back, ends with
# END (kill or quit).
home_then() {
    e2e_run < <(printf 'home\nwidget row3\nwait %s\nawait /usr/local/Kobo/imageformats/libmorwick.so\n%s\n' "$1" "$2")
}

# A normal start that quits once the library is back.
good_start() {
    home_then 0 quit
    expect_status 0
    expect_footer hidden
    expect_not_parked
}
