#!/usr/bin/env bash
# A program built with gp_compat.h imports the loader functions and the thread functions at their
# old versions, and the stat family only through __xstat, __fxstat and __lxstat (GLIBC_2.4).
#   compat_bindings.sh PROGRAM
set -euo pipefail
imports=$(readelf --dyn-syms -W "$1" | awk '$7 == "UND" { sub(/ \([0-9]+\)$/, "", $8); print $8 }')
fail=""
for expected in dladdr@GLIBC_2.4 dladdr1@GLIBC_2.4 dlclose@GLIBC_2.4 dlerror@GLIBC_2.4 \
    dlinfo@GLIBC_2.4 dlopen@GLIBC_2.4 dlsym@GLIBC_2.4 pthread_create@GLIBC_2.4 \
    pthread_setname_np@GLIBC_2.12 pthread_mutex_trylock@GLIBC_2.4 pthread_mutex_timedlock@GLIBC_2.4 \
    __xstat@GLIBC_2.4 __fxstat@GLIBC_2.4 __lxstat@GLIBC_2.4; do
  grep -qxF "$expected" <<<"$imports" || fail+=" missing:$expected"
done
for unexpected in $(grep -E '^(stat|fstat|lstat)@' <<<"$imports"); do fail+=" imported:$unexpected"; done
[ -z "$fail" ] || { echo "compat_bindings: $1:$fail" >&2; echo "imports:" $imports >&2; exit 1; }
echo "compat_bindings: old entry points bound"
