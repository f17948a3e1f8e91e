#!/usr/bin/env bash
# Instructions for one parse and one save (which re-parses) of the installed default
# configuration and of files of 1,000 and 10,000 lines, counted with callgrind, with the cost per
# line. Builds nothing: give the native build directory (default build/native).
#   bench/config/run.sh [BUILD_DIR]
set -euo pipefail
root=$(realpath "$(dirname "$0")/../..")
build=$(realpath "${1:-build/native}")
bench=$build/bench/config/bench_config
[ -x "$bench" ] || { echo "run: $bench missing; build the tree first" >&2; exit 1; }
out=$(mktemp -d /tmp/mwk-bench.XXXXXX)
trap 'rm -rf --one-file-system -- "$out"' EXIT

# A long hand-kept file: comments, blank lines and settings, as the default has them.
long() {
  local n=$1 i
  for ((i = 0; i < n; i += 4)); do
    printf '# note %d about the next setting\nhide_home_row3_enabled:1\n\nmwk_log : 0   # comment\n' "$i"
  done
}
cp "$root/res/default" "$out/default.cfg"
long 1000 >"$out/1000.cfg"
long 10000 >"$out/10000.cfg"

for file in default 1000 10000; do
  lines=$(wc -l <"$out/$file.cfg")
  for mode in parse save; do
    storage=$out/storage-$file-$mode
    mkdir -p "$storage/.adds/morwick"
    cp "$out/$file.cfg" "$storage/.adds/morwick/config"
    "$root/sim/sandbox" --storage "$storage" -- valgrind --tool=callgrind --instr-atstart=no \
      --callgrind-out-file="$out/cg.$file.$mode" "$bench" "$mode" >/dev/null 2>"$out/log.$file.$mode" ||
      { cat "$out/log.$file.$mode" >&2; exit 1; }
    ir=$(sed -n "s/^totals: *//p" "$out/cg.$file.$mode")
    printf '%-8s %6d lines  %-5s %12s instructions  %8d per line\n' "$file" "$lines" "$mode" "$ir" $((ir / lines))
  done
done
