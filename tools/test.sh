#!/usr/bin/env bash
# Runs the whole test suite: native (x86_64), native with AddressSanitizer and
# UndefinedBehaviorSanitizer, and ARMv7 hard-float under qemu-arm (the device's ABI).
#   tools/test.sh [native|asan|armhf ...]     (default: all three)
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh
trees=("$@"); [ ${#trees[@]} -gt 0 ] || trees=(native asan armhf)
jobs=$(nproc)
failed=()
for tree in "${trees[@]}"; do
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
  ctest --test-dir "build/$tree" --output-on-failure -j "$jobs" || failed+=("$tree")
done
[ ${#failed[@]} -eq 0 ] || { echo "test: failures in: ${failed[*]}" >&2; exit 1; }
echo "test: all trees passed"
