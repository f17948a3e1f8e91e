# The mod log stays within its cap while the host runs: an invalid boolean writes its warning at
# every look-up, and Home looks the rules up at every refill, for thousands of cycles in one run
# of the host. Neither "morwick.log" nor "morwick.log.old" may pass 262144 bytes by more than
# one line, and the warning is still written whole.
. "$MWK_SOURCE_DIR/tests/e2e/lib.sh"

cycles=${LOG_CAP_CYCLES:-3000}
cap=262144

e2e_device
mkdir -p "$STORAGE/.adds/morwick"
printf 'mwk_enabled:1\nhide_home_row3_enabled:maybe\n' > "$STORAGE/.adds/morwick/config"
e2e_run < <(
  echo home
  for _ in $(seq "$cycles"); do printf 'cover\nuncover\nrefill top stats\n'; done
  echo quit 0
)
expect_status 0

log=$(device_path /mnt/onboard/.adds/morwick/morwick.log)
old=$(device_path /mnt/onboard/.adds/morwick/morwick.log.old)
[ -f "$old" ] || fail "expected morwick.log.old: morwick.log is $(stat -c %s "$log") bytes and was never rotated"
longest=$(cat "$log" "$old" | awk '{ if (length($0) + 1 > n) n = length($0) + 1 } END { print n }')
for f in "$log" "$old"; do
  size=$(stat -c %s "$f")
  [ "$size" -le $((cap + longest)) ] || fail "${f##*/} is $size bytes, past the cap $cap by more than one line ($longest bytes)"
done
warnings=$(cat "$log" "$old" | grep -c "hide_home_row3_enabled" || true)
[ "$warnings" -gt 1000 ] || fail "expected the warning at every look-up, found it $warnings times"
tail -n 1 "$log" | grep -q "hide_home_row3_enabled" || fail "the last line of the log is not the warning"
echo "log_cap: $cycles cycles; morwick.log $(stat -c %s "$log") bytes, morwick.log.old $(stat -c %s "$old") bytes, $warnings warnings kept"
