# How the boot-loop guard judges a start that ends normally, whatever way the host ends: a request
# to end (TERM, HUP, INT) that reaches a responsive host is a normal end whatever the host does with
# it (its own handler, ignored, blocked in every thread, a slow shutdown, then a kill), a normal end
# within the failsafe's delay puts the library back at once, a new install starts afresh, exit()
# from another thread while the main thread is frozen counts against, and a copy of the library
# put in the plug-in folder within the failsafe's delay is kept. Each case runs its start three
# times in a row on one device and then a start that must run Morwick; the cases run beside each
# other, each on a device of its own (MWK_GUARD_CASE=NAME runs one).
#
# No case races the machine: a request comes from the host's own event loop once the guard has
# counted the start; a kill that follows a request waits until the count is gone (the request has
# taken the start back), or until the host's own handling has begun, and then one second more; a
# blocked request is unblocked once it is pending for the host again, not once the count is gone;
# a request made after a change of the host's own action waits for the guard's line that it has
# seen the change; a case inside the failsafe's delay holds the delay's end (shims/hold_restore.c)
# until it has acted.
. "$MWK_SOURCE_DIR/tests/startup/startup_lib.sh"

count() {
    printf '%s-%s' "$guard_count" "$1"
}

# The start took its count back: no count left, the library in place and nothing parked.
expect_counted_good() {
    expect_no_guard_count
    expect_file /usr/local/Kobo/imageformats/libmorwick.so
    expect_no_file /usr/local/Kobo/libmorwick.so.failsafe
}

# A start that shows Home and, once the guard counts it, about 6 seconds after Home, runs the
# script lines given (the request to end), from the host's event loop.
responsive_request() {
    # shellcheck disable=SC2086 # options are words or nothing
    e2e_run ${HOST_OPTIONS:-} <<SCRIPT
home
widget row3
${BEFORE_REQUEST:-}
awaitlog $guard_counted_re
wait 3000
$(printf '%s\n' "$@")
SCRIPT
    expect_no_output "awaitlog $guard_counted_re: timed out"
    expect_no_output "awaitlog $changed_re: timed out"
    expect_no_output "awaitlog: no logread"
    expect_no_output "signal gone $(count 1): timed out"
    expect_no_output "gone $(count 1): timed out"
    # Taken back by the request, not by the time that makes a start good (15 s after Home).
    expect_no_line_starting "(Morwick) (Grapnel) ... guard: info: this start counts as good (Home up"
}
changed_re='guard: info: the host changed its action for signal 15'

# Runs START (a function: one start and the checks of its end) three times in a row on a fresh
# device, then a start that must run Morwick.
three_then_good() {
    e2e_device
    for n in 1 2 3; do
        "$1"
        expect_not_parked
    done
    good_start
}

# The host's own TERM handler, installed before the load, ends the host with _exit(0).
start_own_handler_exit() {
    HOST_OPTIONS="--catch TERM:_exit" responsive_request "signal TERM"
    expect_status 0
    expect_output "caught TERM"
    expect_counted_good
}

# A handler installed after the load that resets TERM to the default and raises it again.
start_later_handler_reraise() {
    BEFORE_REQUEST="catch TERM reraise
awaitlog $changed_re" responsive_request "signal TERM"
    expect_status 143
    expect_output "caught TERM"
    expect_counted_good
}

# The host resets TERM to the default after the load.
start_later_default() {
    HOST_OPTIONS="--catch TERM" BEFORE_REQUEST="default TERM
awaitlog $changed_re" responsive_request "signal TERM"
    expect_status 143
    expect_no_output "caught TERM"
    expect_counted_good
}

# TERM ignored, as the host inherited it, then the system's kill a second later.
start_ignored_then_kill() {
    responsive_request "signal KILL 1000 gone $(count 1)" "signal TERM" "wait 30000"
    expect_status 137
    expect_counted_good
}

# TERM blocked in every thread of the host, then the system's kill a second later.
start_blocked_then_kill() {
    HOST_OPTIONS="--block TERM" responsive_request "signal KILL 1000 gone $(count 1)" "signal TERM" "wait 30000"
    expect_status 137
    expect_counted_good
}

# TERM blocked in every thread of the host stays blocked, pending for the host, and reaches the
# host once it unblocks it. The guard's thread takes it first and hands it back once it has removed
# the count and forced its folder to the storage: the host unblocks it once it is pending again.
start_blocked_then_unblocked() {
    HOST_OPTIONS="--block TERM" responsive_request "signal TERM" "gone $(count 1)" "awaitpending TERM" \
        "echo still running" "unblock TERM"
    expect_no_output "awaitpending TERM: timed out"
    expect_status 143
    expect_output "still running"
    expect_counted_good
}

# The host's own clean shutdown takes longer than the system waits: 10 seconds, the system's kill
# comes 1 second after the host has begun it. The guard's handler forces the count's removal to the
# storage before the host's handler runs, so the kill's second starts when the host's event loop
# has read the request; both times run in that event loop, and the kill's second ends first,
# whatever the machine's speed.
start_slow_shutdown_kill() {
    HOST_OPTIONS="--catch TERM:slow=10000" responsive_request "signal TERM" "awaitcaught TERM" "wait 1000" \
        "signal KILL"
    expect_no_output "awaitcaught TERM: timed out"
    expect_status 137
    expect_output "caught TERM"
    expect_counted_good
}

case_own_handler_exit() { three_then_good start_own_handler_exit; }
case_later_handler_reraise() { three_then_good start_later_handler_reraise; }
case_later_default() { three_then_good start_later_default; }
case_ignored_then_kill() {
    trap '' TERM
    three_then_good start_ignored_then_kill
}
case_blocked_then_kill() { three_then_good start_blocked_then_kill; }
case_blocked_then_unblocked() { three_then_good start_blocked_then_unblocked; }
case_slow_shutdown_kill() { three_then_good start_slow_shutdown_kill; }

# What the host ignores stays ignored, in the host and in a child it forks (the guard's handler in
# front of it must not reach the child's exec).
case_ignored_stays() {
    e2e_device
    trap '' TERM
    BEFORE_REQUEST="ignore INT
awaitlog guard: info: the host changed its action for signal 2" responsive_request "signal TERM" "signal INT" \
        "fork TERM" "fork INT" "echo still running"
    trap - TERM
    expect_no_output "awaitlog guard: info: the host changed its action for signal 2: timed out"
    expect_status 0
    expect_output "still running"
    expect_output "fork: child: TERM ignored"
    expect_output "fork: child: INT ignored"
    expect_counted_good
}

# A host that goes on after a request (ignored) is counted again once it has run on for the
# guard's grace; killed then, the start counts against, and two such starts park the library. Home
# is not shown: its 15 seconds would make the start good before the grace is over.
case_runs_on() {
    e2e_device
    local n
    for n in 1 2; do
        e2e_run <<SCRIPT
ignore TERM
awaitlog $changed_re
awaitlog $guard_counted_re
signal TERM
awaitlog guard: info: the host ran on for
await $(count "$n")
kill
SCRIPT
        expect_status 137
        expect_no_output "awaitlog $changed_re: timed out"
        expect_no_output "awaitlog guard: info: the host ran on for: timed out"
        expect_no_output "await $(count "$n"): timed out"
        expect_line "(Morwick) (Grapnel) ... guard: info: a request to end (signal 15) reached the host while it responded; this start counts as good unless the host runs on for 15 seconds"
        expect_line "(Morwick) (Grapnel) ... guard: info: the host ran on for 15 seconds after the request to end; counting this start again"
        expect_file "$(count "$n")"
    done
    e2e_run <<<'isTolino'
    expect_mod_log "Morwick parked itself"
    expect_no_file /usr/local/Kobo/imageformats/libmorwick.so
}

# Inside the failsafe's delay (its end held), the host ends normally by END: the library is back
# before the process ends.
start_in_window() {
    E2E_PRELOAD=$MWK_HOLD_RESTORE e2e_run <<SCRIPT
home
await /usr/local/Kobo/restore-held
$1
SCRIPT
    expect_no_output "await /usr/local/Kobo/restore-held: timed out"
    rm -f -- "$KOBO/restore-held"
    expect_counted_good
}
start_request_in_window() {
    start_in_window "signal TERM"
    expect_status 143
}
start_quit_in_window() {
    start_in_window quit
    expect_status 0
    expect_line "(Morwick) (Grapnel) ... failsafe: info: renamed /usr/local/Kobo/libmorwick.so.failsafe to /usr/local/Kobo/imageformats/libmorwick.so early: the host ended normally"
}
# exit() from another thread, the main thread responsive until it idles half a second before (out
# of Qt, which the exit handlers then take down under it: how the process ends after the guard's
# handler is not the point).
start_exit_in_window() {
    start_in_window "exitlater 500
freeze"
    expect_line "(Morwick) (Grapnel) ... failsafe: info: renamed /usr/local/Kobo/libmorwick.so.failsafe to /usr/local/Kobo/imageformats/libmorwick.so early: the host ended normally"
}
case_request_in_window() { three_then_good start_request_in_window; }
case_quit_in_window() { three_then_good start_quit_in_window; }
case_exit_in_window() { three_then_good start_exit_in_window; }

# Killed 5 s after Home, the package installed again (the library not parked), killed 5 s after
# Home: the new install starts afresh, and the next start runs Morwick.
case_new_install() {
    e2e_device
    home_then 5000 kill
    expect_status 137
    expect_file "$(count 1)"
    reinstall
    home_then 5000 kill
    expect_status 137
    expect_no_file "$(count 2)"
    expect_line "(Morwick) (Grapnel) ... guard: info: removed $(count 1): it counted another copy of the library"
    expect_count "$(count 1)" h
    good_start
    expect_line "(Morwick) (Grapnel) ... guard: info: the last start ended before it counted as good"
}

# The main thread frozen 2 s after Home, exit(0) from another thread 15 s after the count exists:
# the host was not responding, and two such starts park the library.
case_frozen_exit() {
    e2e_device
    local n
    for n in 1 2; do
        e2e_run <<SCRIPT
home
wait 2000
exitlater 15000 $(count "$n")
freeze
SCRIPT
        # exit() runs the host's exit handlers under its frozen main thread: how the process ends
        # after the guard's handler is not the point.
        expect_no_output "exitlater $(count "$n"): timed out"
        expect_line "(Morwick) (Grapnel) ... guard: info: the host ended through exit() from another thread while its main thread had not responded for 10 seconds; this start counts against it"
        expect_file "$(count "$n")"
    done
    e2e_run <<<'isTolino'
    expect_mod_log "Morwick parked itself"
    expect_no_file /usr/local/Kobo/imageformats/libmorwick.so
}

# A copy of the library put in the plug-in folder while the failsafe holds the old one aside: the
# restore keeps the new one and removes the parked copy.
case_copy_while_parked() {
    e2e_device
    cp "$MWK_MOD" "$KOBO/new-libmorwick.so"
    printf 'new build' >> "$KOBO/new-libmorwick.so"
    E2E_PRELOAD=$MWK_HOLD_RESTORE e2e_run <<'SCRIPT'
home
await /usr/local/Kobo/restore-held
copy /usr/local/Kobo/new-libmorwick.so /usr/local/Kobo/imageformats/libmorwick.so
remove /usr/local/Kobo/restore-held
awaitlog failsafe: info: .* is a new copy of the library
quit
SCRIPT
    expect_status 0
    expect_no_output "awaitlog failsafe: info: .* is a new copy of the library: timed out"
    expect_line "(Morwick) (Grapnel) ... failsafe: info: /usr/local/Kobo/imageformats/libmorwick.so is a new copy of the library, put there while it was parked; kept it and removed /usr/local/Kobo/libmorwick.so.failsafe"
    cmp -s "$KOBO/new-libmorwick.so" "$KOBO/imageformats/libmorwick.so" || fail "expected the new copy kept"
    expect_no_file /usr/local/Kobo/libmorwick.so.failsafe
    expect_no_guard_count
    good_start
}

cases=(own_handler_exit later_handler_reraise later_default ignored_then_kill blocked_then_kill
       blocked_then_unblocked slow_shutdown_kill ignored_stays runs_on request_in_window quit_in_window
       exit_in_window new_install frozen_exit copy_while_parked)

if [ -n "${MWK_GUARD_CASE:-}" ]; then
    declare -F "case_$MWK_GUARD_CASE" > /dev/null || fail "unknown case $MWK_GUARD_CASE"
    "case_$MWK_GUARD_CASE"
    exit 0
fi

# Each case in a shell of its own; a job in the background of a script has SIGINT ignored, which
# its host would inherit: each shell starts with the default action.
self=${BASH_SOURCE[0]}
for name in "${cases[@]}"; do
    eval "beside_$name() { env --default-signal=INT MWK_GUARD_CASE=$name bash \"\$self\"; }"
done
# shellcheck disable=SC2046 # the case functions' names
run_beside $(printf 'beside_%s ' "${cases[@]}")
