# The host's image probe makes Qt's loader instantiate the mod's plug-in, whose start-up then runs
# inside the host: the plug-in is reported loaded, the framework logs its first line, and the
# library left the plug-in directory for the failsafe; the host quits within the failsafe's delay,
# a normal end, which puts it back.
. "$MWK_SOURCE_DIR/tests/e2e/lib.sh"

e2e_device
e2e_run --verbose <<'SCRIPT'
isTolino  # the stand-in library answers through its own import slot
quit 7
SCRIPT
expect_status 7
expect_output "plugin: libmorwick.so class=GPPlugin keys=gp.morwick loaded=1"
expect_output "probe: readable=0"
expect_output "isTolino: 0"
expect_log "(Grapnel) initializing 'Morwick' (version: $MWK_VERSION)"
expect_log "(Grapnel) ... failsafe: info: renaming /usr/local/Kobo/imageformats/libmorwick.so to /usr/local/Kobo/libmorwick.so.failsafe"
expect_log "(Grapnel) ... failsafe: info: renamed /usr/local/Kobo/libmorwick.so.failsafe to /usr/local/Kobo/imageformats/libmorwick.so early: the host ended normally"
expect_file /usr/local/Kobo/imageformats/libmorwick.so
expect_no_file /usr/local/Kobo/libmorwick.so.failsafe

# An empty plug-in directory: nothing of the mod runs, the host works on.
e2e_device ""
e2e_run --device tolino --verbose <<'SCRIPT'
isTolino
SCRIPT
expect_status 0
expect_output "isTolino: 1"
! grep -q '^plugin: ' "$DEVICE/stdout" || fail "expected no plug-in to be reported"
! log_messages | grep -F "(Grapnel)" > /dev/null || fail "expected no framework line without the mod"
