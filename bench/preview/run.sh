#!/usr/bin/env bash
# run.sh BENCH SANDBOX OUTDIR: instruction counts (callgrind, only inside bench_measure) of one
# capture of the covered stand-in Home at 1264 x 1680 and the share of it spent in QWidget::grab,
# and of one placement of the preview's regions plus one paint of the preview.
set -euo pipefail
bench=$1 sandbox=$2 out=$3
. "$(dirname "$0")/../common/callgrind.sh"
# inclusive FILE FUNCTION: the instructions of FUNCTION and everything it called.
inclusive() {
  callgrind_annotate --inclusive=yes --threshold=100 "$1" 2>/dev/null |
    awk -v f="$2" '!found && index($0, f) { gsub(",", "", $1); print $1; found = 1 }'
}
capture=$(count capture)
grab=$(inclusive "$out/callgrind.capture.out" 'QWidget::grab(')
place=$(count place-paint)
placeonly=$(inclusive "$out/callgrind.place-paint.out" 'HomePreview::placeRegions()')
echo "one capture of the covered Home (1264x1680):     $capture instructions"
echo "  of which QWidget::grab:                        ${grab:-?} instructions"
awk -v a="${grab:-0}" -v b="$capture" 'BEGIN { printf "  grab share:                                    %.1f%%\n", 100 * a / b }'
echo "one placeRegions() + one paint (1184x1240):      $place instructions"
echo "  of which placeRegions():                       ${placeonly:-?} instructions"
