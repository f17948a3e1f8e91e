#!/usr/bin/env bash
# Runs the firmware check's fuzz harness, built in build/fuzz with the configuration's (see
# CMakeLists.txt here and in tests/src/config/fuzz).
#   run.sh                      the bounded run of tools/test.sh: every seed once, then 20000
#                               inputs from seed 1, each with at most 10 s and 2 GB
#   run.sh --random [SECONDS] [JOBS]
#                               a longer run from a fresh random seed in each of JOBS processes
#                               (default 1 hour, 1 process), that keeps the inputs it finds in
#                               build/fuzz/fwcheck-corpus for the next run; each process logs to
#                               build/fuzz/fwcheck-random-N.log
# A failing input is written to build/fuzz/fwcheck-crash-*; once the fault is fixed, it goes into
# seeds/ under a name that says what it holds, so that every later run replays it.
set -euo pipefail
cd "$(dirname "$0")/../../.."
fuzzer=build/fuzz/fuzz_fwcheck
seeds=tests/fwcheck/fuzz/seeds
[ -x "$fuzzer" ] || { echo "run.sh: no $fuzzer; build the fuzz tree first (tests/src/config/fuzz/CMakeLists.txt)" >&2; exit 2; }
# Per input: the time and memory a file of a few KB may take, far above what the check needs.
limits=(-timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=1024 -max_len=8192)

if [ "${1:-}" = --random ]; then
  seconds=${2:-3600} jobs=${3:-1}
  mkdir -p build/fuzz/fwcheck-corpus
  pids=()
  for n in $(seq "$jobs"); do
    "$fuzzer" "${limits[@]}" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix=build/fuzz/fwcheck- \
      build/fuzz/fwcheck-corpus "$seeds" >"build/fuzz/fwcheck-random-$n.log" 2>&1 &
    pids+=($!)
  done
  status=0
  for n in $(seq "$jobs"); do
    if wait "${pids[n - 1]}"; then result=passed; else result=failed status=1; fi
    echo "process $n: $result, $(grep -m1 -o 'Seed: [0-9]*' "build/fuzz/fwcheck-random-$n.log")," \
      "$(grep -o 'number_of_executed_units: [0-9]*' "build/fuzz/fwcheck-random-$n.log" || echo 'no count') (build/fuzz/fwcheck-random-$n.log)"
  done
  exit "$status"
fi
[ $# = 0 ] || { echo "usage: run.sh [--random [SECONDS] [JOBS]]" >&2; exit 2; }

# As the configuration's bounded run (tests/src/config/fuzz/run.sh says why): the seed, the number
# of inputs, the seeds alone as the start, the environment and the addresses held fixed. The check
# writes no file, so no sandbox is needed.
fixed() {
  env -i PATH=/usr/bin:/bin setarch -R "$fuzzer" "$@"
}
list=("$seeds"/*)
echo "== the seeds, each once"
fixed "${limits[@]}" "${list[@]}"
echo "== ${MWK_FWCHECK_FUZZ_RUNS:-20000} inputs from seed 1"
fixed "${limits[@]}" -seed=1 -runs="${MWK_FWCHECK_FUZZ_RUNS:-20000}" -reload=0 -print_final_stats=1 \
  -artifact_prefix=build/fuzz/fwcheck- -seed_inputs="$(IFS=,; echo "${list[*]}")"
