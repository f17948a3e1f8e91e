# What an owner's drive holds after each kind of start, made by real starts of the stand-in host
# and kept for the companion page's log reader (tests/web/logreader.drives.mjs, run at the end):
# each case's storage, as the e-reader's drive shows it, in $MWK_DRIVES/<case>/ (default
# $MWK_BUILD_DIR/tests/startup/drives). The cases run beside each other.
. "$MWK_SOURCE_DIR/tests/startup/startup_lib.sh"

drives=${MWK_DRIVES:-$MWK_BUILD_DIR/tests/startup/drives}
# The Kobo version file as the device writes it: serial, kernel, firmware, ..., the model's id.
version_line='N418170000001,4.9.77,4.38.21908,4.9.77,4.9.77,00000000-0000-0000-0000-000000000390'

# A device with the firmware's version file and a file of the owner's beside Morwick's.
drive_device() {
    e2e_device
    mkdir -p "$STORAGE/.kobo" "$STORAGE/Books"
    printf '%s\n' "$version_line" > "$STORAGE/.kobo/version"
    printf 'my own notes\n' > "$STORAGE/Books/notes.txt"
}

# Keeps the drive of this case as drives/NAME.
keep() {
    rm -rf --one-file-system -- "${drives:?}/$1"
    mkdir -p "$drives"
    cp -a "$STORAGE" "$drives/$1"
}

good() {
    drive_device
    good_start
    keep good
}

config_warnings() {
    drive_device
    mkdir -p "$STORAGE/.adds/morwick"
    printf '# my settings\nhide_home_row3_enabled:1\nhide_home_row1col2_enabeld:1\nhide_home_row2col2_enabled:maybe\njust some words\n' \
        > "$STORAGE/.adds/morwick/config"
    good_start
    expect_mod_log "line 3: unknown setting 'hide_home_row1col2_enabeld'"
    keep config_warnings
}

# A firmware without a hooked name (the slot refills) and one without a looked-up name (the
# settings page's large title).
missing_hook() {
    MWK_NICKEL=$MWK_BUILD_DIR/sim/nickel_without_slot_refills/libnickel.so.1.0.0 drive_device
    good_start
    keep missing_hook
}

missing_lookup() {
    MWK_NICKEL=$MWK_BUILD_DIR/tests/src/settings/nickel_without_large_title/libnickel.so.1.0.0 drive_device
    good_start
    expect_mod_log "settings unavailable: missing"
    keep missing_lookup
}

missing_required() {
    MWK_NICKEL=$MWK_BUILD_DIR/sim/nickel_without_home_view/libnickel.so.1.0.0 drive_device
    e2e_run <<<'home'
    expect_line "(Morwick) (Grapnel) compatibility failure: leaving plugin parked"
    expect_dump Morwick
    keep missing_required
}

guard_parked() {
    drive_device
    home_then 5000 kill
    home_then 5000 kill
    e2e_run <<<'home'
    expect_status 0
    expect_mod_log "$guard_parked_line"
    keep guard_parked
}

failsafe() {
    drive_device
    good_start
    failsafe_kill
    e2e_run <<<'home'
    expect_status 0
    keep failsafe
}

uninstalled() {
    drive_device
    good_start
    rm "$STORAGE/.adds/morwick/uninstall"
    e2e_run <<<'home'
    expect_line "(Morwick) (Grapnel) ... info: flag removed, uninstalling"
    keep uninstalled
}

# A log past its cap: the next start's first line moves it to morwick.log.old.
rotated() {
    drive_device
    mkdir -p "$STORAGE/.adds/morwick"
    printf '# rotated\nmwk_enabled:0\n' > "$STORAGE/.adds/morwick/config"
    home_then 0 quit
    expect_status 0
    local log=$STORAGE/.adds/morwick/morwick.log lines
    lines=$(cat "$log")
    while [ "$(stat -c %s "$log")" -le 262144 ]; do printf '%s\n' "$lines" >> "$log"; done
    printf 'hide_home_row3_enabled:1\n' > "$STORAGE/.adds/morwick/config"
    good_start
    expect_file /mnt/onboard/.adds/morwick/morwick.log.old
    keep rotated
}

run_beside good config_warnings missing_hook missing_lookup missing_required guard_parked failsafe uninstalled rotated
# The page's reading of each, in English and German.
node "$MWK_SOURCE_DIR/tests/web/logreader.drives.mjs" "$drives"
