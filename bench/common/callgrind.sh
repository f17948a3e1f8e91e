# Sourced by the benchmarks' run.sh, which set `bench`, `sandbox` and `out`.
# count MODE: instructions of `bench MODE` under callgrind, counted only inside bench_measure.
count() {
  local file="$out/callgrind.$1.out"
  QT_QPA_PLATFORM=offscreen "$sandbox" -- valgrind --tool=callgrind --toggle-collect=bench_measure \
    --callgrind-out-file="$file" "$bench" "$1" >/dev/null 2>&1
  sed -n 's/^totals: *\([0-9]*\).*/\1/p' "$file"
}
