#!/usr/bin/env bash
# run.sh BENCH SANDBOX OUTDIR: instruction counts (callgrind, only inside bench_measure) of one
# application of the Home rules and of one host reconfiguration without and with the mod.
set -euo pipefail
bench=$1 sandbox=$2 out=$3
. "$(dirname "$0")/../common/callgrind.sh"
apply=$(count apply)
host=$(count reconfigure-host)
mod=$(count reconfigure-mod)
echo "one apply (default rules):            $apply instructions"
echo "host reconfiguration without the mod: $host instructions"
echo "host reconfiguration with the mod:    $mod instructions"
awk -v a="$mod" -v b="$host" 'BEGIN { printf "ratio with/without:                  %.2f\n", a / b }'
