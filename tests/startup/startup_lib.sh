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
guard_parked_line="startup: the last 2 starts ended before Home had been up and responding for 15 seconds; Morwick parked itself; install the package again to retry"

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

# The count at the device path PATH holds the letters TEXT and then names the library file it
# counted: "DEVICE:INODE SIZE CTIME".
expect_count() {
    local path
    path=$(device_path "$1")
    [ "$(head -n1 "$path")" = "$2" ] || fail "expected the count $1 to hold $2: $(cat "$path")"
    sed -n 2p "$path" | grep -Eqx '[0-9]+:[0-9]+ [0-9]+ [0-9]+\.[0-9]{9}' ||
        fail "expected the count $1 to name the library: $(cat "$path")"
}

# No count of the guard's is left on the device.
expect_no_guard_count() {
    expect_no_file "$guard_count-1"
    expect_no_file "$guard_count-2"
}

# The last run started Morwick normally and was not parked by the guard.
expect_not_parked() {
    ! log_lines | grep -F 'parked itself' > /dev/null || fail "expected no parking line"
    expect_line "(Morwick) (Grapnel) applying hooks"
    expect_no_output "await /usr/local/Kobo/imageformats/libmorwick.so: timed out"
    expect_file /usr/local/Kobo/imageformats/libmorwick.so
}

# The guard's line once the failsafe's restore has written the count, or found that it cannot: the
# start's count is settled, and an end (a kill, exit()) is judged from it. The count file itself
# comes before the start is marked counted (and a quit could take the start back before that).
guard_counted_re='guard: (info: counting this start|warning: could not write .*; this start is not counted)'

# A start that shows Home, lets MS milliseconds pass and, once the library is back and the guard
# has counted the start, ends with END (kill or quit).
home_then() {
    e2e_run < <(printf 'home\nwidget row3\nwait %s\nawait /usr/local/Kobo/imageformats/libmorwick.so\nawaitlog %s\n%s\n' \
                       "$1" "$guard_counted_re" "$2")
    expect_no_output "await /usr/local/Kobo/imageformats/libmorwick.so: timed out"
    expect_no_output "awaitlog $guard_counted_re: timed out"
}

# A normal start that quits once the library is back and the start is counted.
good_start() {
    home_then 0 quit
    expect_status 0
    expect_footer hidden
    expect_not_parked
}

# Runs the functions CASE... beside each other, each in a subshell with devices of its own (a
# start mostly waits), and fails when any of them failed, showing what that one printed.
run_beside() {
    local out c i failed=() pids=() cases=("$@")
    out=$(mktemp -d /tmp/mwk-cases.XXXXXX)
    for c in "${cases[@]}"; do
        (e2e_devices=(); trap e2e_cleanup EXIT; "$c") > "$out/$c" 2>&1 &
        pids+=($!)
    done
    for i in "${!pids[@]}"; do
        wait "${pids[$i]}" || failed+=("${cases[$i]}")
    done
    for c in "${failed[@]}"; do
        echo "=== $c:" >&2
        cat "$out/$c" >&2
    done
    rm -rf -- "$out"
    [ ${#failed[@]} -eq 0 ] || { echo "FAIL: ${failed[*]}" >&2; exit 1; }
}

# A start killed while the failsafe holds the library parked (at the very end of its delay): the
# library stays parked, with no count of the guard's beside it.
failsafe_kill() {
    E2E_PRELOAD=$MWK_KILL_AT_RESTORE e2e_run <<'SCRIPT'
home
await /usr/local/Kobo/imageformats/libmorwick.so
SCRIPT
    expect_status 137
    expect_no_file /usr/local/Kobo/imageformats/libmorwick.so
    expect_file /usr/local/Kobo/libmorwick.so.failsafe
    expect_no_guard_count
}

# A start that the guard counts, killed once its count's first line holds TEXT (its letters: "h" for a start
# that had shown Home, "-" for one that had not). With "home" as the first argument, Home is shown
# before the failsafe's restore; with "late", after it; with "none", never.
counted_kill() {
    local n=$(($(printf '%s' "$2" | wc -c)))
    case "$1" in
        home) e2e_run < <(printf 'home\nawait /usr/local/Kobo/imageformats/libmorwick.so\nawait %s %s\nkill\n' "$guard_count-$n" "$2") ;;
        late) e2e_run < <(printf 'await /usr/local/Kobo/imageformats/libmorwick.so\nhome\nawait %s %s\nkill\n' "$guard_count-$n" "$2") ;;
        none) e2e_run < <(printf 'await /usr/local/Kobo/imageformats/libmorwick.so\nawait %s %s\nkill\n' "$guard_count-$n" "$2") ;;
        *) fail "counted_kill home|late|none TEXT" ;;
    esac
    expect_status 137
    expect_no_output "await /usr/local/Kobo/imageformats/libmorwick.so: timed out"
    expect_no_output "await $guard_count-$n: timed out"
    expect_file "$guard_count-$n"
}

# The last run parked Morwick with the guard's line "startup: TEXT; Morwick parked itself; ...",
# once in the system log, once in morwick.log (where it carries the source location), and in the
# log dump; and no other parking line in either.
expect_parking_line() {
    local line="startup: $1; Morwick parked itself; install the package again to retry" mod_log
    mod_log="$STORAGE/.adds/morwick/morwick.log"
    [ "$(lines_after "(Morwick) $line (" | grep -c .)" = 1 ] || fail "expected in the system log once: $line"
    [ "$(log_lines | grep -c 'parked itself')" = 1 ] || fail "expected one parking line in the system log"
    [ "$(grep -cF -- ": $line (" "$mod_log")" = 1 ] || fail "expected in morwick.log once: $line"
    [ "$(grep -c 'parked itself' "$mod_log")" = 1 ] || fail "expected one parking line in morwick.log"
    grep -qF -- "$line" "$(dump_files Morwick)" || fail "the log dump lacks the parking line"
}
