#!/usr/bin/env bash
# What the mod does on the stand-in device, for the page's tests to compare with: one start of the
# stand-in host with the mod (sim/sandbox, as root), on a fresh device in a folder of its own.
#   standin.sh start kobo|tolino CONFIG OUT     a start with CONFIG ("-": none) as the configuration,
#                                               Home shown and its slots described
#   standin.sh toggle kobo|tolino CONFIG NAME OUT
#                                               a start, then the settings page: the switch or the
#                                               preview region NAME tapped, as a user taps it
# OUT receives morwick.log, config (the file as the run left it) and stdout (the host's lines).
# MWK_BUILD_DIR is a native tree with the stand-in host and the mod built.
set -euo pipefail
: "${MWK_BUILD_DIR:?a native build tree}"
root=$(cd "$(dirname "$0")/../.." && pwd)
mode=$1 device=$2 config=$3
shift 3
if [ "$mode" = toggle ]; then name=$1; shift; fi
out=$1
work=$(mktemp -d /tmp/mwk-web-standin.XXXXXX)
trap 'rm -rf --one-file-system -- "$work"' EXIT
mkdir -p "$work/storage/.adds/morwick" "$work/kobo/imageformats" "$out"
cp -L "$MWK_BUILD_DIR/sim/libnickel.so.1.0.0" "$work/kobo/"
cp "$MWK_BUILD_DIR/src/libmorwick.so" "$work/kobo/imageformats/"
[ "$config" = - ] || cp -- "$config" "$work/storage/.adds/morwick/config"

describe='layout
widget row1col2
widget row2col1
widget row2col2
widget row2
widget row3
widget homeWidgetMetaLabel'
case "$mode" in
  start) script="home
$describe
quit" ;;
  toggle)
    # A region of the preview is touched as a finger does; a switch row is tapped.
    case "$name" in
      mwkPreview_*) action="touch $name" ;;
      *) action="toggle $name" ;;
    esac
    script="home
settings
tap mwkHomeScreen
switch $name
$action
switch $name
quit" ;;
  *) echo "standin: unknown mode $mode" >&2; exit 2 ;;
esac
QT_QPA_PLATFORM=offscreen "$root/sim/sandbox" --storage "$work/storage" --kobo "$work/kobo" --syslog "$work/syslog" -- \
  "$MWK_BUILD_DIR/sim/nickel-host" --device "$device" - <<<"$script" > "$out/stdout" 2> "$out/stderr"
for f in morwick.log config; do
  rm -f "$out/$f"
  [ ! -f "$work/storage/.adds/morwick/$f" ] || cp "$work/storage/.adds/morwick/$f" "$out/$f"
done
