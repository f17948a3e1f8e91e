#!/usr/bin/env bash
# CPU seconds and peak memory of the firmware check's command line on each file of tests/fwcheck's
# crafted table (fwcheck_craft writes them), and on the stand-in library in its three forms. Not a
# test: it prints figures and judges nothing. Builds nothing: give the native build directory
# (default build/native); MWK_FWCHECK names another build of the program (an older one, to compare),
# MWK_BENCH_SECONDS the most a file may take (default 600: an old build runs for hours on some).
#   bench/fwcheck/run.sh [BUILD_DIR]
set -euo pipefail
build=$(realpath "${1:-build/native}")
check=${MWK_FWCHECK:-$build/companion/fwcheck/fwcheck}
craft=$build/tests/fwcheck/fwcheck_craft
nickel=$build/sim/libnickel.so.1.0.0 parked=$build/sim/nickel_without_home_view/libnickel.so.1.0.0
for f in "$check" "$craft" "$nickel" "$parked"; do [ -e "$f" ] || { echo "run: $f missing; build the tree first" >&2; exit 1; }; done
out=$(mktemp -d /tmp/mwk-bench-fw.XXXXXX)
trap 'rm -rf --one-file-system -- "$out"' EXIT
"$craft" "$out" "$nickel" "$parked"
mkdir -p "$out/root/usr/local/Kobo"
cp "$nickel" "$out/standin.so" && cp "$nickel" "$out/root/usr/local/Kobo/libnickel.so.1.0.0"
bsdtar -czf "$out/KoboRoot.tgz" -C "$out/root" ./usr && (cd "$out" && bsdtar --format zip -cf standin.zip KoboRoot.tgz)
rm -rf --one-file-system -- "$out/root"
seconds=${MWK_BENCH_SECONDS:-600}
printf '%-28s %10s %9s %9s %s\n' file bytes "cpu s" "peak KiB" status
for file in "$out"/*; do
  set +e
  /usr/bin/time -f '%U %S %M' -o "$out/.time" timeout "$seconds" "$check" "$file" > /dev/null 2>&1
  status=$?
  set -e
  read -r user system peak < <(tail -n 1 "$out/.time")
  [ "$status" = 124 ] && status="no answer in $seconds s"
  printf '%-28s %10s %9s %9s %s\n' "${file##*/}" "$(stat -c %s "$file")" "$(awk "BEGIN { print $user + $system }")" "$peak" "$status"
done
