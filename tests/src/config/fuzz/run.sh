#!/usr/bin/env bash
# Runs the configuration fuzz harness, built in build/fuzz (see CMakeLists.txt), in the sandbox.
#   run.sh                      the bounded run of tools/test.sh: every seed once, then 30000
#                               inputs from seed 1, about a minute on 2 cores
#   run.sh --random [SECONDS] [JOBS]
#                               a longer run from a fresh random seed in each of JOBS processes
#                               (default 1 hour, 1 process), that keeps the inputs it finds in
#                               build/fuzz/corpus for the next run; each process logs to
#                               build/fuzz/random-N.log
# A failing input is written to build/fuzz/crash-*; once the fault is fixed, it goes into seeds/
# under a name that says what it holds, so that every later run replays it.
set -euo pipefail
cd "$(dirname "$0")/../../../.."
fuzzer=build/fuzz/fuzz_config
seeds=tests/src/config/fuzz/seeds
[ -x "$fuzzer" ] || { echo "run.sh: no $fuzzer; build the fuzz tree first (CMakeLists.txt)" >&2; exit 2; }

if [ "${1:-}" = --random ]; then
  seconds=${2:-3600} jobs=${3:-1}
  mkdir -p build/fuzz/corpus
  # One sandbox per process: the harness writes the configuration file, which processes in one
  # sandbox would share. They share the corpus, and read each other's finds every second.
  pids=()
  for n in $(seq "$jobs"); do
    sim/sandbox -- "$fuzzer" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix=build/fuzz/ \
      build/fuzz/corpus "$seeds" >"build/fuzz/random-$n.log" 2>&1 &
    pids+=($!)
  done
  status=0
  for n in $(seq "$jobs"); do
    if wait "${pids[n - 1]}"; then result=passed; else result=failed status=1; fi
    echo "process $n: $result, $(grep -m1 -o 'Seed: [0-9]*' "build/fuzz/random-$n.log")," \
      "$(grep -o 'number_of_executed_units: [0-9]*' "build/fuzz/random-$n.log" || echo 'no count') (build/fuzz/random-$n.log)"
  done
  exit "$status"
fi
[ $# = 0 ] || { echo "usage: run.sh [--random [SECONDS] [JOBS]]" >&2; exit 2; }

# The bounded run picks each input from what the harness did with the earlier ones, so what that
# can depend on is held fixed: the seed, the number of inputs, the seeds alone as the start (no
# corpus from an earlier run, no reloading from disk), the environment and the addresses (no
# randomisation; the clock's time is kept out of the comparisons it learns from, see CMakeLists.txt).
# Runs of one seed that differed in one of these only were seen to take other inputs. So was the
# binary of a checkout at another path, before the build kept the checkout's path out of it (see
# CMakeLists.txt): checkouts at any path now build the same binary.
fixed() {
  # shellcheck disable=SC2016 # expanded inside the sandbox, where the guard checks it
  sim/sandbox -- bash -c 'exec env -i PATH=/usr/bin:/bin MWK_SANDBOX_NS="$MWK_SANDBOX_NS" setarch -R "$@"' \
    fuzz "$fuzzer" "$@"
}
list=("$seeds"/*)
echo "== the seeds, each once"
fixed "${list[@]}"
echo "== 30000 inputs from seed 1"
fixed -seed=1 -runs=30000 -reload=0 -print_final_stats=1 -artifact_prefix=build/fuzz/ \
  -seed_inputs="$(IFS=,; echo "${list[*]}")"
