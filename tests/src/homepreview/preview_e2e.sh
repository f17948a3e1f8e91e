# The Home preview in the stand-in host, built from a real capture of its Home (the mod with the
# `mwk_sim_preview` export, $MWK_PREVIEW_MOD), on the layout of PREVIEW_DEVICE (kobo or tolino)
# at device pixel ratios 1 and 2: the picture is the native Home at its logical size, the regions
# lie on the slots, a tap or touch on each region reports its key, and nothing on Home moved.
. "$MWK_SOURCE_DIR/tests/e2e/lib.sh"
: "${MWK_PREVIEW_MOD:?}" "${MWK_PIXELS:?}" "${PREVIEW_DEVICE:?}"

home_widgets="mainContainer row1 row2 row3 row1col1 row1col2 row2col1 row2col2 notice storeLink"
keys=(hide_home_row1col2_enabled hide_home_row2col1_enabled hide_home_row2col2_enabled hide_home_row3_enabled)
OUT=$(mktemp -d /tmp/mwk-preview.XXXXXX)
trap 'rm -rf --one-file-system -- "$OUT"; e2e_cleanup' EXIT

pixels() { $MWK_EMULATOR "$MWK_PIXELS" "$@"; }
holds() { pixels "$@" > "$OUT/check" 2>&1 || fail "home_pixels $*: $(cat "$OUT/check")"; }

report() { for w in $home_widgets; do echo "widget $w"; done; }
# section RUN NAME: the widget lines printed after "--- NAME"; the geometry of a widget that was
# not visible on the shown Home is left out, since no layout places it.
section() {
    local unplaced
    unplaced=$(sed -n "/^--- shown\$/,/^--- /s/^widget \([^:]*\): .* visible=0 .*/\1/p" "$OUT/$1.txt")
    sed -n "/^--- $2\$/,/^--- /p" "$OUT/$1.txt" | grep '^widget ' | while IFS= read -r line; do
        name=${line#widget }; name=${name%%:*}
        if grep -qxF "$name" <<<"$unplaced"; then sed 's/ geometry=[^ ]*//' <<<"$line"; else printf '%s\n' "$line"; fi
    done
}
field() { # RUN NAME KEY: KEY of the first "widget NAME:" line of RUN
    local value
    value=$(grep -m1 "^widget $2: " "$OUT/$1.txt" | sed -n "s/.* $3=\([^ ]*\).*/\1/p")
    [ -n "$value" ] || fail "$1: no $3 for widget $2"
    printf '%s\n' "$value"
}
# offset RUN NAME PARENT...: NAME's geometry moved by its parents' positions (up to, not
# including, the container).
offset() {
    local run=$1 g x y size parent
    g=$(field "$run" "$2" geometry)
    x=${g%%,*} y=${g#*,}; y=${y%%,*} size=${g##*,}
    shift 2
    for parent in "$@"; do
        g=$(field "$run" "$parent" geometry)
        x=$((x + ${g%%,*})); g=${g#*,}; y=$((y + ${g%%,*}))
    done
    printf '%s,%s,%s\n' "$x" "$y" "$size"
}
in_container() { # RUN KEY: the slot's native rectangle in the container
    case "$2" in
        hide_home_row1col2_enabled) offset "$1" row1col2 row1 ;;
        hide_home_row2col1_enabled) offset "$1" row2col1 row2 ;;
        hide_home_row2col2_enabled) offset "$1" row2col2 row2 ;;
        hide_home_row3_enabled) offset "$1" row3 ;;
    esac
}

# run NAME SCALE CONFIG...: one start of the host; NAME.txt, NAME-home.png, NAME-preview.png.
run() {
    local name=$1 scale=$2 key
    shift 2
    e2e_device "$MWK_PREVIEW_MOD"
    mkdir -p "$STORAGE/.adds/morwick"
    printf '%s\n' "$@" > "$STORAGE/.adds/morwick/config"
    e2e_run --device "$PREVIEW_DEVICE" --scale "$scale" <<SCRIPT
home
layout
screenshot /mnt/onboard/home.png
echo --- shown
$(report)
cover
echo --- covered
$(report)
call mwk_sim_preview
echo --- captured
$(report)
echo --- preview
view
widget mwkHomePreview
$(for key in "${keys[@]}"; do echo "widget mwkPreview_$key"; done)
touch mwkPreview_${keys[0]}
tap mwkPreview_${keys[1]}
touch mwkPreview_${keys[2]}
tap mwkPreview_${keys[3]}
back
uncover
echo --- shown again
$(report)
echo --- end
SCRIPT
    expect_status 0
    cp "$DEVICE/stdout" "$OUT/$name.txt"
    cp "$STORAGE/home.png" "$OUT/$name-home.png"
    [ -f "$STORAGE/preview.png" ] || fail "$name: no picture was captured"
    cp "$STORAGE/preview.png" "$OUT/$name-preview.png"
    [ "$(section "$name" covered)" = "$(section "$name" captured)" ] ||
        fail "$name: Home changed during the capture:
$(diff <(section "$name" covered) <(section "$name" captured))"
    [ "$(section "$name" shown)" = "$(section "$name" 'shown again')" ] ||
        fail "$name: Home changed after the preview:
$(diff <(section "$name" shown) <(section "$name" 'shown again'))"
    expect_output "view: previewPage"
    for key in "${keys[@]}"; do
        grep -q "^widget mwkPreview_$key: .* visible=1 " "$DEVICE/stdout" || fail "$name: region $key not shown"
    done
    expect_output "touch mwkPreview_${keys[0]}: delivered to mwkPreview_${keys[0]}"
    expect_output "tap mwkPreview_${keys[1]}: delivered to mwkPreview_${keys[1]}"
}

# The rules as the template has them, with the Tolino layout kept on a Tolino.
defaults=(mwk_enabled:1 hide_home_row1col2_enabled:1 hide_home_row2col1_enabled:0
    hide_home_row2col2_enabled:1 hide_home_row2_enabled:0 hide_home_row3_enabled:1
    tolino_home_books_enabled:0)

# The master switch off: Home is native, so the picture is exactly the container's pixels on
# the screen, and the regions are disabled.
run native 1 mwk_enabled:0 "${defaults[@]:1}"
expect_output "layout: $PREVIEW_DEVICE"
container=$(field native mainContainer geometry)
window=$(grep '^screenshot: ' "$OUT/native.txt" | cut -d' ' -f3)
size=${container##*,}
expect_output "preview: pixmap=$size dpr=1 regions=4"
holds equal "$OUT/native-home.png" "$container" "$OUT/native-preview.png" "0,0,$size"
for key in "${keys[@]}"; do
    expect_output "region: $key $(in_container native "$key")"
    grep -q "^widget mwkPreview_$key: .* enabled=0 " "$OUT/native.txt" || fail "native: region $key is enabled"
done
! grep -q '^toggled:' "$OUT/native.txt" || fail "a disabled region reported a toggle: $(grep '^toggled:' "$OUT/native.txt")"

# The default rules, at both ratios: the same native picture and regions; every region toggles
# to the opposite of what the configuration holds.
for scale in 1 2; do
    run "scale$scale" "$scale" "${defaults[@]}"
    expect_output "layout: $PREVIEW_DEVICE"
    shot=$(grep '^screenshot: ' "$OUT/scale$scale.txt" | cut -d' ' -f3)
    [ "$shot" = "$((${window%x*} * scale))x$((${window#*x} * scale))" ] ||
        fail "scale $scale: a window of $window logical pixels was grabbed as $shot"
    expect_output "preview: pixmap=$size dpr=1 regions=4"
    for key in "${keys[@]}"; do
        expect_output "region: $key $(in_container native "$key")"
        grep -q "^widget mwkPreview_$key: .* enabled=1 " "$OUT/scale$scale.txt" || fail "scale $scale: region $key disabled"
    done
    expect_output "toggled: hide_home_row1col2_enabled 0"
    expect_output "toggled: hide_home_row2col1_enabled 1"
    expect_output "toggled: hide_home_row2col2_enabled 0"
    expect_output "toggled: hide_home_row3_enabled 0"
    [ "$(grep -c '^toggled:' "$OUT/scale$scale.txt")" = 4 ] || fail "scale $scale: not one toggle per tap"
done
# The rules lifted for the capture: the picture is the native one, whatever was hidden (the
# reading prompt in row2col2 follows the master switch, so its text differs).
for area in "$(offset native row1)" "$(in_container native hide_home_row2col1_enabled)" \
    "$(in_container native hide_home_row3_enabled)"; do
    holds equal "$OUT/native-preview.png" "$area" "$OUT/scale1-preview.png" "$area"
done
# At ratio 2 the grab is scaled back to the logical size: plain areas and the tiles' frames fall
# on the same pixels. The bottom-right corner of the middle-left tile, frame and background:
tile=$(in_container native hide_home_row2col1_enabled)
tx=${tile%%,*} ty=${tile#*,}; ty=${ty%%,*} tsize=${tile##*,}
corner="$((tx + ${tsize%x*} - 8)),$((ty + ${tsize#*x} - 8)),14x14"
holds equal "$OUT/scale1-preview.png" "$corner" "$OUT/scale2-preview.png" "$corner"
top="$((tx + 20)),$((ty + 1)),40x3"
holds equal "$OUT/scale1-preview.png" "$top" "$OUT/scale2-preview.png" "$top"
