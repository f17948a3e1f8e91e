#!/usr/bin/env bash
# Runs every benchmark on the native build: instruction counts under callgrind, which stay the
# same from run to run on a busy machine. Not a test: it prints figures and judges nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh
cmake -S . -B build/native -G Ninja >/dev/null
cmake --build build/native -j "$(nproc)"
cmake --build build/native -j "$(nproc)" --target bench
echo "== import-slot installer: one hook against the size of the relocation table"
bench/framework/run.sh build/native
echo "== configuration: parse and save"
bench/config/run.sh build/native
echo "== Home: one application of the rules, a host reconfiguration with and without the mod"
cmake --build build/native --target bench_home_run
echo "== Home preview: one capture of the covered Home, one placement and paint of the preview"
cmake --build build/native --target bench_preview_run
echo "== firmware check: CPU seconds and peak memory on crafted files"
bench/fwcheck/run.sh build/native
echo "== whole start-up: installer with the receipt present, gp_init with nine rows, in the small and large stand-ins; one isTolino call"
cmake --build build/native --target bench_startup_run
