# The uninstall flags as the start-up reads them, each on a device that Morwick has already been
# installed on (support files and receipt in place).
. "$MWK_SOURCE_DIR/tests/startup/startup_lib.sh"

flagfile=/mnt/onboard/.adds/morwick/uninstall-now
xflagfile=/mnt/onboard/.adds/morwick/uninstall

# The library is gone from both places, the receipt is cleared, no hook and no init ran.
expect_uninstalled() {
    expect_line "(Morwick) (Grapnel) ... failsafe: info: deleting /usr/local/Kobo/libmorwick.so.failsafe"
    expect_line "(Morwick) (Grapnel) done init"
    expect_no_line "(Morwick) (Grapnel) loading libraries"
    expect_no_line "(Morwick) (Grapnel) applying hooks"
    expect_no_line "(Morwick) (Grapnel) calling next init"
    expect_no_file /usr/local/Kobo/imageformats/libmorwick.so
    expect_no_file /usr/local/Kobo/libmorwick.so.failsafe
    expect_no_file /mnt/onboard/.adds/.morwick.initialized
    expect_no_dump
}

# "uninstall-now" present.
e2e_device
installed_storage
: > "$(device_path $flagfile)"
e2e_run <<'SCRIPT'
isTolino
SCRIPT
expect_status 0
expect_output "isTolino: 0"
expect_line "(Morwick) (Grapnel) ... info: flag found, uninstalling"
expect_no_line "(Morwick) (Grapnel) checking for uninstall !flag '/mnt/onboard/.adds/morwick/uninstall'"
expect_uninstalled
expect_no_file $flagfile
expect_file $xflagfile
# The next start runs without the mod.
e2e_run <<'SCRIPT'
isTolino
SCRIPT
expect_output "isTolino: 0"
expect_no_line_starting "(Morwick)"

# "uninstall" absent: the mod uninstalls and does not recreate the flag.
e2e_device
installed_storage
printf 'hide_home_row3_enabled:0\n' > "$STORAGE/.adds/morwick/config"
rm -- "$(device_path $xflagfile)"
e2e_run < /dev/null
expect_line "(Morwick) (Grapnel) checking for uninstall !flag '/mnt/onboard/.adds/morwick/uninstall'"
expect_line "(Morwick) (Grapnel) ... info: flag removed, uninstalling"
expect_uninstalled
expect_no_file $xflagfile
expect_file_content /mnt/onboard/.adds/morwick/config $'hide_home_row3_enabled:0\n'

# Both present: the first check wins.
e2e_device
installed_storage
: > "$(device_path $flagfile)"
e2e_run < /dev/null
expect_line "(Morwick) (Grapnel) ... info: flag found, uninstalling"
expect_no_line "(Morwick) (Grapnel) ... info: flag removed, uninstalling"
expect_uninstalled
expect_no_file $flagfile
expect_file $xflagfile

# "uninstall" that cannot be tested for another reason than absence (a symbolic link loop): it
# counts as present and the start-up goes on.
e2e_device
installed_storage
rm -- "$(device_path $xflagfile)"
ln -s uninstall "$(device_path $xflagfile)"
e2e_run <<'SCRIPT'
await /usr/local/Kobo/imageformats/libmorwick.so
SCRIPT
expect_line "(Morwick) (Grapnel) checking for uninstall !flag '/mnt/onboard/.adds/morwick/uninstall'"
expect_no_line_starting "(Morwick) (Grapnel) ... info: flag"
expect_line "(Morwick) (Grapnel) applying hooks"
expect_line "(Morwick) (Grapnel) destroying failsafe after 3s"
cmp -s "$MWK_MOD" "$KOBO/imageformats/libmorwick.so" || fail "the library is not back at its path"
expect_file /mnt/onboard/.adds/.morwick.initialized

# First start with "uninstall-now" and no receipt: nothing is installed, and the mod uninstalls.
e2e_device
mkdir -p "$STORAGE/.adds/morwick"
: > "$(device_path $flagfile)"
e2e_run < /dev/null
expect_no_line "(Morwick) installed embedded support files on user storage"
expect_line "(Morwick) (Grapnel) ... info: flag found, uninstalling"
expect_uninstalled
[ -z "$(ls -A "$STORAGE/.adds/morwick")" ] || fail "expected an empty support folder: $(ls -A "$STORAGE/.adds/morwick")"

# First start with "doc" in the way (a folder): the installer stops before writing "uninstall" and
# leaves no receipt, so the start-up that follows reads the missing file as a request to uninstall.
e2e_device
mkdir -p "$STORAGE/.adds/morwick/doc/old"
e2e_run < /dev/null
expect_before "(Morwick) resource installation: target is not a regular file" \
              "(Morwick) (Grapnel) ... info: flag removed, uninstalling"
expect_uninstalled
expect_file /mnt/onboard/.adds/morwick/default
expect_no_file $xflagfile

# First start on a storage that fills up while "doc" is written (a one-page file system on .adds,
# mounted inside the sandbox only): no "uninstall", no receipt, and the start-up uninstalls.
e2e_device
mkdir -p "$STORAGE/.adds"
printf 'quit 0\n' > "$DEVICE/script"
set +e
# shellcheck disable=SC2086 # the emulator is a word or nothing
"$MWK_SANDBOX" --storage "$STORAGE" --kobo "$KOBO" --syslog "$DEVICE/syslog" -- \
    bash -c '. "$MWK_SOURCE_DIR/tests/support/sandbox.sh" && mwk_require_sandbox &&
             mount -t tmpfs -o size=4k,mode=0755 tmpfs /mnt/onboard/.adds && exec "$@"' bash \
    $MWK_EMULATOR "$MWK_HOST" "$DEVICE/script" > "$DEVICE/stdout" 2> "$DEVICE/stderr"
HOST_STATUS=$?
set -e
expect_status 0
expect_before "(Morwick) resource installation failed; retrying on next load" \
              "(Morwick) (Grapnel) initializing 'Morwick' (version: $MWK_VERSION)"
expect_line "(Morwick) (Grapnel) ... info: flag removed, uninstalling"
expect_no_line "(Morwick) installed embedded support files on user storage"
expect_no_line "(Morwick) (Grapnel) applying hooks"
expect_no_file /usr/local/Kobo/imageformats/libmorwick.so
expect_no_file /usr/local/Kobo/libmorwick.so.failsafe
