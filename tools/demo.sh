#!/usr/bin/env bash
# The main job: builds Morwick and runs it in the stand-in host, on a fresh device in out/demo/.
#   tools/demo.sh [--arm]      --arm: the ARMv7 build, run under qemu-arm
# Two starts of the host: the first on a fresh storage (the support files and the default
# configuration are written, Home is shown with it), the second with the master switch off.
# Shows the system log of the first start, the support folder, morwick.log, where the library
# file is after the failsafe delay, and saves screenshots of Home next to them.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh

tree=native opts=() emulator=()
if [ "${1:-}" = --arm ]; then
  tree=armhf opts=(-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/armhf.cmake") emulator=(qemu-arm)
elif [ $# -gt 0 ]; then
  echo "usage: tools/demo.sh [--arm]" >&2; exit 2
fi

echo "== building ($tree)"
cmake -S . -B "build/$tree" -G Ninja "${opts[@]}" >/dev/null
cmake --build "build/$tree" --target morwick nickel nickel-host -j "$(nproc)"

out=$PWD/out/demo
# out/demo holds plain files only: the sandbox's mounts exist inside its own namespace.
rm -rf --one-file-system "$out"
mkdir -p "$out/storage/.kobo" "$out/kobo/imageformats"
cp -L "build/$tree/sim/libnickel.so.1.0.0" "$out/kobo/"
cp "build/$tree/src/libmorwick.so" "$out/kobo/imageformats/"
printf '%s\n' 'N000000000000,4.1.15,5.18.270971,4.1.15,4.1.15,00000000-0000-0000-0000-000000000383' \
  > "$out/storage/.kobo/version"

host() {
  sim/sandbox --storage "$out/storage" --kobo "$out/kobo" --syslog "$out/syslog-$1.txt" -- \
    "${emulator[@]}" "build/$tree/sim/nickel-host" - > "$out/host-$1.txt" 2> "$out/host-$1.err"
}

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

echo "== second start: master switch off (mwk_enabled:0)"
sed -i 's/^# mwk_enabled:1$/mwk_enabled:0/' "$out/storage/.adds/morwick/config"
host off <<SCRIPT
home
wait 500
screenshot $out/home-off.png
wait 3500
quit
SCRIPT
grep -F 'startup: enabled' "$out/storage/.adds/morwick/morwick.log" | tail -n 1

echo "== results in $out: home-default.png, home-off.png, syslog-*.txt, storage/, kobo/"
