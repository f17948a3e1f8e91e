#!/usr/bin/env bash
# compile.sh ROOT RELATIVE COMPILER ARGUMENTS...: runs the compiler with every path in the checkout
# (under ROOT) given relative to the build tree (under RELATIVE) instead; see CMakeLists.txt.
root=$1 relative=$2
shift 2
args=()
for arg; do
  case $arg in
    "$root"/*) arg=$relative/${arg#"$root"/} ;;
    -I"$root"/*) arg=-I$relative/${arg#-I"$root"/} ;;
  esac
  args+=("$arg")
done
exec "${args[@]}"
