#!/usr/bin/env bash
# run.sh HOST MOD SANDBOX RESDIR OUTDIR LABEL=NICKEL...: instruction counts (callgrind) of
# Morwick's whole start-up in the stand-in host, on a device where it is already installed
# (receipt present), once per stand-in library given: the installer's constructor, the
# framework's start-up (gp_init: nine rows and the init callback), the nine hook installations
# within it, both constructors together, and the share of the start-up spent in the system log
# calls. Then one Device::isTolino() call through the replacement on a Tolino with the books
# layout on, asked from a library function that is not a controller one. Only the mod's own work
# is collected, not the host's.
set -euo pipefail
host=$1 mod=$2 sandbox=$3 res=$4 out=$5
shift 5

# run NICKEL SCRIPT DEVICE-OPTION OUTFILE CALLGRIND-OPTION...
run() {
  local nickel=$1 script=$2 kind=$3 file=$4 device
  shift 4
  device=$(mktemp -d /tmp/mwk-bench.XXXXXX)
  mkdir -p "$device/storage/.adds/morwick" "$device/kobo/imageformats"
  cp "$res/default" "$res/doc" "$res/uninstall" "$device/storage/.adds/morwick/"
  cp "$res/default" "$device/storage/.adds/morwick/config"
  printf '1\n' > "$device/storage/.adds/.morwick.initialized"
  cp "$nickel" "$device/kobo/libnickel.so.1.0.0"
  cp "$mod" "$device/kobo/imageformats/"
  printf '%b' "$script" > "$device/script"
  QT_QPA_PLATFORM=offscreen "$sandbox" --storage "$device/storage" --kobo "$device/kobo" -- \
    valgrind --tool=callgrind "$@" --callgrind-out-file="$file" "$host" --device "$kind" "$device/script" \
    >/dev/null 2>&1 || true
  rm -rf --one-file-system -- "$device"
}

total() { sed -n 's/^totals: *\([0-9]*\).*/\1/p' "$1"; }

# Inclusive instructions of FUNCTION (a symbol name) in a callgrind file.
inclusive() {
  callgrind_annotate --inclusive=yes --auto=no --threshold=100 "$1" 2>/dev/null |
    awk -v f="$2" '$3 ~ (":" f "$") { gsub(",", "", $1); s += $1 } END { print s + 0 }'
}

for variant in "$@"; do
  label=${variant%%=*} nickel=${variant#*=}
  start="quit 0\n"
  run "$nickel" "$start" kobo "$out/callgrind.$label-installer.out" --toggle-collect=install_resources
  run "$nickel" "$start" kobo "$out/callgrind.$label-gp_init.out" --toggle-collect=gp_init
  run "$nickel" "$start" kobo "$out/callgrind.$label-total.out" --toggle-collect=install_resources \
    --toggle-collect=gp_init
  gp_init_file=$out/callgrind.$label-gp_init.out
  whole=$(total "$out/callgrind.$label-total.out")
  hooks=$(inclusive "$gp_init_file" gp_dlhook_out)
  log=$(inclusive "$out/callgrind.$label-total.out" syslog)
  calls=20
  run "$nickel" "$(printf 'isTolino\\n%.0s' $(seq $calls))quit 0\n" tolino "$out/callgrind.$label-istolino.out" \
    --toggle-collect=_gp_istolino_hook
  istolino=$(( $(total "$out/callgrind.$label-istolino.out") / calls ))
  echo "-- $label: $(basename "$(dirname "$nickel")")/$(basename "$nickel")"
  echo "installer, receipt present:          $(total "$out/callgrind.$label-installer.out") instructions"
  echo "gp_init, nine rows and mwk_init:     $(total "$gp_init_file") instructions"
  echo "  of which the nine hooks:           $hooks instructions"
  echo "whole start-up (both constructors):  $whole instructions"
  echo "  in system log calls:               $log instructions ($(( whole ? log * 100 / whole : 0 )) %)"
  echo "one isTolino call (Tolino, books):   $istolino instructions"
done
