#!/usr/bin/env bash
# What a CI run costs: runs .ci/run in a clean clone of COMMIT (default HEAD) on two cores
# (taskset -c CORES, default 0,1) under /usr/bin/time, and prints its wall time and its CPU
# seconds (user + system of every process it waited for). A benchmark, not a test: it judges
# nothing. As root, as CI runs; what the suite keeps between runs (/var/cache/morwick: the qt68
# root, the kernel; npm's cache) is used as CI would find it. With --cold the compilers start from
# an empty cache (/var/tmp/morwick-ci-ccache, emptied first), as on a CI machine that keeps nothing.
#   bench/ci.sh [--cores LIST] [--keep] [--cold] [COMMIT]
# The run's output, each line after the seconds since the start, goes to
# /var/tmp/morwick-ci-COMMIT.log; the clone (/var/tmp/morwick-ci) is removed afterwards unless
# --keep. Other work on the same cores lengthens the wall time; the CPU seconds hold.
set -euo pipefail
# All of it read before it runs: the script may change while a run of 30 minutes uses it.
main() {
  local cores=0,1 keep=0 cold=0 commit=HEAD
  while [ $# -gt 0 ]; do
    case "$1" in
      --cores) cores=$2; shift 2 ;;
      --keep) keep=1; shift ;;
      --cold) cold=1; shift ;;
      -*) echo "usage: bench/ci.sh [--cores LIST] [--keep] [--cold] [COMMIT]" >&2; exit 2 ;;
      *) commit=$1; shift ;;
    esac
  done
  [ "$(id -u)" = 0 ] || { echo "bench/ci.sh: CI runs as root; run it as root" >&2; exit 2; }
  src=$(cd "$(dirname "$0")/.." && pwd)
  rev=$(git -C "$src" rev-parse --short=7 "$commit")
  # One folder for every run, as a CI machine's checkout: what the suite keeps between runs (the
  # compiler cache) is for that folder.
  dir=/var/tmp/morwick-ci log=/var/tmp/morwick-ci-$rev.log times=/var/tmp/morwick-ci-$rev.time
  # Nothing is mounted below the clone once a run has ended: the suite's mounts live in namespaces.
  rm -rf --one-file-system "$dir"
  git clone -q --no-local "$src" "$dir"
  git -C "$dir" checkout -q --detach "$rev"
  if [ $cold = 1 ]; then
    export CCACHE_DIR=/var/tmp/morwick-ci-ccache
    rm -rf --one-file-system "$CCACHE_DIR" "$CCACHE_DIR-qt68"
  fi
  echo "bench: .ci/run of $rev in $dir on cores $cores$([ $cold = 1 ] && echo ", empty compiler caches"); log $log"
  cd "$dir"
  status=0
  taskset -c "$cores" /usr/bin/time -o "$times" -f '%e %U %S' bash .ci/run 2>&1 |
    while IFS= read -r line; do printf '%5d %s\n' "$SECONDS" "$line"; done >"$log" || status=$?
  read -r wall user system < <(tail -n 1 "$times")
  cd /
  [ $keep = 1 ] || rm -rf --one-file-system "$dir"
  grep -E '^ *[0-9]+ (test: |tree )' "$log" || true
  awk -v rev="$rev" -v status="$status" -v wall="$wall" -v user="$user" -v sys="$system" 'BEGIN {
    printf "bench: %s: exit %s, wall %.0f s (%.1f min), CPU %.0f s (user %.0f + system %.0f)\n",
      rev, status, wall, wall / 60, user + sys, user, sys }'
}
main "$@"
