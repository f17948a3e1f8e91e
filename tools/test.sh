#!/usr/bin/env bash
# Runs the whole test suite: native (x86_64), native with AddressSanitizer and
# UndefinedBehaviorSanitizer, and ARMv7 hard-float under qemu-arm (the device's ABI).
# Then a bounded run (30000 inputs from a fixed seed, about a minute on 2 cores) of the
# configuration fuzz harness, built with clang in its own tree (tests/src/config/fuzz/run.sh), and
# one of the firmware check's (20000 inputs, tests/fwcheck/fuzz/run.sh).
# Last, the qt68 tree: the end-to-end scenarios in a Debian 13 root with Qt 6.8, on the native
# library built here against Qt 6.4 (tools/qt68.sh; the root is cached in /var/cache/morwick).
# And the web tree: the companion page in Debian's chromium, compared with the stand-in device and
# the command line (tests/web/run.sh).
#   tools/test.sh [native|asan|armhf|fuzz|qt68|web ...]     (default: all six)
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh test
trees=("$@"); [ ${#trees[@]} -gt 0 ] || trees=(native asan armhf fuzz qt68 web)
jobs=$(nproc)
# Most start-up scenarios spend their time waiting out the guard's real seconds, not computing,
# and every wait is for an event: on a small machine more tests than cores run at once.
test_jobs=$(( jobs < 4 ? jobs * 3 : jobs + 4 ))
failed=()
for tree in "${trees[@]}"; do
  if [ "$tree" = fuzz ]; then
    echo "== fuzz: build and run"
    cmake -S tests/src/config/fuzz -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null
    cmake --build build/fuzz -j "$jobs"
    tests/src/config/fuzz/run.sh >build/fuzz/run.log 2>&1 || { tail -n 40 build/fuzz/run.log; failed+=(fuzz); }
    tests/fwcheck/fuzz/run.sh >build/fuzz/fwcheck-run.log 2>&1 || { tail -n 40 build/fuzz/fwcheck-run.log; failed+=(fuzz); }
    continue
  fi
  if [ "$tree" = web ]; then
    echo "== web: the page in chromium"
    tests/web/run.sh || failed+=(web)
    continue
  fi
  if [ "$tree" = qt68 ]; then
    echo "== qt68: the native library"
    cmake -S . -B build/native -G Ninja >/dev/null
    cmake --build build/native --target morwick -j "$jobs"
    tools/qt68.sh build/native/src/libmorwick.so "$(cat build/native/mwk_version)" || failed+=(qt68)
    continue
  fi
  case "$tree" in
    native) opts=() ;;
    asan) opts=(-DMWK_SANITIZE=ON) ;;
    armhf) opts=(-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/armhf.cmake") ;;
    *) echo "test: unknown tree $tree" >&2; exit 2 ;;
  esac
  echo "== $tree: build"
  cmake -S . -B "build/$tree" -G Ninja "${opts[@]}" >/dev/null
  cmake --build "build/$tree" -j "$jobs"
  echo "== $tree: test"
  ctest --test-dir "build/$tree" --output-on-failure -j "$test_jobs" || failed+=("$tree")
done
[ ${#failed[@]} -eq 0 ] || { echo "test: failures in: ${failed[*]}" >&2; exit 1; }
echo "test: all trees passed"
