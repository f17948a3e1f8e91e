# The boot-loop guard parks the library: two starts in a row that show Home and are killed 5 seconds
# later, after the failsafe has moved the library back, make the third start park it as a fatal
# start does; installing the package again retries.
. "$MWK_SOURCE_DIR/tests/startup/startup_lib.sh"

e2e_device
for n in 1 2; do
    home_then 5000 kill
    expect_status 137
    expect_no_output "await /usr/local/Kobo/imageformats/libmorwick.so: timed out"
    expect_line "(Morwick) (Grapnel) ... guard: info: counting this start until it counts as good ($guard_count-$n)"
    expect_no_line_starting "(Morwick) (Grapnel) ... guard: info: this start counts as good"
    expect_file /usr/local/Kobo/imageformats/libmorwick.so
    expect_file "$guard_count-$n"
done
expect_no_file "$guard_count-1"
expect_no_dump

# The third start: parked before any hook, the line in both logs and in the dump, no count left.
e2e_run <<'SCRIPT'
home
widget row3
SCRIPT
expect_status 0
expect_footer shown
[ "$(lines_after "(Morwick) $guard_parked_line (" | grep -c .)" = 1 ] || fail "expected the parking line once"
expect_mod_log "$guard_parked_line"
expect_no_line "(Morwick) (Grapnel) loading libraries"
expect_no_line "(Morwick) (Grapnel) calling next init"
expect_before "(Morwick) (Grapnel) checking the last starts" "(Morwick) (Grapnel) done init"
expect_no_file /usr/local/Kobo/imageformats/libmorwick.so
cmp -s "$MWK_MOD" "$KOBO/libmorwick.so.failsafe" || fail "expected the library parked"
expect_no_guard_count
expect_dump Morwick
grep -qF -- "$guard_parked_line" "$(dump_files Morwick)" || fail "the log dump lacks the parking line"

# Still parked: the next start runs without Morwick.
e2e_run <<'SCRIPT'
isTolino
SCRIPT
expect_status 0
expect_no_line_starting "(Morwick)"

# Installed again: a normal start.
reinstall
good_start
expect_line "(Morwick) (Grapnel) ... guard: info: this start counts as good (the host ended normally)"
expect_no_guard_count
