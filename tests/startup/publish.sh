# The host function is published before its slot leads to the replacement: a call through the
# slot made from inside the installer's own logging, before the installer returns, already
# reaches the host's Device::isTolino() through the replacement (on a Tolino: 1, not the 0 that a
# replacement without its host function answers).
. "$MWK_SOURCE_DIR/tests/startup/startup_lib.sh"

e2e_device
E2E_PRELOAD=$MWK_ASK_IN_LOG e2e_run --device tolino <<'SCRIPT'
isTolino
SCRIPT
expect_status 0
grep -qxF "ask_in_log: isTolino: 1" "$DEVICE/stderr" || fail "expected the call made while logging to see a Tolino"
expect_output "isTolino: 1"
expect_line "(Morwick) (Grapnel) done init"
