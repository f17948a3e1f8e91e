#!/usr/bin/env bash
# The main job: builds Morwick and runs it in the stand-in host, on a fresh device in out/demo/.
#   tools/demo.sh [--arm] [--config FILE]
#     --arm          the ARMv7 build, run under qemu-arm
#     --config FILE  try a configuration before copying it to the device: one start with FILE as
#                    KOBOeReader/.adds/morwick/config, in out/config/ (out/demo/ is left alone);
#                    prints what the device logs about the file (each warning once, with its
#                    count), what it applies, in words, and saves the Home it gives as
#                    out/config/home.png
# Without --config: one start without the mod (Home as the host builds it); the first start with it
# on a fresh storage (the support files and the default configuration are written, Home is shown
# with it); the settings start, where the user opens "Morwick settings" and taps the slot beside
# My Books on the page's picture of Home; one on a Tolino; one with the master switch off.
# Shows the system log of the first start, the support folder, morwick.log, where the library
# file is after the failsafe delay, what the tap changed in the configuration file and the page's
# log lines, and saves screenshots of every step next to them, the page's picture of Home with the
# default configuration among them (home-preview.png).
set -euo pipefail
usage() { echo "usage: tools/demo.sh [--arm] [--config FILE]" >&2; exit 2; }
tree=native opts=() emulator=() config=""
while [ $# -gt 0 ]; do
  case "$1" in
    --arm) tree=armhf emulator=(qemu-arm); shift ;;
    --config) [ $# -ge 2 ] || usage
              if [ -d "$2" ]; then echo "demo: $2 is a folder; give the configuration file itself" >&2; exit 2
              elif [ ! -e "$2" ]; then echo "demo: no file $2" >&2; exit 2
              elif [ ! -f "$2" ]; then echo "demo: $2 is not a regular file" >&2; exit 2
              elif [ ! -r "$2" ]; then echo "demo: cannot read $2" >&2; exit 2; fi
              config=$(realpath -- "$2"); shift 2 ;;
    *) usage ;;
  esac
done
cd "$(dirname "$0")/.."
if [ "$tree" = native ]; then tools/deps.sh demo; else tools/deps.sh demo-arm; fi
[ "$tree" = native ] || opts=(-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/armhf.cmake")

echo "== building ($tree)"
cmake -S . -B "build/$tree" -G Ninja "${opts[@]}" >/dev/null
cmake --build "build/$tree" --target morwick nickel nickel-host -j "$(nproc)"

# A try-out has a folder of its own, so that it leaves the full demo's results as they are.
out=$PWD/out/demo
[ -z "$config" ] || out=$PWD/out/config
# The folder holds plain files only: the sandbox's mounts exist inside its own namespace.
rm -rf --one-file-system "$out"
mkdir -p "$out/storage/.kobo" "$out/kobo/imageformats"
cp -L "build/$tree/sim/libnickel.so.1.0.0" "$out/kobo/"
cp "build/$tree/src/libmorwick.so" "$out/kobo/imageformats/"
printf '%s\n' 'N000000000000,4.1.15,5.18.270971,4.1.15,4.1.15,00000000-0000-0000-0000-000000000383' \
  > "$out/storage/.kobo/version"

# host NAME [PREFIX [OPTION...]]: one start on $out/PREFIXstorage, the script on standard input.
host() {
  local name=$1 prefix=${2:-}
  shift $(($# < 2 ? $# : 2))
  sim/sandbox --storage "$out/${prefix}storage" --kobo "$out/${prefix}kobo" --syslog "$out/syslog-$name.txt" -- \
    "${emulator[@]}" "build/$tree/sim/nickel-host" "$@" - > "$out/host-$name.txt" 2> "$out/host-$name.err"
}

if [ -n "$config" ]; then
  echo "== one start with the configuration $config"
  mkdir -p "$out/storage/.adds/morwick"
  cp "$config" "$out/storage/.adds/morwick/config"
  host config <<SCRIPT
home
wait 500
screenshot $out/home.png
wait 3500
quit
SCRIPT
  log=$out/storage/.adds/morwick/morwick.log
  # The log's lines without time stamp, version and source location. The file may hold any bytes
  # of the configuration: read as text, and shown with control bytes, bytes that are no UTF-8 and
  # invisible marks escaped, so that they can neither hide nor reach the terminal.
  messages() {
    LC_ALL=C sed -e 's/^[0-9-]* [0-9:]* Morwick [^ ]*: //' -e 's/ ([^ ()]*:[0-9]*)$//' "$log"
  }
  escaped() {
    perl -pe 's/(\xef\xbb\xbf)|([\x00-\x08\x0b-\x1f\x7f])|(\xc2[\x80-\x9f])|((?:[\xc2-\xdf]|\xe0[\xa0-\xbf]|\xed[\x80-\x9f]|[\xe1-\xec\xee\xef][\x80-\xbf]|\xf0[\x90-\xbf][\x80-\xbf]|[\xf1-\xf3][\x80-\xbf]{2}|\xf4[\x80-\x8f][\x80-\xbf])[\x80-\xbf])|([\x80-\xff])/defined $4 ? $4 : join("", map { sprintf "\\x%02x", ord } split \/\/, $&)/ge'
  }
  echo "-- what the device logs about it (in .adds/morwick/morwick.log)"
  # A value that is not a boolean is warned about at every look-up: each line once, with its count.
  messages | LC_ALL=C grep -a -e '^warning: ' -e 'KOBOeReader/\.adds/morwick/config' |
    LC_ALL=C awk '!($0 in count) { order[n++] = $0 } { count[$0]++ }
      END { for (i = 0; i < n; i++) print order[i] (count[order[i]] > 1 ? " (" count[order[i]] " times)" : "") }' |
    escaped | grep . || echo "(no warnings)"
  echo "-- what it applies"
  line=$(messages | LC_ALL=C grep -a -m 1 '^startup: enabled=' || true)
  if [[ "$line" =~ enabled=([01])\ hide\([a-z0-9/]*\)=([01])/([01])/([01])/([01])/([01])\ verbose=([01]) ]]; then
    m=("${BASH_REMATCH[@]}")
    if [ "${m[1]}" = 0 ]; then
      echo "Morwick is switched off (mwk_enabled:0): Home stays as the app builds it, and its reading prompt links to the store"
    else
      slots=("the slot at the top right, next to the current read (hide_home_row1col2_enabled)"
             "the \"My Books\" tile (hide_home_row2col1_enabled)"
             "the slot next to \"My Books\" (hide_home_row2col2_enabled)"
             "the whole middle row (hide_home_row2_enabled)"
             "the footer row below \"My Books\" (hide_home_row3_enabled)")
      hidden=() shown=()
      for i in 0 1 2 3 4; do
        if [ "${m[i + 2]}" = 1 ]; then hidden+=("${slots[i]}"); else shown+=("${slots[i]}"); fi
      done
      # The prompt lives in the slot next to My Books: hidden with it, and with the middle row.
      prompt_hidden_with=""
      [ "${m[4]}" = 1 ] && prompt_hidden_with="its slot"
      [ "${m[5]}" = 1 ] && prompt_hidden_with="the middle row"
      if [ -n "$prompt_hidden_with" ]; then
        echo "Morwick is on; the reading prompt, in the slot next to \"My Books\", is hidden with $prompt_hidden_with (shown, it would say \"Go to your books\" and open My Books)"
      else
        echo "Morwick is on; the reading prompt, when the slot next to \"My Books\" shows it, says \"Go to your books\" and opens My Books"
      fi
      echo "hidden on Home:"; [ ${#hidden[@]} -gt 0 ] && printf '  %s\n' "${hidden[@]}" || echo "  nothing"
      echo "left as the app builds it:"; [ ${#shown[@]} -gt 0 ] && printf '  %s\n' "${shown[@]}" || echo "  nothing"
      echo "(tolino_home_books_enabled is read on a Tolino only; this start is a Kobo's)"
    fi
    [ "${m[7]}" = 1 ] && echo "detailed log: on (mwk_log)" || echo "detailed log: off (mwk_log)"
  else
    echo "(no start-up line in morwick.log: Morwick did not start; see $out/syslog-config.txt)"
  fi
  echo "== Home with it: $out/home.png (all results in $out)"
  exit 0
fi

echo "== without the mod: Home as the host builds it"
mv "$out/kobo/imageformats/libmorwick.so" "$out/libmorwick.so"
host plain <<SCRIPT
home
wait 500
screenshot $out/home-host.png
SCRIPT
mv "$out/libmorwick.so" "$out/kobo/imageformats/"

echo "== first start: fresh storage, default configuration"
host first <<SCRIPT
home
wait 500
screenshot $out/home-default.png
# past the failsafe delay of 3 seconds, so the library is back in its plug-in directory
wait 3500
quit
SCRIPT

echo "-- system log of the first start"
grep -F '(Morwick)' "$out/syslog-first.txt" | sed 's/^.*(Morwick) /(Morwick) /'
echo "-- support folder on the storage (/mnt/onboard/.adds)"
(cd "$out/storage/.adds" && find . -type f -printf '%10s  %p\n' | sort -k2)
echo "-- /mnt/onboard/.adds/morwick/morwick.log"
cat "$out/storage/.adds/morwick/morwick.log"
echo "-- where the library file is (/usr/local/Kobo)"
(cd "$out/kobo" && find . -type f -printf '%p\n' | sort)

echo "== settings start: the settings screen, the page, a tap beside My Books on its picture of Home"
host settings <<SCRIPT
home
wait 200
settings
entries
screenshot $out/settings.png
tap mwkHomeScreen
wait 200
screenshot $out/page-kobo.png
screenshot $out/home-preview.png mwkHomePreview
touch mwkPreview_hide_home_row2col2_enabled
wait 200
screenshot $out/page-after-tap.png
home
wait 200
widget row2col2
screenshot $out/home-after-tap.png
wait 3500
quit
SCRIPT
echo "-- the page's picture of Home, default configuration"
grep -F "screenshot: $out/home-preview.png" "$out/host-settings.txt"
echo "-- the settings screen's entries"
grep '^entry: ' "$out/host-settings.txt"
echo "-- what the tap changed in the configuration (installed default -> config)"
diff -u --label default --label config "$out/storage/.adds/morwick/default" "$out/storage/.adds/morwick/config" || true
echo "-- the settings page's lines in morwick.log"
grep -F ': settings: ' "$out/storage/.adds/morwick/morwick.log"
echo "-- the slot beside My Books on Home after the tap, without a restart"
grep '^widget row2col2: ' "$out/host-settings.txt"

echo "== Tolino start: the page with the Tolino switch"
host tolino "" --device tolino <<SCRIPT
home
wait 200
settings
tap mwkHomeScreen
wait 200
screenshot $out/page-tolino.png
wait 3500
quit
SCRIPT

echo "== master switch off (mwk_enabled:0)"
sed -i 's/^# mwk_enabled:1$/mwk_enabled:0/' "$out/storage/.adds/morwick/config"
host off <<SCRIPT
home
wait 500
screenshot $out/home-off.png
wait 3500
quit
SCRIPT
grep -F 'startup: enabled' "$out/storage/.adds/morwick/morwick.log" | tail -n 1

echo "== results in $out: home-host.png, home-default.png, settings.png, page-kobo.png," \
  "page-after-tap.png, home-after-tap.png, page-tolino.png, home-off.png, home-preview.png, syslog-*.txt," \
  "storage/, kobo/"
