# Soak: SOAK_CYCLES cycles of Home reconfigurations, slot refills (the prompt replaced and refilled
# in place), host show/hide calls, cover/uncover and, every tenth cycle, a save through the
# settings page, in one run of the host with the soak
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
    if [ $((i % 10)) -eq 0 ]; then
      # A save as the user makes one: the settings page, a tap on the prompt's region, back Home.
      printf 'settings\ntap mwkHomeScreen\ntouch mwkPreview_hide_home_row2col2_enabled\n'
      printf 'switch mwkPreview_hide_home_row2col2_enabled\nhome\n'
    fi
    [ $((i % every)) -ne 0 ] || echo ask mwk_soak_counts
  done
  echo quit 0
)
expect_status 0
[ -z "${SOAK_MEMCHECK:-}" ] || ! grep -q "ERROR SUMMARY: [1-9]" "$DEVICE/stderr" ||
  fail "memcheck found errors"

counts=$(sed -n 's/^ask mwk_soak_counts: //p' "$DEVICE/stdout")
[ "$(grep -c . <<<"$counts")" -ge 3 ] || fail "expected the probe's counts at three checkpoints at least"
# The default configuration hides the prompt: the taps show and hide it in turn.
switches=$(sed -n 's/^switch mwkPreview_hide_home_row2col2_enabled: checked=\([01]\) .*/\1/p' "$DEVICE/stdout" | tr -d '\n')
saves=$((cycles / 10))
expected=$(for i in $(seq "$saves"); do printf '%d' $((i % 2 == 0)); done)
[ "$switches" = "$expected" ] || fail "expected the switch to alternate $saves times, got: $switches"
expected_value=$((saves % 2 == 0))
grep -qx "hide_home_row2col2_enabled:$expected_value" "$(device_path /mnt/onboard/.adds/morwick/config)" ||
  fail "expected hide_home_row2col2_enabled:$expected_value in the saved configuration"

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
