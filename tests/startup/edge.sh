# A mod without name and description: lines carry "???" as the name; a row without description
# has no description suffix; an optional row that cannot be hooked is skipped and leaves its
# saved-function variable null, and the rest works.
. "$MWK_SOURCE_DIR/tests/startup/startup_lib.sh"

e2e_device "$MWK_TESTMODS/libmwkedge.so"
e2e_run <<'SCRIPT'
isTolino
await /usr/local/Kobo/imageformats/libmwkedge.so
SCRIPT
expect_status 0
expect_line "(???) (Grapnel) creating failsafe"
expect_no_line_starting "(???) (Grapnel) ... desc:"
expect_line "(???) (Grapnel) info: gp_hook: setting hook on ('libnickel.so.1.0.0', '_ZNK6Device8isTolinoEv') to (self, '_tm_istolino_hook')"
expect_line "(???) (Grapnel) info: gp_hook: setting hook on ('libnickel.so.1.0.0', '_ZN12HomePageView14notInThisHostEv') to (self, '_tm_not_in_host_hook') (desc: not in this host) (optional)"
expect_line "(???) (Grapnel) ... info: could not hook symbol, is optional so ignoring"
expect_line "(???) init: isTolino set, not_in_host null"
# A zero delay: the plain line, and the library goes back at once.
expect_line "(???) (Grapnel) destroying failsafe"
expect_line "(???) (Grapnel) done init"
# The replacement answers in place of the host (inverted) and calls the host's own function.
expect_output "isTolino: 1"
expect_line "(???) isTolino replacement ran, next: _ZNK6Device8isTolinoEv in libnickel.so.1.0.0"
expect_no_line "(???) (Grapnel) fatal error"
cmp -s "$MWK_TESTMODS/libmwkedge.so" "$KOBO/imageformats/libmwkedge.so" || fail "the library is not back at its path"
expect_no_file /usr/local/Kobo/libmwkedge.so.failsafe
