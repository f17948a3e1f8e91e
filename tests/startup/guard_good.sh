# Starts that the boot-loop guard must never park the library for, and a start that cannot write
# the guard's count.
. "$MWK_SOURCE_DIR/tests/startup/startup_lib.sh"

# Home up for 16 seconds, its main thread responsive: each start counts as good, none counts against.
# The kill waits for the guard's line (the main thread's next timer after the 15 seconds is the
# proof the guard waits for; the line comes after the count has gone and the folder is forced), so
# that it cannot come between the two.
e2e_device
for n in 1 2; do
    e2e_run <<SCRIPT
home
widget row3
wait 16000
await /usr/local/Kobo/imageformats/libmorwick.so
awaitlog guard: info: this start counts as good
kill
SCRIPT
    expect_status 137
    expect_no_output "awaitlog guard: info: this start counts as good: timed out"
    expect_line "(Morwick) (Grapnel) ... guard: info: counting this start until it counts as good ($guard_count-1)"
    expect_line "(Morwick) (Grapnel) ... guard: info: this start counts as good (Home up for 15 seconds)"
    expect_no_guard_count
done
good_start

# Kills within the failsafe's delay are the failsafe's (parked, installed again), not the guard's:
# two of them, a good start and another one never make the guard park.
e2e_device
failsafe_kill
reinstall
failsafe_kill
reinstall
good_start
expect_line "(Morwick) (Grapnel) ... guard: info: this start counts as good (the host ended normally)"
failsafe_kill
reinstall
good_start
expect_no_guard_count

# Starts that quit 4 seconds after Home, past the failsafe's restore (and once it has counted the
# start), many in a row on one storage (as the demo's do): each counts as good when the host ends.
e2e_device
for n in 1 2 3 4; do
    home_then 4000 quit
    expect_status 0
    expect_footer hidden
    expect_not_parked
    expect_line "(Morwick) (Grapnel) ... guard: info: counting this start until it counts as good ($guard_count-1)"
    expect_line "(Morwick) (Grapnel) ... guard: info: this start counts as good (the host ended normally)"
    expect_no_guard_count
done

# The count cannot be written (no free inode left where the failsafe name lies; the renames of the
# failsafe need none): one line says so and the start goes on normally. The host quits once the
# line is there (before it, the quit could settle the start first, and nothing would be written).
# The folder is a small file system inside the sandbox only, filled with the device's files.
e2e_device
printf 'home\nwidget row3\nawait /usr/local/Kobo/imageformats/libmorwick.so\nawaitlog %s\nquit\n' \
    "$guard_counted_re" > "$DEVICE/script"
set +e
# shellcheck disable=SC2086 # the emulator is a word or nothing
"$MWK_SANDBOX" --storage "$STORAGE" --kobo "$KOBO" --syslog "$DEVICE/syslog" -- \
    bash -c '. "$MWK_SOURCE_DIR/tests/support/sandbox.sh" && mwk_require_sandbox &&
             mount -t tmpfs -o nr_inodes=4,mode=0755 tmpfs /usr/local/Kobo &&
             cp "$0/libnickel.so.1.0.0" /usr/local/Kobo/ && mkdir /usr/local/Kobo/imageformats &&
             cp "$0/imageformats/libmorwick.so" /usr/local/Kobo/imageformats/ && exec "$@"' "$KOBO" \
    $MWK_EMULATOR "$MWK_HOST" "$DEVICE/script" > "$DEVICE/stdout" 2> "$DEVICE/stderr"
HOST_STATUS=$?
set -e
expect_status 0
expect_footer hidden
expect_line "(Morwick) (Grapnel) ... guard: warning: could not write $guard_count-1: No space left on device; this start is not counted"
expect_no_line_starting "(Morwick) (Grapnel) ... guard: info: this start counts as good"
expect_no_output "await /usr/local/Kobo/imageformats/libmorwick.so: timed out"
expect_no_output "awaitlog $guard_counted_re: timed out"
expect_line "(Morwick) (Grapnel) done init"
