# The library as a user installs it, taken out of KoboRoot.tgz ($MWK_PACKAGE), in the stand-in
# host: it loads through Qt's plug-in loader, installs the support files, starts without a fatal
# step, applies the default Home rules and is back in the plug-in directory after the failsafe delay.
. "$MWK_SOURCE_DIR/tests/e2e/lib.sh"

unpacked=$(mktemp -d /tmp/mwk-package.XXXXXX)
e2e_devices+=("$unpacked")
tar -xzf "$MWK_PACKAGE" -C "$unpacked"
lib=$unpacked/${MWK_PLUGIN_DIR#/}/libmorwick.so
[ -f "$lib" ] || fail "no libmorwick.so at $MWK_PLUGIN_DIR in $MWK_PACKAGE"

e2e_device "$lib"
e2e_run --verbose <<'SCRIPT'
home
wait 300
widget row1col2
widget row2col2
widget row3
widget row1col1
await /usr/local/Kobo/imageformats/libmorwick.so
SCRIPT
expect_status 0
expect_output "plugin: libmorwick.so class=GPPlugin keys=gp.morwick loaded=1"
expect_log "(Grapnel) initializing 'Morwick' (version: $MWK_VERSION)"
expect_log "installed embedded support files on user storage"
expect_log "(Grapnel) done init"
expect_no_log "(Grapnel) fatal error"
grep -q '^widget row1col2: .* visible=0 hidden=1 ' "$DEVICE/stdout" || fail "row1col2 is not collapsed"
grep -q '^widget row2col2: .* visible=1 .* opacity=0 ' "$DEVICE/stdout" || fail "row2col2 is not made transparent"
grep -q '^widget row3: .* visible=0 hidden=1 ' "$DEVICE/stdout" || fail "row3 is not collapsed"
grep -q '^widget row1col1: .* visible=1 hidden=0 .* opacity=1 ' "$DEVICE/stdout" || fail "row1col1 is not left as it is"
for f in config default doc uninstall morwick.log; do expect_file "/mnt/onboard/.adds/morwick/$f"; done
expect_mod_log "startup: enabled=1 hide(row1col2/row2col1/row2col2/row2/row3)=1/0/1/0/1"
cmp -s "$lib" "$KOBO/imageformats/libmorwick.so" || fail "the library is not back in the plug-in directory"
expect_no_file /usr/local/Kobo/libmorwick.so.failsafe
