# Soak: SOAK_CYCLES cycles of Home reconfigurations, slot refills (the prompt replaced and refilled
# in place), host show/hide calls, cover/uncover and saves, in one run of the host with the soak
# build of the mod. At checkpoints the probe reports what the mod holds and what is alive: the
# tracked Home views, controllers and prompts never outnumber the live objects, and the process's
# descriptors do not grow. Every temporary of a save is gone at the end. In the sanitizer tree a
# leak fails the host's exit; with SOAK_MEMCHECK=1 the host runs under valgrind's memcheck.
. "$MWK_SOURCE_DIR/tests/e2e/lib.sh"

cycles=${SOAK_CYCLES:-2000}
# Checkpoints after even cycles, where the middle slot holds a prompt: a prompt the host replaced by
# another kind of widget is forgotten at the next prompt's configuration.
every=$((cycles / 8 * 2)); [ "$every" -ge 2 ] || every=2
if [ -n "${SOAK_MEMCHECK:-}" ]; then
  # Leaks that the mod could cause are definite ones; Qt keeps its own until exit on purpose.
  MWK_EMULATOR="valgrind --tool=memcheck --leak-check=full --errors-for-leak-kinds=definite
    --show-leak-kinds=definite --error-exitcode=99 --num-callers=30"
fi

e2e_device "$MWK_SOAK_MOD"
e2e_run < <(
  echo home
  echo "refill middle findread"
  echo ask mwk_soak_counts
  kinds=(findread stats)
  tops=(recommendations collections)
  for i in $(seq "$cycles"); do
    echo reconfigure
    echo "refill middle ${kinds[i % 2]}"
    echo "refill middle ${kinds[i % 2]}"
    echo "refill top ${tops[i % 2]}"
    echo "slot row2col2 hide"
    echo "slot row2col2 show"
    echo "slot row1col2 hide"
    echo "slot row1col2 show"
    echo cover
    echo uncover
    [ $((i % 10)) -ne 0 ] || echo ask mwk_soak_save
    [ $((i % every)) -ne 0 ] || echo ask mwk_soak_counts
  done
  echo quit 0
)
expect_status 0
[ -z "${SOAK_MEMCHECK:-}" ] || ! grep -q "ERROR SUMMARY: [1-9]" "$DEVICE/stderr" ||
  fail "memcheck found errors"

counts=$(sed -n 's/^ask mwk_soak_counts: //p' "$DEVICE/stdout")
[ "$(grep -c . <<<"$counts")" -ge 3 ] || fail "expected the probe's counts at three checkpoints at least"
saves=$(grep -c '^ask mwk_soak_save: saved=1$' "$DEVICE/stdout" || true)
[ "$saves" -eq $((cycles / 10)) ] || fail "expected $((cycles / 10)) saves, $saves succeeded"

value() { sed -n "s/.*\\b$2=\\([0-9]*\\).*/\\1/p" <<<"$1"; }
first=$(head -n 1 <<<"$counts")
while IFS= read -r line; do
  for pair in "homeViews liveViews" "tiles livePrompts"; do
    set -- $pair
    [ "$(value "$line" "$1")" -le "$(value "$line" "$2")" ] ||
      fail "more $1 than $2: $line"
  done
  [ "$(value "$line" homeControllers)" -le 1 ] || fail "more than one Home controller tracked: $line"
  [ "$(value "$line" fds)" -le "$(value "$first" fds)" ] || fail "descriptors grew from $first to $line"
done <<<"$counts"

leftovers=$(find "$(device_path /mnt/onboard/.adds/morwick)" -name 'config?*' | sort)
[ -z "$leftovers" ] || fail "temporaries left: $leftovers"
echo "soak: $cycles cycles, $saves saves; counts at the checkpoints:"
sed 's/^/  /' <<<"$counts"
[ -z "${SOAK_MEMCHECK:-}" ] || grep -E "definitely lost|indirectly lost|ERROR SUMMARY" "$DEVICE/stderr"
