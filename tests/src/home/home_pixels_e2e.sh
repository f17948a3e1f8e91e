# Screenshots of the stand-in host's Home: what the transparent slot and the footer rule do to the
# pixels, and that the neighbouring tiles keep their place and their pixels. The checks run on
# the PNG files with home_pixels ($MWK_PIXELS, run through the tree's emulator).
. "$MWK_SOURCE_DIR/tests/e2e/lib.sh"
: "${MWK_PIXELS:?}"

# shot NAME [CONFIG LINE...]: a fresh device with that configuration (none: the template is
# installed), Home shown, the widget lines and $SHOTS/NAME.png.
SHOTS=$(mktemp -d /tmp/mwk-shots.XXXXXX)
trap 'rm -rf --one-file-system -- "$SHOTS"; e2e_cleanup' EXIT
shot() {
    local name=$1 w
    shift
    e2e_device
    if [ $# -gt 0 ]; then
        mkdir -p "$STORAGE/.adds/morwick"
        printf '%s\n' "$@" > "$STORAGE/.adds/morwick/config"
    fi
    e2e_run <<SCRIPT
home
$(for w in mainContainer row1 row2 row3 row1col1 row1col2 row2col1 row2col2 storeLink; do echo "widget $w"; done)
screenshot /mnt/onboard/shot.png
SCRIPT
    expect_status 0
    cp "$STORAGE/shot.png" "$SHOTS/$name.png"
    cp "$DEVICE/stdout" "$SHOTS/$name.txt"
}
field() { # RUN NAME KEY
    local value
    value=$(sed -n "s/^widget $2: .* $3=\([^ ]*\).*/\1/p" "$SHOTS/$1.txt")
    [ -n "$value" ] || fail "$1: no $3 for widget $2"
    printf '%s\n' "$value"
}
# rect RUN NAME PARENT...: NAME's rectangle in window coordinates, from its geometry and its
# parents' up to "mainContainer" (the Home view fills the window at 0,0).
rect() {
    local run=$1 name=$2 x y size g
    shift 2
    g=$(field "$run" "$name" geometry)
    x=${g%%,*} y=${g#*,}; y=${y%%,*} size=${g##*,}
    for parent in "$@"; do
        g=$(field "$run" "$parent" geometry)
        x=$((x + ${g%%,*})); g=${g#*,}; y=$((y + ${g%%,*}))
    done
    printf '%s,%s,%s\n' "$x" "$y" "$size"
}
# The Home background: a pixel of the view's margin, left of the container.
BACKGROUND=4,4
pixels() { $MWK_EMULATOR "$MWK_PIXELS" "$@"; }
holds() { pixels "$@" > "$SHOTS/check" 2>&1 || fail "home_pixels $*: $(cat "$SHOTS/check")"; }
fails() {
    local status=0
    pixels "$@" > "$SHOTS/check" 2>&1 || status=$?
    [ "$status" = 1 ] || fail "home_pixels $* was expected not to hold (status $status): $(cat "$SHOTS/check")"
}
slot_rect() { case "$2" in row1*) rect "$1" "$2" row1 mainContainer ;; *) rect "$1" "$2" row2 mainContainer ;; esac; }
same_tile() { # RUN_A RUN_B NAME: same geometry and same pixels
    local a b
    a=$(slot_rect "$1" "$3") b=$(slot_rect "$2" "$3")
    [ "$a" = "$b" ] || fail "$3 moved: $a in $1, $b in $2"
    holds framed "$SHOTS/$1.png" "$a" "$BACKGROUND"
    holds equal "$SHOTS/$1.png" "$a" "$SHOTS/$2.png" "$b"
}

# 1. Only the transparent slot against the mod switched off: nothing else of Home changes.
shot off mwk_enabled:0 hide_home_row2col2_enabled:1
shot slot hide_home_row2col2_enabled:1 hide_home_row1col2_enabled:0 hide_home_row3_enabled:0
for name in row1col1 row1col2 row2col1; do same_tile off slot "$name"; done
footer_off=$(rect off row3 mainContainer) footer_slot=$(rect slot row3 mainContainer)
[ "$footer_off" = "$footer_slot" ] || fail "the footer moved: $footer_off, then $footer_slot"
holds equal "$SHOTS/off.png" "$footer_off" "$SHOTS/slot.png" "$footer_slot"
middle=$(slot_rect off row2col2)
[ "$(slot_rect slot row2col2)" = "$middle" ] || fail "row2col2 lost its place: $(slot_rect slot row2col2), not $middle"
holds framed "$SHOTS/off.png" "$middle" "$BACKGROUND"
holds plain "$SHOTS/slot.png" "$middle" "$BACKGROUND"
fails equal "$SHOTS/off.png" "$middle" "$SHOTS/slot.png" "$middle"

# 2. The default rules against the same Home with the slot rule off: the footer and the top-right
# slot collapse in both, so the tiles left have the same places; the slot paints nothing.
shot default
shot unslotted hide_home_row2col2_enabled:0 hide_home_row1col2_enabled:1 hide_home_row3_enabled:1 \
    tolino_home_books_enabled:1
for run in default unslotted; do
    [ "$(field "$run" row3 hidden)" = 1 ] || fail "$run: the footer row is not hidden"
    [ "$(field "$run" row3 visible)" = 0 ] || fail "$run: the footer row is visible"
done
for name in row1col1 row2col1; do same_tile default unslotted "$name"; done
middle=$(slot_rect default row2col2)
[ "$(slot_rect unslotted row2col2)" = "$middle" ] || fail "row2col2: $(slot_rect unslotted row2col2), not $middle"
holds framed "$SHOTS/unslotted.png" "$middle" "$BACKGROUND"
holds plain "$SHOTS/default.png" "$middle" "$BACKGROUND"
fails plain "$SHOTS/unslotted.png" "$middle" "$BACKGROUND"

# 3. The default rules against the mod switched off: the footer's pixels are gone (its space went
# to row 2; the store link's place is now inside the empty slot, which shows only background).
store=$(rect off storeLink row3 mainContainer)
holds framed "$SHOTS/off.png" "$store" "$BACKGROUND"
holds plain "$SHOTS/default.png" "$store" "$BACKGROUND"
bottom=$(($(field default row2 geometry | cut -d, -f2) + $(field default row2 geometry | cut -dx -f2)))
[ "$bottom" = "$(field default mainContainer geometry | cut -dx -f2)" ] ||
    fail "row 2 ends at $bottom, not at the bottom of the container"
