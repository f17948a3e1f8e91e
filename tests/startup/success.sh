# A first and a later start of Morwick that both succeed: the installer runs before the start-up,
# the nine rows are installed, the library goes back to the plug-in directory after the failsafe
# delay and nothing stays at the failsafe name.
. "$MWK_SOURCE_DIR/tests/startup/startup_lib.sh"

e2e_device
e2e_run <<'SCRIPT'
isTolino
await /usr/local/Kobo/imageformats/libmorwick.so
SCRIPT
expect_status 0
expect_output "isTolino: 0"
expect_before "(Morwick) installed embedded support files on user storage" \
              "(Morwick) (Grapnel) initializing 'Morwick' (version: $MWK_VERSION)"
expect_line "(Morwick) (Grapnel) ... desc: Kobo and Tolino home-screen tweaks for Nickel."
expect_line "(Morwick) (Grapnel) ... failsafe: info: renaming /usr/local/Kobo/imageformats/libmorwick.so to /usr/local/Kobo/libmorwick.so.failsafe"
expect_line "(Morwick) (Grapnel) checking for uninstall flag '/mnt/onboard/.adds/morwick/uninstall-now'"
expect_line "(Morwick) (Grapnel) checking for uninstall !flag '/mnt/onboard/.adds/morwick/uninstall'"
[ "$(lines_after "(Morwick) (Grapnel) ... info: redirected (" | grep -c .)" = 9 ] || fail "expected nine redirected rows"
expect_before "(Morwick) (Grapnel) calling next init" "(Morwick) (Grapnel) destroying failsafe after 3s"
expect_before "(Morwick) (Grapnel) destroying failsafe after 3s" "(Morwick) (Grapnel) done init"
expect_line "(Morwick) (Grapnel) ... failsafe: info: restoring after 3 seconds"
expect_line "(Morwick) (Grapnel) ... failsafe: info: renaming /usr/local/Kobo/libmorwick.so.failsafe to /usr/local/Kobo/imageformats/libmorwick.so"
expect_no_line_starting "(Morwick) (Grapnel) ... info: flag"
expect_no_line "(Morwick) (Grapnel) fatal error"
cmp -s "$MWK_MOD" "$KOBO/imageformats/libmorwick.so" || fail "the library is not back at its path"
expect_no_file /usr/local/Kobo/libmorwick.so.failsafe
expect_file_content /mnt/onboard/.adds/.morwick.initialized $'1\n'
expect_file /mnt/onboard/.adds/morwick/uninstall
expect_no_dump

# A later start: the installer finds its receipt and does nothing; the start-up succeeds again.
e2e_run <<'SCRIPT'
await /usr/local/Kobo/imageformats/libmorwick.so
SCRIPT
expect_status 0
expect_no_line "(Morwick) installed embedded support files on user storage"
expect_line "(Morwick) (Grapnel) initializing 'Morwick' (version: $MWK_VERSION)"
expect_line "(Morwick) (Grapnel) done init"
cmp -s "$MWK_MOD" "$KOBO/imageformats/libmorwick.so" || fail "the library is not back at its path"
expect_no_file /usr/local/Kobo/libmorwick.so.failsafe
expect_no_dump
