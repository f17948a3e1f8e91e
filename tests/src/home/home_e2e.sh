# The Home screen of the stand-in host with the mod: the default rules, the master switch, each
# rule alone, host refills and host show/hide of the slots, the Tolino books layout and the
# start-up lines. HOME_RULE picks one part (all when empty), so that CTest runs them in parallel.
. "$MWK_SOURCE_DIR/tests/e2e/lib.sh"

part=${HOME_RULE:-all}
widgets="row1col1 row1col2 row2col1 row2col2 row2 row3"

# field NAME KEY [N]: KEY of the Nth "widget NAME:" line of the last run (default the first).
field() {
    local line
    line=$(grep "^widget $1: " "$DEVICE/stdout" | sed -n "${3:-1}p")
    [ -n "$line" ] || fail "no line $3 for widget $1"
    sed -n "s/.* $2=\([^ ]*\).*/\1/p" <<<"$line"
}
expect_field() { # NAME KEY VALUE [N]
    local got
    got=$(field "$1" "$2" "${4:-1}")
    [ "$got" = "$3" ] || fail "widget $1 line ${4:-1}: expected $2=$3, got $2=$got"
}
describe_home() { for w in $widgets; do echo "widget $w"; done; }
config() { mkdir -p "$STORAGE/.adds/morwick"; printf '%s\n' "$@" > "$STORAGE/.adds/morwick/config"; }
# all_off [KEY:VALUE...]: every rule off except the given settings (the first declaration of a
# key wins, so the given ones come first).
all_off() {
    local lines=("$@") key
    for key in mwk_enabled:1 hide_home_row1col2_enabled:0 hide_home_row2col1_enabled:0 \
        hide_home_row2col2_enabled:0 hide_home_row2_enabled:0 hide_home_row3_enabled:0; do
        lines+=("$key")
    done
    config "${lines[@]}"
}
collapsed() { expect_field "$1" hidden 1; expect_field "$1" visible 0; }
transparent() {
    expect_field "$1" visible 1; expect_field "$1" opacity 0; expect_field "$1" enabled 0
    expect_field "$1" mousethrough 1
}
native() {
    expect_field "$1" visible 1; expect_field "$1" hidden 0; expect_field "$1" opacity 1
    expect_field "$1" enabled 1; expect_field "$1" mousethrough 0
}

# The Home screen as the host builds it, without the mod: the reference for geometry.
# shellcheck disable=SC2086
e2e_reference_home $widgets
reference=$REFERENCE_HOME
for w in $widgets; do native "$w"; done
geometry() { grep "^widget $1: " <<<"$reference" | sed -n 's/.* geometry=\([^ ]*\).*/\1/p'; }

if [ "$part" = all ] || [ "$part" = default ]; then
    # No configuration file: the template is installed and its rules apply.
    e2e_device
    e2e_run <<SCRIPT
home
$(describe_home)
SCRIPT
    expect_status 0
    collapsed row1col2
    transparent row2col2
    collapsed row3
    native row1col1
    native row2col1
    # The footer is gone, so row 2 grows; the transparent slot keeps its column and its
    # neighbour's height.
    expect_field row2col2 geometry "$(geometry row2col2 | cut -d, -f1,2),$(geometry row2col2 | cut -d, -f3 | cut -dx -f1)x$(field row2col1 geometry | cut -dx -f2)"
    expect_field row2col1 geometry "$(geometry row2col1 | cut -dx -f1)x$(field row2col1 geometry | cut -dx -f2)"
    expect_mod_log "startup: Morwick $MWK_VERSION"
    expect_mod_log "startup: enabled=1 hide(row1col2/row2col1/row2col2/row2/row3)=1/0/1/0/1 verbose=0 hook=0x"
    expect_mod_log "HomePageView::HomePageView(0x"
    grep -q "slothooks=0x[0-9a-f]*/0x[0-9a-f]* " "$STORAGE/.adds/morwick/morwick.log" ||
        fail "the start-up line lacks the two slot hooks"
fi

if [ "$part" = all ] || [ "$part" = master-off ]; then
    # Built while the master key is off: exactly the host's own Home.
    e2e_device
    config mwk_enabled:0 hide_home_row1col2_enabled:1 hide_home_row2col1_enabled:1 hide_home_row3_enabled:1
    e2e_run <<SCRIPT
home
$(describe_home)
reconfigure
$(describe_home)
SCRIPT
    expect_status 0
    [ "$(grep '^widget ' "$DEVICE/stdout" | head -6)" = "$reference" ] ||
        fail "Home with mwk_enabled:0 differs from the host's own"
    [ "$(grep '^widget ' "$DEVICE/stdout" | tail -6)" = "$reference" ] ||
        fail "Home with mwk_enabled:0 differs from the host's own after a reconfiguration"
    expect_mod_log "startup: enabled=0 hide(row1col2/row2col1/row2col2/row2/row3)=1/1/0/0/1"

    # The start-up reads the master key first, then the rule keys in table order.
    e2e_device
    config hide_home_row3_enabled:perhaps mwk_enabled:maybe hide_home_row1col2_enabled:sometimes
    e2e_run <<SCRIPT
home
SCRIPT
    expect_status 0
    warned=$(grep -o "warning: invalid boolean for '[a-z0-9_]*'" "$STORAGE/.adds/morwick/morwick.log" |
        head -3 | sed "s/.*for //" | tr '\n' ' ')
    [ "$warned" = "'mwk_enabled' 'hide_home_row1col2_enabled' 'hide_home_row3_enabled' " ] ||
        fail "start-up warnings in the wrong order: $warned"
    expect_mod_log "startup: enabled=1 hide(row1col2/row2col1/row2col2/row2/row3)=0/0/0/0/0"
fi

if [ "$part" = all ] || [ "$part" = rules ]; then
    for rule in row1col2:collapsed row2col1:transparent row2col2:transparent row2:transparent row3:collapsed; do
        name=${rule%%:*} how=${rule#*:}
        e2e_device
        all_off "hide_home_${name}_enabled:1"
        e2e_run <<SCRIPT
home
$(describe_home)
SCRIPT
        expect_status 0
        $how "$name"
        for w in $widgets; do
            [ "$w" = "$name" ] && continue
            # Row 2's tiles inherit its state; everything else stays native.
            if [ "$name" = row2 ] && { [ "$w" = row2col1 ] || [ "$w" = row2col2 ]; }; then
                expect_field "$w" enabled 0
            else
                native "$w"
            fi
        done
        [ "$how" = transparent ] && expect_field "$name" geometry "$(geometry "$name")"
    done
fi

if [ "$part" = all ] || [ "$part" = refill ]; then
    # Refills in place and with a new slot widget (another kind): the rule holds afterwards, and
    # the host's own show and hide calls are followed.
    e2e_device
    all_off hide_home_row1col2_enabled:1 hide_home_row2col2_enabled:1
    e2e_run <<'SCRIPT'
home
refill top recommendations
widget row1col2
refill top stats
widget row1col2
refill middle findread
widget row2col2
refill middle collections
widget row2col2
slot row1col2 show
widget row1col2
slot row2col2 hide
widget row2col2
SCRIPT
    expect_status 0
    collapsed row1col2 1
    collapsed row1col2 2
    expect_field row1col2 kind stats 2
    transparent row2col2 1
    transparent row2col2 2
    expect_field row2col2 kind collections 2
    collapsed row1col2 3
    expect_field row2col2 hidden 1 3
fi

if [ "$part" = all ] || [ "$part" = tolino ]; then
    e2e_device
    all_off tolino_home_books_enabled:1
    e2e_run --device tolino <<'SCRIPT'
home
layout
isTolino
isTolino beside
SCRIPT
    expect_status 0
    expect_output "layout: kobo"
    expect_output "isTolino: 1"
    # A caller right after a controller function is not that function.
    expect_output "isTolino beside: 1"

    e2e_device
    all_off tolino_home_books_enabled:0
    e2e_run --device tolino <<'SCRIPT'
home
layout
isTolino
SCRIPT
    expect_status 0
    expect_output "layout: tolino"
    expect_output "isTolino: 1"

    # The master key off gives the Tolino its own layout, and a Kobo stays a Kobo.
    e2e_device
    all_off mwk_enabled:0 tolino_home_books_enabled:1
    e2e_run --device tolino <<'SCRIPT'
home
layout
SCRIPT
    expect_output "layout: tolino"
    e2e_device
    all_off tolino_home_books_enabled:1
    e2e_run --device kobo <<'SCRIPT'
home
layout
isTolino
SCRIPT
    expect_output "layout: kobo"
    expect_output "isTolino: 0"
fi
exit 0
