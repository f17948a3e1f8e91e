# How the boot-loop guard judges the end of a start: by a signal (a request to end, or a kill), with
# the host's main thread frozen or responsive, with the host's own handler for the request, and
# with a child that the host forks. The cases wait out the guard's real times, each on a device of
# its own: they run beside each other (MWK_GUARD_CASE=NAME runs one).
#
# No case races the machine: a signal that must come after a moment waits for the guard's count
# file (the failsafe's restore has counted the start) and then a time that is only a lower bound
# (a frozen main thread stays frozen; the moment that makes a start good has passed by then); a
# request to a responsive host comes from its own event loop, once the guard has said that the
# start is counted (its count file comes a moment before the start is marked counted); a kill
# after a start counts as good waits for the guard's line.
. "$MWK_SOURCE_DIR/tests/startup/startup_lib.sh"

# The count of start N of a row (1 or 2).
count() {
    printf '%s-%s' "$guard_count" "$1"
}

# The start ended without taking its count back: the count is there and nothing said otherwise.
expect_counted_against() {
    expect_file "$(count "$1")"
    expect_no_line_starting "(Morwick) (Grapnel) ... guard: info: this start counts as good"
    expect_file /usr/local/Kobo/imageformats/libmorwick.so
}

# The start took its count back: no count left, the library in place.
expect_counted_good() {
    expect_no_guard_count
    expect_file /usr/local/Kobo/imageformats/libmorwick.so
}

# The start after two that counted against: parked before any hook, Home the host's own.
expect_parks() {
    e2e_run <<'SCRIPT'
home
widget row3
SCRIPT
    expect_status 0
    expect_footer shown
    expect_no_line "(Morwick) (Grapnel) loading libraries"
    expect_mod_log "Morwick parked itself"
    expect_no_file /usr/local/Kobo/imageformats/libmorwick.so
    expect_file /usr/local/Kobo/libmorwick.so.failsafe
    expect_no_guard_count
}

# Home, its main thread frozen 2 seconds later, then SIGNAL: 18 seconds after the count exists,
# well past the 15 seconds after Home.
frozen_at_home() {
    local signal=$1 n=$2
    shift 2
    e2e_run "$@" <<SCRIPT
home
wait 2000
signal $signal 18000 $(count "$n")
${FROZEN_EXTRA:-}
freeze
SCRIPT
}

# Home, then a request to end SIGNAL from the host's event loop 5 seconds after the start is counted
# (about 8 seconds after Home), the main thread responsive all along.
responsive_end() {
    local signal=$1
    shift
    e2e_run "$@" <<SCRIPT
home
widget row3
${RESPONSIVE_EXTRA:-}
awaitlog $guard_counted_re
wait 5000
signal $signal
SCRIPT
    expect_no_output "awaitlog $guard_counted_re: timed out"
}

case_freeze_home() {
    # A hang at Home that is switched off (killed) later: each start counts against.
    for n in 1 2; do
        frozen_at_home KILL "$n"
        expect_status 137
        expect_no_output "signal $(count "$n"): timed out"
        expect_counted_against "$n"
    done
    expect_parks
}

case_freeze_load() {
    # The main thread frozen half a second after the load, before the failsafe's restore, killed
    # 19.5 seconds after the count exists.
    for n in 1 2; do
        e2e_run <<SCRIPT
home
wait 500
signal KILL 19500 $(count "$n")
freeze
SCRIPT
        expect_status 137
        expect_no_output "signal $(count "$n"): timed out"
        expect_counted_against "$n"
    done
    expect_parks
}

case_term_frozen() {
    # A hang at Home, then a request to end: it counts against, whether the process ends by the
    # signal (no handler of the host's: the default action) or the host's own handler, which the
    # guard's hands the request over to, cannot quit a frozen main thread and the system kills it.
    frozen_at_home TERM 1
    expect_status 143
    expect_counted_against 1
    FROZEN_EXTRA="signal KILL 20000 $(count 2)" frozen_at_home TERM 2 --catch TERM
    expect_status 137
    expect_no_output "caught TERM"
    expect_counted_against 2
    expect_parks
}

case_term_responsive() {
    # Requests to end a responsive host about 8 seconds after Home, many in a row: each is a
    # normal end, and the process ends as it would without the guard.
    for end in TERM:143 HUP:129 INT:130; do
        responsive_end "${end%%:*}"
        expect_status "${end##*:}"
        expect_footer hidden
        expect_counted_good
    done
    # A request that the host ignores ends nothing, with the guard as without it: the host runs to
    # the end of its script.
    trap '' INT
    responsive_end INT
    trap - INT
    expect_status 0
    expect_line "(Morwick) (Grapnel) ... guard: info: this start counts as good (the host ended normally)"
    expect_counted_good
    # The host's own handler, there before the load: the guard's hands the request over to it, and
    # the host quits through exit(), which is a normal end.
    responsive_end TERM --catch TERM
    expect_status 0
    expect_output "caught TERM"
    expect_line "(Morwick) (Grapnel) ... guard: info: this start counts as good (the host ended normally)"
    expect_counted_good
    # The host's own handler, installed after the load, in place of the guard's: the host quits
    # through exit(), which is a normal end.
    RESPONSIVE_EXTRA="catch TERM" responsive_end TERM
    expect_status 0
    expect_output "caught TERM"
    expect_line "(Morwick) (Grapnel) ... guard: info: this start counts as good (the host ended normally)"
    expect_counted_good
    good_start
}

case_nohome_alive() {
    # No Home, the main thread responsive: the start counts as good 2 minutes after the load (the
    # kill waits for the guard's line, which comes after the count has gone, at most a minute
    # after the 2 minutes).
    e2e_run <<SCRIPT
await $(count 1)
wait 118000
awaitlog guard: info: this start counts as good
kill
SCRIPT
    expect_status 137
    expect_no_output "awaitlog guard: info: this start counts as good: timed out"
    expect_line "(Morwick) (Grapnel) ... guard: info: this start counts as good (120 seconds without Home)"
    expect_counted_good
}

case_nohome_frozen() {
    # No Home, the main thread frozen half a second after the load, killed 127 seconds after the
    # count exists, past the 2 minutes: it counts against.
    e2e_run <<SCRIPT
wait 500
signal KILL 127000 $(count 1)
freeze
SCRIPT
    expect_status 137
    expect_no_output "signal $(count 1): timed out"
    expect_counted_against 1
}

case_fork() {
    # A child of the host that ends through exit() leaves the count alone, and then the host dies:
    # the start counts against. The second time the child is forked while the guard's lock is held
    # (shims/hold_guard_lock.c): it still ends at once.
    e2e_run <<SCRIPT
home
await $(count 1)
fork
kill
SCRIPT
    expect_status 137
    expect_output "fork: child exited 0"
    expect_counted_against 1
    E2E_PRELOAD=$MWK_HOLD_GUARD_LOCK e2e_run <<SCRIPT
home
await /usr/local/Kobo/guard-held
fork
remove /usr/local/Kobo/guard-held
await $(count 2)
kill
SCRIPT
    expect_status 137
    expect_no_output "await /usr/local/Kobo/guard-held: timed out"
    expect_output "fork: child exited 0"
    expect_counted_against 2
    expect_parks
}

case_end_while_counting() {
    # The host ends normally while its count is still being written (the storage slow: the restore
    # thread is held inside the count's write, shims/hold_guard_lock.c): the count goes all the
    # same, whether the host quits or (the next case) is asked to end.
    E2E_PRELOAD=$MWK_HOLD_GUARD_LOCK e2e_run <<SCRIPT
home
await /usr/local/Kobo/guard-held
quit
SCRIPT
    expect_status 0
    expect_no_output "await /usr/local/Kobo/guard-held: timed out"
    expect_line "(Morwick) (Grapnel) ... guard: info: this start counts as good (the host ended normally)"
    expect_counted_good
}

case_term_while_counting() {
    E2E_PRELOAD=$MWK_HOLD_GUARD_LOCK e2e_run <<SCRIPT
home
await /usr/local/Kobo/guard-held
signal TERM
SCRIPT
    expect_status 143
    expect_no_output "await /usr/local/Kobo/guard-held: timed out"
    expect_counted_good
}

if [ -n "${MWK_GUARD_CASE:-}" ]; then
    declare -F "case_$MWK_GUARD_CASE" > /dev/null || fail "unknown case $MWK_GUARD_CASE"
    e2e_device
    "case_$MWK_GUARD_CASE"
    exit 0
fi

# Every case beside the others, each in a shell of its own (with its own devices, removed when it
# ends) and its output in a file, shown when it fails. A job in the background of a script has
# SIGINT ignored, which its host would inherit: each shell starts with the default action.
cases=(nohome_alive nohome_frozen freeze_home freeze_load term_frozen term_responsive fork end_while_counting term_while_counting)
outputs=$(mktemp -d /tmp/mwk-guard.XXXXXX)
e2e_devices+=("$outputs")
pids=()
for name in "${cases[@]}"; do
    MWK_GUARD_CASE=$name env --default-signal=INT bash "${BASH_SOURCE[0]}" > "$outputs/$name" 2>&1 &
    pids+=($!)
done
failed=()
for i in "${!cases[@]}"; do
    wait "${pids[$i]}" || failed+=("${cases[$i]}")
done
for name in "${failed[@]}"; do
    echo "=== case $name:" >&2
    cat "$outputs/$name" >&2
done
[ ${#failed[@]} -eq 0 ] || { echo "FAIL: cases ${failed[*]}" >&2; exit 1; }
