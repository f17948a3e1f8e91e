#!/usr/bin/env bash
# Runs the whole test suite, its trees side by side:
#   native    x86_64 (build/native)
#   asan      native with AddressSanitizer and UndefinedBehaviorSanitizer (build/asan)
#   armhf     ARMv7 hard-float under qemu-arm, the device's ABI (build/armhf)
#   powercut  the power-cut test on FAT32 (label slow of the native tree), beside the others
#   fuzz      a bounded run (30000 inputs from a fixed seed, under a minute on 2 cores) of the
#             configuration fuzz harness, built with clang in its own tree (tests/src/config/fuzz/run.sh),
#             and one of the firmware check's (20000 inputs, tests/fwcheck/fuzz/run.sh)
#   qt68      the end-to-end scenarios in a Debian 13 root with Qt 6.8, on the native library
#             built here against Qt 6.4 (tools/qt68.sh; the root is cached in /var/cache/morwick)
#   web       the companion page in chromium, firefox-esr and WebKitGTK, compared with the stand-in
#             device and the command line (tests/web/run.sh)
#   tools/test.sh [TREE ...]     (default: all seven)
# Each tree is built once. The native tree is built first, alone, as powercut, qt68 and web use it;
# the other trees build meanwhile. Most start-up scenarios spend their time waiting out the guard's
# real seconds, not computing, and every wait is for an event: the trees run at once, and on a
# small machine more tests than cores. Each tree's output goes to build/logs/TREE.log and is printed
# when it ends, then a line per tree with its wall time and CPU seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh test
all=(native asan armhf powercut fuzz qt68 web)
trees=("$@"); [ ${#trees[@]} -gt 0 ] || trees=("${all[@]}")
for tree in "${trees[@]}"; do
  case " ${all[*]} " in *" $tree "*) ;; *) echo "test: unknown tree $tree (${all[*]})" >&2; exit 2 ;; esac
done
wanted() { [[ " ${trees[*]} " == *" $1 "* ]]; }
jobs=$(nproc)
test_jobs=$(( jobs < 4 ? jobs * 3 : jobs + 4 ))
logs=build/logs
mkdir -p "$logs"
# What did not change since an earlier run in this checkout is not compiled again: the trees'
# compilers go through ccache, its cache kept in /var/cache/morwick/ccache (at most 3 GB), or in
# CCACHE_DIR when that is set (bench/ci.sh --cold). A tree configured before keeps the compiler it had.
export CCACHE_DIR=${CCACHE_DIR:-/var/cache/morwick/ccache} CCACHE_MAXSIZE=3G
export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
rm -f "$logs"/*.log "$logs"/*.times "$logs"/*.times.new "$logs"/*.cpu "$logs"/native-built

# The native tree's build, before anything runs in it: everything when the native tree is tested,
# otherwise what the other trees take from it.
build_native() {
  echo "== native: build"
  cmake -S . -B build/native -G Ninja >/dev/null
  local targets=()
  if ! wanted native; then
    wanted powercut && targets+=(mwk_powercut_saver)
    wanted qt68 && targets+=(morwick)
    if wanted web; then
      mapfile -t variants < <(awk '{ print $2 }' build/native/tests/fwcheck/libraries.txt)
      targets+=(nickel-host morwick "${variants[@]}")
    fi
  fi
  cmake --build build/native -j "$jobs" ${targets[@]+--target "${targets[@]}"}
  touch "$logs/native-built"
}
# Waits for that build (the lock held while it runs); fails when it failed.
after_native() {
  flock -s "$logs/native.lock" true
  [ -e "$logs/native-built" ] || { echo "test: the native tree did not build" >&2; return 1; }
}

# build_tree TREE CMAKE_OPTION...: the trees that no other tree waits for build at a lower
# priority, so that the native tree, which three trees wait for, is built first.
build_tree() {
  local tree=$1; shift
  echo "== $tree: build"
  cmake -S . -B "build/$tree" -G Ninja "$@" >/dev/null
  nice -n 10 cmake --build "build/$tree" -j "$jobs"
}

tree_native() {
  echo "== native: test"
  ctest --test-dir build/native -LE slow --output-on-failure -j "$test_jobs"
}
tree_powercut() {
  after_native
  echo "== powercut: test (native tree, label slow)"
  ctest --test-dir build/native -L slow --output-on-failure
}
tree_asan() {
  build_tree asan -DMWK_SANITIZE=ON
  echo "== asan: test"
  ctest --test-dir build/asan --output-on-failure -j "$test_jobs"
}
tree_armhf() {
  # The web tree reads this tree's libraries: it waits until they are built (or the build failed).
  trap 'flock -u 8 2>/dev/null || true' EXIT
  build_tree armhf -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/armhf.cmake"
  flock -u 8 2>/dev/null || true
  echo "== armhf: test"
  ctest --test-dir build/armhf --output-on-failure -j "$test_jobs"
}
tree_fuzz() {
  echo "== fuzz: build and run"
  cmake -S tests/src/config/fuzz -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null
  nice -n 10 cmake --build build/fuzz -j "$jobs"
  tests/src/config/fuzz/run.sh >build/fuzz/run.log 2>&1 || { tail -n 40 build/fuzz/run.log; return 1; }
  tests/fwcheck/fuzz/run.sh >build/fuzz/fwcheck-run.log 2>&1 || { tail -n 40 build/fuzz/fwcheck-run.log; return 1; }
}
tree_qt68() {
  after_native
  echo "== qt68: the native library"
  tools/qt68.sh build/native/src/libmorwick.so "$(cat build/native/mwk_version)"
}
tree_web() {
  after_native
  ! wanted armhf || flock -s "$logs/armhf.lock" true
  echo "== web: the page in chromium"
  tests/web/run.sh
}

# The user and system seconds of the processes this shell waited for, from the second line that
# "times" wrote to FILE ("1m2.5s 0m3.1s"). Only the shell itself can say: a pipe's or a command
# substitution's shell is a new process.
cpu_of() { awk 'NR == 2 { split($1, u, "m"); split($2, s, "m"); print u[1] * 60 + u[2], s[1] * 60 + s[2] }' "$1"; }

# start TREE: runs the tree in the background, its output in its log, its wall time and CPU
# seconds (its own and those of every process it waited for) in TREE.times.
pids=() names=()
start() {
  local tree=$1
  (
    set +e
    started=$SECONDS
    ( set -e; "tree_$tree" ) >>"$logs/$tree.log" 2>&1
    status=$?
    times >"$logs/$tree.cpu"
    echo "$status $((SECONDS - started)) $(cpu_of "$logs/$tree.cpu")" >"$logs/$tree.times.new"
    mv "$logs/$tree.times.new" "$logs/$tree.times"
    exit "$status"
  ) &
  pids+=($!) names+=("$tree")
}

# The native build holds the lock from before any tree starts until it has ended.
if wanted native || wanted powercut || wanted qt68 || wanted web; then
  exec 9>"$logs/native.lock"
  flock -x 9
  (
    set +e
    started=$SECONDS
    ( set -e; build_native ) >"$logs/native.log" 2>&1
    status=$?
    flock -u 9
    if [ $status = 0 ] && wanted native; then
      ( set -e; tree_native ) >>"$logs/native.log" 2>&1
      status=$?
    fi
    times >"$logs/native.cpu"
    echo "$status $((SECONDS - started)) $(cpu_of "$logs/native.cpu")" >"$logs/native.times.new"
    mv "$logs/native.times.new" "$logs/native.times"
    exit "$status"
  ) &
  pids+=($!) names+=(native)
  exec 9>&-
fi
# The ARM tree's build holds its lock likewise, when the web tree runs beside it.
if wanted armhf && wanted web; then
  exec 8>"$logs/armhf.lock"
  flock -x 8
fi
for tree in "${trees[@]}"; do [ "$tree" = native ] || start "$tree"; done
exec 8>&-

# Each tree's output as it ends: its TREE.times is the last thing it writes. A tree whose shell
# is gone without writing it has failed.
failed=() left=("${!names[@]}")
while [ ${#left[@]} -gt 0 ]; do
  still=()
  for i in "${left[@]}"; do
    tree=${names[i]}
    if [ -e "$logs/$tree.times" ] || ! kill -0 "${pids[i]}" 2>/dev/null; then
      cat "$logs/$tree.log"
      status=1
      [ ! -e "$logs/$tree.times" ] || read -r status _ <"$logs/$tree.times"
      [ "$status" = 0 ] || failed+=("$tree")
    else
      still+=("$i")
    fi
  done
  left=(${still[@]+"${still[@]}"})
  [ ${#left[@]} -eq 0 ] || sleep 2
done
wait
for tree in "${names[@]}"; do
  read -r status wall user system <"$logs/$tree.times" || continue
  [ "$tree" = native ] && ! wanted native && tree="native (build only)"
  awk -v t="$tree" -v s="$status" -v w="$wall" -v u="$user" -v y="$system" 'BEGIN {
    printf "test: tree %s %s: wall %d s, CPU %.0f s\n", t, s == 0 ? "passed" : "FAILED", w, u + y }'
done
[ ${#failed[@]} -eq 0 ] || { echo "test: failures in: ${failed[*]}" >&2; exit 1; }
echo "test: all trees passed"
