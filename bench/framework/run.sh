#!/usr/bin/env bash
# Instructions per gp_dlhook call for relocation tables of 2,000 and 20,000 imports, counted with
# callgrind, for names that differ early and for names that share their first 8 bytes; and from
# the two, the instructions per entry scanned. Builds nothing: give the native build directory
# (default build/native). The installer logs to the system log, so the benchmark runs inside the
# sandbox.
#   bench/framework/run.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath "${1:-build/native}")
dir=$build/bench/framework
out=$(mktemp -d /tmp/mwk-bench.XXXXXX)
trap 'rm -rf --one-file-system -- "$out"' EXIT
for names in early shared; do
  suffix=
  [ "$names" = shared ] && suffix=_shared
  declare -A ir=()
  for n in 2000 20000; do
    lib=$dir/libbench_imports_$n$suffix.so
    [ -e "$lib" ] || { echo "run: $lib missing; build the tree first" >&2; exit 1; }
    # The last entry of the jump-slot table: the installer reads the whole table to reach it.
    last=$(readelf -rW "$lib" | awk '/JUMP_SLOT/ { name = $5 } END { print name }')
    "$root/sim/sandbox" -- valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file="$out/cg.$n" \
      "$dir/bench_dlhook" "$lib" "$last" >/dev/null 2>"$out/log.$n" ||
      { cat "$out/log.$n" >&2; exit 1; }
    ir[$n]=$(sed -n "s/^totals: *//p" "$out/cg.$n")
    printf '%6d imports, names %-6s (last %s): %s instructions per hook\n' "$n" "$names" "$last" "${ir[$n]}"
  done
  awk -v a="${ir[2000]}" -v b="${ir[20000]}" -v names="$names" \
    'BEGIN { printf "       names %-6s: %.1f instructions per entry scanned\n", names, (b - a) / 18000 }'
done
