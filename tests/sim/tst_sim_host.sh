# The stand-in host on its own (no plug-in): the Home tree and its two layouts, slot refills, the
# host's own slot hiding, the store links, My Books, the settings screen, the screenshot, a device
# pixel ratio of 2 and a call of a symbol no plug-in has.
. "$MWK_SOURCE_DIR/tests/e2e/lib.sh"

e2e_device ""
e2e_run <<SCRIPT
view
layout
home
view
layout
widget row1col1
widget row2col1
widget row1col2
widget homeWidgetMetaLabel
refill top stats
widget row1col2
refill middle collections
widget homeWidgetMetaLabel
refill middle findread
widget homeWidgetMetaLabel
slot row3 hide
widget row3
slot row3 show
widget row3
slot nosuchslot hide
cover
view
widget row1col1
tap row1col1
uncover
view
tap row2col2
view
home
tap storeLink
view
home
tap row2col1
view
back
view
settings
view
entries
tap readingSettings
view
widget showBookProgressBar
switch showBookProgressBar
toggle showBookProgressBar
switch showBookProgressBar
toggle readingSettings
switch nosuchrow
tap backButton
view
tap closeButton
view
screenshot $DEVICE/screen.png
tap nosuchwidget
quit 4
SCRIPT
expect_status 4
expect_output "view: none"
expect_output "layout: none"
expect_output "view: home"
expect_output "layout: kobo"
grep -q '^widget row1col1: class=HomeTile kind=currentread visible=1 hidden=0 enabled=1 ' "$DEVICE/stdout" \
  || fail "expected the current read in row1col1"
grep -q '^widget row2col1: class=HomeTile kind=mybooks visible=1 .* text=My Books$' "$DEVICE/stdout" \
  || fail "expected My Books in row2col1 on Kobo"
grep -q '^widget row1col2: class=HomeTile kind=recommendations visible=1 ' "$DEVICE/stdout" \
  || fail "expected the recommendations in row1col2"
grep -q '^widget row1col2: class=HomeTile kind=stats visible=1 ' "$DEVICE/stdout" \
  || fail "expected the refilled row1col2 to show stats"
[ "$(grep -c '^widget homeWidgetMetaLabel: class=QLabel .* text=Need something to read?$' "$DEVICE/stdout")" = 2 ] \
  || fail "expected the prompt's native text before and after it came back"
expect_output "widget homeWidgetMetaLabel: missing"
grep -q '^widget row3: class=QWidget kind=- visible=0 hidden=1 ' "$DEVICE/stdout" || fail "expected row3 hidden"
grep -q '^widget row3: class=QWidget kind=- visible=1 hidden=0 ' "$DEVICE/stdout" || fail "expected row3 shown again"
expect_output "slot nosuchslot: missing"
expect_output "view: cover"
grep -q '^widget row1col1: .* visible=0 hidden=0 ' "$DEVICE/stdout" || fail "expected Home covered"
expect_output "tap row1col1: not visible"
expect_output "tap row2col2: delivered to row2col2"
[ "$(grep -c '^view: store$' "$DEVICE/stdout")" = 2 ] || fail "expected the prompt and the store link to open the store"
expect_output "tap storeLink: delivered to storeLink"
expect_output "view: mybooks"
expect_output "view: settings"
grep -A7 '^view: settings$' "$DEVICE/stdout" | grep '^entry: ' > "$DEVICE/entries"
cmp -s "$DEVICE/entries" - <<'ENTRIES' || fail "unexpected settings entries: $(cat "$DEVICE/entries")"
entry: accountsSettings Accounts
entry: deviceInformation Device information
entry: languageSettings Language and dictionaries
entry: readingSettings Reading settings
entry: energySettings Energy saving and privacy
entry: advancedSettings Advanced
ENTRIES
expect_output "view: readingsettings"
grep -q '^widget showBookProgressBar: class=SettingItemWithCheckBox ' "$DEVICE/stdout" || fail "expected the reading settings row"
expect_output "switch showBookProgressBar: checked=0 enabled=1 visible=1"
expect_output "toggle showBookProgressBar: delivered to checkBox"
expect_output "switch showBookProgressBar: checked=1 enabled=1 visible=1"
expect_output "toggle readingSettings: no switch"
expect_output "switch nosuchrow: missing"
[ "$(grep -c '^view: home$' "$DEVICE/stdout")" = 4 ] || fail "expected Home after uncover, back and closing the settings"
[ "$(grep -c '^view: settings$' "$DEVICE/stdout")" = 2 ] || fail "expected the settings screen again after back"
expect_output "screenshot: $DEVICE/screen.png 758x1024"
[ "$(head -c 8 "$DEVICE/screen.png" | od -An -tx1 | tr -d ' ')" = 89504e470d0a1a0a ] || fail "expected a PNG screenshot"
expect_output "tap nosuchwidget: missing"

# A finger on the My Books tile opens My Books, as a click does.
e2e_device ""
e2e_run <<'SCRIPT'
home
touch row2col1
view
SCRIPT
expect_status 0
expect_output "touch row2col1: delivered to row2col1"
expect_output "view: mybooks"

# Tolino: the controller asks the device and builds the Tolino layout.
e2e_device ""
e2e_run --device tolino <<'SCRIPT'
isTolino
home
layout
widget row2col1
widget row1col2
reconfigure
layout
SCRIPT
expect_status 0
expect_output "isTolino: 1"
[ "$(grep -c '^layout: tolino$' "$DEVICE/stdout")" = 2 ] || fail "expected the Tolino layout, also after a reconfiguration"
grep -q '^widget row2col1: class=HomeTile kind=discover ' "$DEVICE/stdout" || fail "expected the Tolino middle-left tile"
grep -q '^widget row1col2: class=HomeTile kind=stats ' "$DEVICE/stdout" || fail "expected the Tolino top-right slot"

# `await` lets the host run until a file exists, here one that another process makes meanwhile.
e2e_device ""
(sleep 1; : > "$STORAGE/later") &
maker=$!
e2e_run <<'SCRIPT'
await /mnt/onboard/later
echo after
SCRIPT
wait "$maker"
expect_status 0
expect_output "after"
expect_no_output "await /mnt/onboard/later: timed out"
# With a text, until the file holds exactly it: while it holds a first part only, the host waits.
e2e_device ""
printf 'h' > "$STORAGE/later"
(for _ in $(seq 600); do grep -qx waiting "$DEVICE/stdout" 2>/dev/null && break; sleep 0.1; done
 sleep 1; grep -qx after "$DEVICE/stdout" && echo early > "$STORAGE/verdict"; printf 'h-' > "$STORAGE/later") &
maker=$!
e2e_run <<'SCRIPT'
echo waiting
await /mnt/onboard/later h-
echo after
SCRIPT
wait "$maker"
expect_status 0
expect_output "after"
expect_no_output "await /mnt/onboard/later: timed out"
[ ! -e "$STORAGE/verdict" ] || fail "expected await to wait for the whole text"
e2e_run <<<'await'
expect_status 2
grep -qxF 'nickel-host: line 1: await needs a file' "$DEVICE/stderr" || fail "expected await without a file refused"

# A bad script line ends the host with status 2 and says which line.
e2e_device ""
e2e_run <<'SCRIPT'
# comment only
refill sideways stats
SCRIPT
expect_status 2
grep -q '^nickel-host: line 2: unknown action or wrong arguments: refill sideways stats$' "$DEVICE/stderr" \
  || fail "expected the bad line to be reported"

# At a device pixel ratio of 2 the window keeps its logical size and is grabbed at twice the
# pixels; one widget can be grabbed on its own; a symbol no plug-in exports is not called.
e2e_device ""
e2e_run --scale 2 <<SCRIPT
home
screenshot $DEVICE/screen.png
screenshot $DEVICE/tile.png row2col1
widget row2col1
screenshot $DEVICE/none.png nosuchwidget
call mwk_no_such_function
SCRIPT
expect_status 0
expect_output "screenshot: $DEVICE/screen.png 1516x2048"
tile=$(sed -n 's/^widget row2col1: .* geometry=[0-9]*,[0-9]*,\([0-9]*x[0-9]*\) .*/\1/p' "$DEVICE/stdout")
expect_output "screenshot: $DEVICE/tile.png $((${tile%x*} * 2))x$((${tile#*x} * 2))"
expect_output "screenshot nosuchwidget: missing"
expect_output "call mwk_no_such_function: missing"
for scale in 0 5 x; do
    e2e_device ""
    e2e_run --scale $scale <<<'quit'
    expect_status 2
done
