# Start-ups that leave the library parked: the next start of the host runs without it.
. "$MWK_SOURCE_DIR/tests/startup/startup_lib.sh"

# The next start on the same device: the mod's file is no longer in the plug-in directory.
expect_next_start_without() {
    e2e_run <<'SCRIPT'
isTolino
SCRIPT
    expect_status 0
    expect_output "isTolino: 0"
    expect_no_line_starting "($1)"
}

# The required row names a function that the host library does not have.
e2e_device "$MWK_TESTMODS/libmwkmissing.so"
e2e_run <<'SCRIPT'
isTolino
SCRIPT
expect_status 0
expect_output "isTolino: 0"
expect_line "(MwkMissing) (Grapnel) info: gp_hook: setting hook on ('libnickel.so.1.0.0', '_ZN12HomePageView14notInThisHostEv') to (self, '_tm_not_in_host_hook') (desc: required)"
expect_before "(MwkMissing) (Grapnel) ... fatal: could not hook symbol" "(MwkMissing) (Grapnel) fatal error"
expect_before "(MwkMissing) (Grapnel) fatal error" "(MwkMissing) (Grapnel) compatibility failure: leaving plugin parked"
expect_before "(MwkMissing) (Grapnel) compatibility failure: leaving plugin parked" "(MwkMissing) (Grapnel) done init"
expect_no_line_starting "(MwkMissing) (Grapnel) info: gp_hook: setting hook on ('libnickel.so.1.0.0', '_ZNK6Device8isTolinoEv')"
expect_no_line_starting "(MwkMissing) (Grapnel) ... info: redirected"
expect_no_line "(MwkMissing) (Grapnel) info: restoring hooks"
expect_no_line "(MwkMissing) (Grapnel) calling next init"
expect_no_file /usr/local/Kobo/imageformats/libmwkmissing.so
cmp -s "$MWK_TESTMODS/libmwkmissing.so" "$KOBO/libmwkmissing.so.failsafe" || fail "expected the library parked"
expect_dump MwkMissing
expect_next_start_without MwkMissing

# The init callback fails after all rows were installed: they are restored from the last back.
e2e_device "$MWK_TESTMODS/libmwkfailinit.so"
e2e_run <<'SCRIPT'
isTolino
SCRIPT
expect_status 0
[ "$(lines_after "(MwkFailInit) (Grapnel) ... info: redirected (" | grep -c .)" = 3 ] || fail "expected three redirected rows"
expect_before "(MwkFailInit) init: failing on purpose" "(MwkFailInit) (Grapnel) ... error: init returned error"
expect_before "(MwkFailInit) (Grapnel) ... error: init returned error" "(MwkFailInit) (Grapnel) info: restoring hooks"
restored=$(lines_after "(MwkFailInit) (Grapnel) info: restoring hook on ('libnickel.so.1.0.0', '" | cut -d"'" -f1 | tr '\n' ' ')
[ "$restored" = "_ZN16DiscoverNavMixin10goShoppingEv _ZN12HomePageView17configureTopRightE15HomePageWidgets _ZNK6Device8isTolinoEv " ] ||
    fail "expected the rows restored from row 3 to row 1, got: $restored"
expect_no_line_starting "(MwkFailInit) (Grapnel) ... warning"
expect_before "(MwkFailInit) (Grapnel) info: restoring hooks" "(MwkFailInit) (Grapnel) fatal error"
expect_line "(MwkFailInit) (Grapnel) compatibility failure: leaving plugin parked"
# The host's own function answers again, the replacement no longer runs.
expect_output "isTolino: 0"
expect_no_line_starting "(MwkFailInit) isTolino replacement ran"
expect_no_line "(MwkFailInit) (Grapnel) destroying failsafe after 1s"
expect_no_file /usr/local/Kobo/imageformats/libmwkfailinit.so
expect_file /usr/local/Kobo/libmwkfailinit.so.failsafe
expect_dump MwkFailInit
expect_next_start_without MwkFailInit

# A symbol table, and optional rows skipped at each step between two installed rows; the init
# callback then fails: the walk back covers the skipped rows too, each with its warning.
e2e_device "$MWK_TESTMODS/libmwktables.so"
e2e_run <<'SCRIPT'
isTolino
SCRIPT
expect_status 0
expect_before "(MwkTables) (Grapnel) resolving symbols" "(MwkTables) (Grapnel) applying hooks"
lines_after "(MwkTables) (Grapnel) info: gp_dlsym: loading symbol '_ZNK6Device8isTolinoEv' from RTLD_DEFAULT to 0x" |
    grep -qE '^[0-9a-f]+ \(desc: the host'"'"'s isTolino\)$' || fail "expected the required symbol's line"
lines_after "(MwkTables) (Grapnel) info: gp_dlsym: loading symbol '_tm_defined_nowhere' from RTLD_DEFAULT to 0x" |
    grep -qE '^[0-9a-f]+ \(optional\)$' || fail "expected the optional symbol's line"
lines_after "(MwkTables) (Grapnel) ... info: could not load symbol: " |
    grep -qE '_tm_defined_nowhere, is optional so ignoring$' || fail "expected the missing optional symbol skipped"
expect_line "(MwkTables) init: isTolino set, defined nowhere null"
lines_after "(MwkTables) (Grapnel) ... info: could not load lib: " |
    grep -qE '^libtm_no_such_library\.so: .*, is optional so ignoring$' || fail "expected the missing library skipped"
lines_after "(MwkTables) (Grapnel) ... info: could not load new symbol: " |
    grep -qE '_tm_not_exported_hook, is optional so ignoring$' || fail "expected the missing replacement skipped"
[ "$(lines_after "(MwkTables) (Grapnel) ... info: redirected (" | grep -c .)" = 2 ] || fail "expected two redirected rows"
restored=$(lines_after "(MwkTables) (Grapnel) info: restoring hook on ('" | cut -d"'" -f5 | tr '\n' ' ')
[ "$restored" = "_tm_goshopping_hook _tm_not_exported_hook _tm_configuretopright_hook _tm_istolino_hook " ] ||
    fail "expected the rows restored from row 4 to row 1, got: $restored"
[ "$(lines_after "(MwkTables) (Grapnel) ... warning: failed to restore hook: original should have been set, but it was null" | grep -c '^$')" = 2 ] ||
    fail "expected a warning for each skipped row"
expect_before "(MwkTables) (Grapnel) info: restoring hooks" "(MwkTables) (Grapnel) fatal error"
expect_output "isTolino: 0"
expect_no_line_starting "(MwkTables) isTolino replacement ran"
expect_file /usr/local/Kobo/libmwktables.so.failsafe
expect_dump MwkTables
expect_next_start_without MwkTables

# The host is killed within the failsafe delay after a successful start-up: parked, without a dump
# and without a count of the boot-loop guard's. The kill comes from the restore thread itself, at
# the end of the delay, just before it would move the library back (shims/kill_at_restore.c): the
# case does not depend on how fast the machine reaches a script's kill.
e2e_device
E2E_PRELOAD=$MWK_KILL_AT_RESTORE e2e_run <<'SCRIPT'
home
await /usr/local/Kobo/imageformats/libmorwick.so
SCRIPT
expect_status 137
expect_line "(Morwick) (Grapnel) destroying failsafe after 3s"
expect_line "(Morwick) (Grapnel) done init"
expect_line "(Morwick) (Grapnel) ... failsafe: info: restoring after 3 seconds"
expect_no_output "await /usr/local/Kobo/imageformats/libmorwick.so: timed out"
expect_no_file /usr/local/Kobo/imageformats/libmorwick.so
cmp -s "$MWK_MOD" "$KOBO/libmorwick.so.failsafe" || fail "expected the library parked"
expect_no_file /usr/local/Kobo/libmorwick.so.unconfirmed-1
expect_no_dump
expect_next_start_without Morwick
