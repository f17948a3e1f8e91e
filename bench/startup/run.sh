#!/usr/bin/env bash
# run.sh HOST NICKEL MOD SANDBOX RESDIR OUTDIR: instruction counts (callgrind) of Morwick's whole
# start-up in the stand-in host, on a device where it is already installed (receipt present): the
# installer's constructor, the framework's start-up with its nine rows and the init callback, and
# both together. Only the constructors' own work is collected, not the host's.
set -euo pipefail
host=$1 nickel=$2 mod=$3 sandbox=$4 res=$5 out=$6

count() {
  local name=$1 device file
  shift
  device=$(mktemp -d /tmp/mwk-bench.XXXXXX)
  mkdir -p "$device/storage/.adds/morwick" "$device/kobo/imageformats"
  cp "$res/default" "$res/doc" "$res/uninstall" "$device/storage/.adds/morwick/"
  cp "$res/default" "$device/storage/.adds/morwick/config"
  printf '1\n' > "$device/storage/.adds/.morwick.initialized"
  cp "$nickel" "$device/kobo/libnickel.so.1.0.0"
  cp "$mod" "$device/kobo/imageformats/"
  printf 'quit 0\n' > "$device/script"
  file="$out/callgrind.startup-$name.out"
  QT_QPA_PLATFORM=offscreen "$sandbox" --storage "$device/storage" --kobo "$device/kobo" -- \
    valgrind --tool=callgrind "$@" --callgrind-out-file="$file" "$host" "$device/script" >/dev/null 2>&1 || true
  rm -rf --one-file-system -- "$device"
  sed -n 's/^totals: *\([0-9]*\).*/\1/p' "$file"
}

installer=$(count installer --toggle-collect=install_resources)
startup=$(count gp_init --toggle-collect=gp_init)
total=$(count total --toggle-collect=install_resources --toggle-collect=gp_init)
echo "installer, receipt present:          $installer instructions"
echo "gp_init, nine rows and mwk_init:     $startup instructions"
echo "whole start-up (both constructors):  $total instructions"
