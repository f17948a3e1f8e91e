# The package installed again over a parked library starts afresh: no count of the guard's from
# before the park holds, and a keep-installed file deleted while the library was parked is not a
# request to uninstall. Each case on a device of its own, beside the others.
. "$MWK_SOURCE_DIR/tests/startup/startup_lib.sh"

# A start killed 5 s after Home (counted), one killed while the failsafe holds the library parked,
# a start without Morwick, the package installed again, a start killed 5 s after Home: the start
# after it must not park.
counted_then_parked() {
    e2e_device
    home_then 5000 kill
    expect_status 137
    expect_file "$guard_count-1"
    failsafe_kill
    e2e_run <<<'isTolino'
    expect_status 0
    expect_no_line_starting "(Morwick)"
    reinstall
    home_then 5000 kill
    expect_status 137
    expect_line "(Morwick) (Grapnel) ... failsafe: info: found a parked copy at /usr/local/Kobo/libmorwick.so.failsafe: the library was installed again"
    expect_line "(Morwick) (Grapnel) new install over a parked copy: starting afresh"
    expect_line "(Morwick) (Grapnel) ... guard: info: counting this start until it counts as good ($guard_count-1)"
    expect_no_file "$guard_count-2"
    good_start
    expect_line "(Morwick) (Grapnel) ... guard: info: the last start ended before it counted as good"
    expect_no_guard_count
}

# Counted twice in a row, and the start after them parks; the package installed again then counts
# from nothing.
parked_by_guard() {
    e2e_device
    home_then 5000 kill
    home_then 5000 kill
    expect_file "$guard_count-2"
    e2e_run <<<'isTolino'
    expect_parking_line "the last 2 starts ended before Home had been up and responding for 15 seconds"
    expect_no_guard_count
    reinstall
    home_then 5000 kill
    expect_status 137
    expect_no_file "$guard_count-2"
    good_start
}

# A count that an older install left beside its parked copy ("-2", or "-1" and "-2"): the first
# start of the new install does not park, and removes it.
leftover_count() {
    local names
    for names in "-2" "-1 -2"; do
        e2e_device
        installed_storage
        cp "$MWK_MOD" "$KOBO/libmorwick.so.failsafe"
        for n in $names; do : > "$(device_path "$guard_count$n")"; done
        good_start
        expect_line "(Morwick) (Grapnel) new install over a parked copy: starting afresh"
        for n in $names; do expect_line "(Morwick) (Grapnel) ... guard: info: removed $guard_count$n"; done
        expect_no_line "(Morwick) (Grapnel) ... guard: info: the last start ended before it counted as good"
        expect_no_guard_count
    done
}

# A start that Morwick itself parks (the app lacks what it cannot do without) leaves no count.
fatal_park() {
    e2e_device "$MWK_TESTMODS/libmwkmissing.so"
    : > "$KOBO/libmwkmissing.so.unconfirmed-1"
    e2e_run <<<'isTolino'
    expect_status 0
    expect_line "(MwkMissing) (Grapnel) compatibility failure: leaving plugin parked"
    expect_no_file /usr/local/Kobo/imageformats/libmwkmissing.so
    expect_no_file /usr/local/Kobo/libmwkmissing.so.unconfirmed-1
    expect_no_file /usr/local/Kobo/libmwkmissing.so.unconfirmed-2
}

# While the library was parked the user deleted "uninstall", or the whole folder, and then
# installed the package again: the support files are written as on a first start and Morwick
# runs; the config, when there was one, stays.
removed_while_parked() {
    local removed
    for removed in .adds/morwick/uninstall .adds/morwick; do
        e2e_device
        good_start
        printf 'hide_home_row3_enabled:1\n# mine\n' > "$STORAGE/.adds/morwick/config"
        failsafe_kill
        rm -r -- "${STORAGE:?}/$removed"
        e2e_run <<<'isTolino'
        expect_no_line_starting "(Morwick)"
        reinstall
        good_start
        expect_no_line "(Morwick) (Grapnel) ... info: flag removed, uninstalling"
        expect_line "(Morwick) installed embedded support files on user storage"
        expect_file_content /mnt/onboard/.adds/morwick/uninstall "$(cat "$MWK_SOURCE_DIR/res/uninstall")
"
        expect_file /mnt/onboard/.adds/morwick/doc
        expect_file /mnt/onboard/.adds/morwick/default
        expect_file /mnt/onboard/.adds/.morwick.initialized
        if [ "$removed" = .adds/morwick/uninstall ]; then
            expect_file_content /mnt/onboard/.adds/morwick/config "hide_home_row3_enabled:1
# mine
"
        fi
        # And later starts are as after any install.
        good_start
    done
}

# An "uninstall-now" made while the library was parked is still a request: the new copy removes
# itself, with no count left.
uninstall_now_while_parked() {
    e2e_device
    good_start
    home_then 5000 kill
    failsafe_kill
    : > "$STORAGE/.adds/morwick/uninstall-now"
    reinstall
    e2e_run <<<'isTolino'
    expect_status 0
    expect_line "(Morwick) (Grapnel) ... info: flag found, uninstalling"
    expect_no_file /usr/local/Kobo/imageformats/libmorwick.so
    expect_no_file /usr/local/Kobo/libmorwick.so.failsafe
    expect_no_file /mnt/onboard/.adds/morwick/uninstall-now
    expect_no_guard_count
}

run_beside counted_then_parked parked_by_guard leftover_count fatal_park removed_while_parked uninstall_now_while_parked
