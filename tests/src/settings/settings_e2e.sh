# The settings page in the stand-in host with the mod loaded as the host loads it: the user's
# whole path from the settings screen to a changed Home, the master switch on the page, the
# Tolino page, back and close, and host libraries that lack a piece. SETTINGS_PART picks one part
# (all when empty), so that CTest runs them in parallel.
. "$MWK_SOURCE_DIR/tests/e2e/lib.sh"
: "${MWK_PIXELS:?}"

part=${SETTINGS_PART:-all}
widgets="row1col1 row1col2 row2col1 row2col2 row2 row3 homeWidgetMetaLabel"
describe_home() { for w in $widgets; do echo "widget $w"; done; }
home_lines() { grep -E "^widget ($(tr ' ' '|' <<<"$widgets")): " "$DEVICE/stdout" | sed -n "$1"; }
config_file() { device_path /mnt/onboard/.adds/morwick/config; }
mod_log_count() { grep -cF -- "$1" "$STORAGE/.adds/morwick/morwick.log" || true; }
# with_library VARIABLE: the stand-in library of a firmware that lacks something, in place of the full one.
with_library() { cp "${!1:?}" "$KOBO/libnickel.so.1.0.0"; }

# Home as the host builds it, without the mod: what the master switch must bring back.
# shellcheck disable=SC2086
e2e_reference_home $widgets
native_home=$REFERENCE_HOME

if [ "$part" = all ] || [ "$part" = path ]; then
    e2e_device
    e2e_run <<SCRIPT
home
widget mainContainer
widget row2
widget row2col2
screenshot $DEVICE/home-before.png
settings
entries
tap mwkHomeScreen
view
widget mwkTapHint
switch mwk_enabled
switch tolino_home_books_enabled
widget mwkPreview_hide_home_row2col2_enabled
switch mwkPreview_hide_home_row2col2_enabled
screenshot $DEVICE/page.png
touch mwkPreview_hide_home_row2col2_enabled
widget mwkPreview_hide_home_row2col2_enabled
switch mwkPreview_hide_home_row2col2_enabled
home
$(describe_home)
screenshot $DEVICE/home.png
# the failsafe's restore: the library back in its plug-in folder for the next start
await /usr/local/Kobo/imageformats/libmorwick.so
SCRIPT
    expect_status 0
    grep '^entry: ' "$DEVICE/stdout" | head -8 > "$DEVICE/entries"
    cmp -s "$DEVICE/entries" - <<'ENTRIES' || fail "unexpected settings entries: $(cat "$DEVICE/entries")"
entry: accountsSettings Accounts
entry: deviceInformation Device information
entry: languageSettings Language and dictionaries
entry: mwkHomeScreen Morwick settings
entry: readingSettings Reading settings
entry: energySettings Energy saving and privacy
entry: advancedSettings Advanced
ENTRIES
    expect_output "view: dialog"
    grep -q '^widget mwkTapHint: class=QLabel .* visible=1 .* text=Tap to hide or show$' "$DEVICE/stdout" ||
        fail "expected the tap hint in the large title"
    expect_output "switch mwk_enabled: checked=1 enabled=1 visible=1"
    expect_output "switch tolino_home_books_enabled: missing"
    grep -q '^widget mwkPreview_hide_home_row2col2_enabled: .* visible=1 .* text=Hidden$' "$DEVICE/stdout" ||
        fail "expected the region beside My Books to show the slot hidden"
    expect_output "switch mwkPreview_hide_home_row2col2_enabled: checked=1 enabled=1 visible=1"
    expect_output "switch mwkPreview_hide_home_row2col2_enabled: checked=0 enabled=1 visible=1"
    expect_output "touch mwkPreview_hide_home_row2col2_enabled: delivered to mwkPreview_hide_home_row2col2_enabled"
    grep -q '^widget mwkPreview_hide_home_row2col2_enabled: .* text=Visible$' "$DEVICE/stdout" ||
        fail "expected the region to show the slot visible after the tap"

    # Only the tapped key's line changed, the user's comments and layout kept.
    cmp -s "$(config_file)" <(sed 's/^hide_home_row2col2_enabled:1$/hide_home_row2col2_enabled:0/' \
        "$MWK_SOURCE_DIR/res/default") || fail "unexpected configuration after the tap:
$(diff <(sed 's/^hide_home_row2col2_enabled:1$/hide_home_row2col2_enabled:0/' "$MWK_SOURCE_DIR/res/default") "$(config_file)")"
    expect_mod_log "settings: opened Morwick settings"
    expect_mod_log "settings: saved hide_home_row2col2_enabled:0"
    expect_log "settings: saved hide_home_row2col2_enabled:0 (src/settingsui.cpp:$(grep -n 'settings: saved %s:%d' \
        "$MWK_SOURCE_DIR/src/settingsui.cpp" | cut -d: -f1))"

    # The same process: the slot beside My Books is back, the other rules still hold.
    after_tap=$(home_lines p | tail -n 7)
    grep -q '^widget row2col2: .* visible=1 hidden=0 enabled=1 opacity=1 mousethrough=0 ' <<<"$after_tap" ||
        fail "expected the slot beside My Books back on Home: $after_tap"
    grep -q '^widget row1col2: .* visible=0 hidden=1 ' <<<"$after_tap" || fail "expected row1col2 still hidden"
    grep -q '^widget row3: .* visible=0 hidden=1 ' <<<"$after_tap" || fail "expected row3 still hidden"
    grep -q '^widget homeWidgetMetaLabel: .* text=Go to your books$' <<<"$after_tap" ||
        fail "expected the reading prompt as the mod shows it"
    expect_output "screenshot: $DEVICE/home.png 758x1024"
    # The slot's rectangle in the window, from the tree's geometries before the tap: only
    # background there before, the slot's own frame after.
    geometry() { grep -m1 "^widget $1: " "$DEVICE/stdout" | sed -n 's/.* geometry=\([^ ]*\).*/\1/p'; }
    IFS=,x read -r cx cy _ _ <<<"$(geometry mainContainer)"
    IFS=,x read -r _ ry _ _ <<<"$(geometry row2)"
    IFS=,x read -r sx sy sw sh <<<"$(geometry row2col2)"
    slot_rect=$((cx + sx)),$((cy + ry + sy)),${sw}x$sh
    pixels() { $MWK_EMULATOR "$MWK_PIXELS" "$@"; }
    pixels plain "$DEVICE/home-before.png" "$slot_rect" 2,2 || fail "expected the slot beside My Books hidden before the tap"
    pixels framed "$DEVICE/home.png" "$slot_rect" 2,2 || fail "expected the slot beside My Books painted after the tap"

    # Master switch off on the page: Home exactly as the host builds it; then on again.
    e2e_run <<SCRIPT
home
settings
tap mwkHomeScreen
toggle mwk_enabled
switch mwk_enabled
home
$(describe_home)
settings
tap mwkHomeScreen
toggle mwk_enabled
home
$(describe_home)
SCRIPT
    expect_status 0
    expect_output "switch mwk_enabled: checked=0 enabled=1 visible=1"
    [ "$(home_lines 1,7p)" = "$native_home" ] || fail "Home with the master switch off differs from the host's own:
$(diff <(echo "$native_home") <(home_lines 1,7p))"
    expect_mod_log "settings: saved mwk_enabled:0"
    again=$(home_lines 8,14p)
    grep -q '^widget row1col2: .* visible=0 hidden=1 ' <<<"$again" || fail "expected row1col2 hidden again"
    grep -q '^widget homeWidgetMetaLabel: .* text=Go to your books$' <<<"$again" || fail "expected the prompt redirected again"
    expect_mod_log "settings: saved mwk_enabled:1"
fi

if [ "$part" = all ] || [ "$part" = tolino ]; then
    e2e_device
    e2e_run --device tolino <<SCRIPT
home
settings
tap mwkHomeScreen
switch mwk_enabled
switch tolino_home_books_enabled
toggle mwk_enabled
switch tolino_home_books_enabled
toggle tolino_home_books_enabled
switch tolino_home_books_enabled
SCRIPT
    expect_status 0
    expect_output "switch mwk_enabled: checked=1 enabled=1 visible=1"
    expect_output "switch tolino_home_books_enabled: checked=1 enabled=1 visible=1"
    # With the master switch off the Tolino switch keeps its state and cannot be changed.
    [ "$(grep -c '^switch tolino_home_books_enabled: checked=1 enabled=0 visible=1$' "$DEVICE/stdout")" = 2 ] ||
        fail "expected the Tolino switch disabled with the master switch off"
    [ "$(mod_log_count "settings: saved ")" = 1 ] || fail "expected one save only"
fi

if [ "$part" = all ] || [ "$part" = closing ]; then
    e2e_device
    e2e_run <<SCRIPT
home
settings
tap mwkHomeScreen
tap backButton
view
tap mwkHomeScreen
tap mwkHomeScreen
view
tap closeButton
view
SCRIPT
    expect_status 0
    # Back returns to the settings screen; close also closes it, on the next pass of the event loop.
    [ "$(grep '^view: ' "$DEVICE/stdout" | tr '\n' ' ')" = "view: settings view: dialog view: home " ] ||
        fail "unexpected views: $(grep '^view: ' "$DEVICE/stdout" | tr '\n' ' ')"
    expect_output "tap mwkHomeScreen: not visible"
    [ "$(mod_log_count "settings: opened Morwick settings")" = 2 ] || fail "expected the page opened twice"
fi

if [ "$part" = all ] || [ "$part" = missing ]; then
    # A firmware without N3Dialog::setLargeTitle and the MetaDataHeaderLabel record: one line for
    # the method, none for the five after it, one for the class, and the settings as the host has them.
    e2e_device
    with_library MWK_NICKEL_WITHOUT_LARGE_TITLE
    e2e_run <<SCRIPT
settings
entries
tap readingSettings
view
SCRIPT
    expect_status 0
    expect_no_output "entry: mwkHomeScreen Morwick settings"
    expect_output "entry: readingSettings Reading settings"
    expect_output "view: readingsettings"
    grep -o 'settings unavailable: .* (' "$STORAGE/.adds/morwick/morwick.log" > "$DEVICE/unavailable"
    cmp -s "$DEVICE/unavailable" - <<'LINES' || fail "unexpected reports: $(cat "$DEVICE/unavailable")"
settings unavailable: missing _ZN8N3Dialog13setLargeTitleERK7QStringS2_ (
settings unavailable: missing widget type MetaDataHeaderLabel (
LINES

    # Without the addWidget hook: no method is looked up, classes and the device still are.
    e2e_device
    with_library MWK_NICKEL_WITHOUT_ADD_WIDGET
    e2e_run <<SCRIPT
settings
entries
SCRIPT
    expect_status 0
    expect_no_output "entry: mwkHomeScreen Morwick settings"
    expect_output "entry: readingSettings Reading settings"
    grep -o 'settings unavailable: .* (' "$STORAGE/.adds/morwick/morwick.log" > "$DEVICE/unavailable"
    cmp -s "$DEVICE/unavailable" - <<'LINES' || fail "unexpected reports: $(cat "$DEVICE/unavailable")"
settings unavailable: missing widget type N3SettingsReadingView (
LINES

    # Without the device functions, a Tolino's page is a Kobo's.
    e2e_device
    with_library MWK_NICKEL_WITHOUT_DEVICE
    e2e_run --device tolino <<SCRIPT
home
settings
tap mwkHomeScreen
view
switch mwk_enabled
switch tolino_home_books_enabled
SCRIPT
    expect_status 0
    expect_output "view: dialog"
    expect_output "switch mwk_enabled: checked=1 enabled=1 visible=1"
    expect_output "switch tolino_home_books_enabled: missing"
    expect_mod_log "settings: missing _ZN6Device16getCurrentDeviceEv; the page takes the device for a Kobo"
    expect_mod_log "settings: missing _ZNK6Device8isTolinoEv; the page takes the device for a Kobo"
    expect_no_mod_log "settings unavailable: "
fi
