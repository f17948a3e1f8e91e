# Morwick and a second mod built on the framework in one host. Each logs under its own name and
# installs its own hooks; where both hook Device::isTolino the one loaded second chains to the
# first, and a call runs both replacements.
. "$MWK_SOURCE_DIR/tests/startup/startup_lib.sh"

both_started() {
    expect_line "(Morwick) (Grapnel) initializing 'Morwick' (version: $MWK_VERSION)"
    expect_line "(MwkChain) (Grapnel) initializing 'MwkChain' (version: $MWK_VERSION)"
    expect_line "(MwkChain) (Grapnel) ... desc: test mod living beside Morwick"
    expect_no_line_starting "(Morwick) (Grapnel) initializing 'MwkChain'"
    expect_no_line_starting "(MwkChain) (Grapnel) initializing 'Morwick'"
    [ "$(lines_after "(Morwick) (Grapnel) ... info: redirected (" | grep -c .)" = 9 ] || fail "expected nine rows of Morwick"
    [ "$(lines_after "(MwkChain) (Grapnel) ... info: redirected (" | grep -c .)" = 1 ] || fail "expected one row of MwkChain"
    expect_line "(Morwick) (Grapnel) done init"
    expect_line "(MwkChain) (Grapnel) done init"
    expect_no_line_starting "(Morwick) (Grapnel) fatal"
    expect_no_line_starting "(MwkChain) (Grapnel) fatal"
}

# Qt's loader takes the plug-in files in directory order, which the file system decides: the
# checks follow the order the log shows. The test mod is tried under two file names.
for chain in libmwkchain.so libzzchain.so; do
    e2e_device
    cp "$MWK_TESTMODS/libmwkchain.so" "$KOBO/imageformats/$chain"
    e2e_run <<SCRIPT
isTolino
home
widget row3
await /usr/local/Kobo/imageformats/libmorwick.so
await /usr/local/Kobo/imageformats/$chain
SCRIPT
    expect_status 0
    both_started
    # The replacement inverts the host's answer once, whichever mod comes first.
    expect_output "isTolino: 1"
    morwick_first=$(log_lines | grep -nxE "\((Morwick|MwkChain)\) \(Grapnel\) done init" | head -n1)
    if [[ "$morwick_first" == *"(Morwick)"* ]]; then
        expect_before "(Morwick) (Grapnel) done init" "(MwkChain) (Grapnel) initializing 'MwkChain' (version: $MWK_VERSION)"
        lines_after "(MwkChain) (Grapnel) ... dlhook: info: preserving previous hook " |
            grep -qE ' in /usr/local/Kobo/imageformats/libmorwick\.so$' || fail "expected MwkChain to preserve Morwick's hook"
        expect_no_line_starting "(Morwick) (Grapnel) ... dlhook: info: preserving previous hook"
        # The test mod's replacement ran and handed over to Morwick's, which called the host's.
        expect_line "(MwkChain) isTolino replacement ran, next: _gp_istolino_hook in libmorwick.so"
    else
        expect_before "(MwkChain) (Grapnel) done init" "(Morwick) (Grapnel) initializing 'Morwick' (version: $MWK_VERSION)"
        lines_after "(Morwick) (Grapnel) ... dlhook: info: preserving previous hook " |
            grep -qE " in /usr/local/Kobo/imageformats/$chain\$" || fail "expected Morwick to preserve MwkChain's hook"
        expect_no_line_starting "(MwkChain) (Grapnel) ... dlhook: info: preserving previous hook"
        # The test mod's replacement is reached only through Morwick's saved function: its line
        # shows that Morwick's replacement ran and handed over.
        expect_line "(MwkChain) isTolino replacement ran, next: _ZNK6Device8isTolinoEv in libnickel.so.1.0.0"
    fi
    echo "order with $chain: ${morwick_first#*:}"
    # Morwick's own Home hook works beside it: the footer row of the default configuration is hidden.
    grep -qE '^widget row3: .* visible=0 ' "$DEVICE/stdout" || fail "expected Morwick to hide row3: $(grep '^widget' "$DEVICE/stdout")"
    cmp -s "$MWK_MOD" "$KOBO/imageformats/libmorwick.so" || fail "Morwick is not back at its path"
    cmp -s "$MWK_TESTMODS/libmwkchain.so" "$KOBO/imageformats/$chain" || fail "MwkChain is not back at its path"
done
