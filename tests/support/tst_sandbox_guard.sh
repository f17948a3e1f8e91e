#!/usr/bin/env bash
# The guard of the sandboxed tests: run outside sim/sandbox, each program named on the command
# line ends at once, with the guard's message and a failing status, and leaves /mnt/onboard and
# /usr/local/Kobo as they were. "Outside" is a mount namespace of this script's own whose
# /mnt/onboard and /usr/local/Kobo are tmpfs folders holding a user's files, as on a machine
# that has them; the environment a user may have kept from a sandbox changes nothing.
#   tst_sandbox_guard.sh [EMULATOR...] -- PROGRAM...
set -euo pipefail

if [ -z "${MWK_GUARD_INSIDE:-}" ]; then
  [ "$(id -u)" = 0 ] || { echo "tst_sandbox_guard: needs root for a mount namespace" >&2; exit 2; }
  MWK_GUARD_OUTER_NS=$(readlink /proc/self/ns/mnt) MWK_GUARD_INSIDE=1 exec unshare --mount --propagation private -- bash "$0" "$@"
fi

emulator=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do emulator+=("$1"); shift; done
shift

# The machine's folders stay under the tmpfs mounts, which exist in this namespace only.
mount -t tmpfs -o mode=0755 tmpfs /mnt
mount -t tmpfs -o mode=0755 tmpfs /usr/local
mkdir -p /mnt/onboard/.adds/morwick /usr/local/Kobo/imageformats
printf 'mwk_enabled:1\n' > /mnt/onboard/.adds/morwick/config
printf 'a book\n' > /mnt/onboard/book.epub
printf 'another plug-in\n' > /usr/local/Kobo/imageformats/libother.so

snapshot() {
  find /mnt /usr/local -printf '%p %y %s %m\n' | sort
  find /mnt /usr/local -type f -exec md5sum {} + | sort
}
before=$(snapshot)
own_ns=$(readlink /proc/self/ns/mnt)

failures=0
for program in "$@"; do
  # Nothing; the variable a user may have kept; the namespace of the caller (a sandbox's variables
  # kept in the machine's own shell); this very namespace, where the folders are no sandbox mounts.
  for env in "" "MWK_SANDBOX_INSIDE=1" "MWK_SANDBOX_INSIDE=1 MWK_SANDBOX_NS=$MWK_GUARD_OUTER_NS" \
             "MWK_SANDBOX_INSIDE=1 MWK_SANDBOX_NS=$own_ns"; do
    set +e
    # shellcheck disable=SC2086 # the assignments are words
    err=$(env -u MWK_SANDBOX_INSIDE -u MWK_SANDBOX_NS $env "${emulator[@]}" "$program" 2>&1 >/dev/null)
    status=$?
    set -e
    case_name="${program##*/} with ${env:-no sandbox variables}"
    if [ "$status" != 2 ]; then
      echo "FAIL: $case_name: exit status $status, expected 2" >&2; failures=$((failures + 1))
    fi
    if ! grep -q "refusing to run outside sim/sandbox" <<<"$err"; then
      echo "FAIL: $case_name: no refusal message; it wrote:" >&2; printf '%s\n' "$err" >&2
      failures=$((failures + 1))
    fi
    after=$(snapshot)
    if [ "$after" != "$before" ]; then
      echo "FAIL: $case_name changed the shipped folders:" >&2
      diff <(printf '%s\n' "$before") <(printf '%s\n' "$after") >&2 || true
      failures=$((failures + 1))
    fi
  done
done

# The sandbox itself: its inner half mounts nothing unless it is in a namespace of its own, and a
# kept MWK_SANDBOX_INSIDE does not make it skip making one.
check_sandbox() {
  local expect=$1; shift
  local out status
  out=$("$MWK_SOURCE_DIR/sim/sandbox" "$@" 2>&1) && status=0 || status=$?
  if ! grep -q -- "$expect" <<<"$out"; then
    echo "FAIL: sim/sandbox $*: status $status, expected \"$expect\" in: $out" >&2
    failures=$((failures + 1))
  fi
}
check_sandbox "not in a mount namespace of its own" --inside "$own_ns" -- true
MWK_SANDBOX_INSIDE=1 check_sandbox "^in a namespace of its own$" -- \
  sh -c '[ -n "$MWK_SANDBOX_NS" ] && [ "$MWK_SANDBOX_NS" != "$0" ] && echo "in a namespace of its own"' "$own_ns"
after=$(snapshot)
[ "$after" = "$before" ] || { echo "FAIL: sim/sandbox changed the folders of its caller" >&2; failures=$((failures + 1)); }

echo "tst_sandbox_guard: $failures failure(s)"
[ "$failures" = 0 ]
