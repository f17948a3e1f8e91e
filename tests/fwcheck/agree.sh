# The firmware check tells the truth: for one host library ($MWK_NICKEL), the check's verdict per
# feature and the lines it says a start logs (its technical lines, --details) are those of a start
# of the mod with that library in the stand-in host; the library's KoboRoot.tgz and firmware zip
# get the same answer. Two starts: on a Kobo (settings entry, reading prompt, the start-up's lines)
# and on a Tolino with the books layout switched on.
. "$MWK_SOURCE_DIR/tests/e2e/lib.sh"

work=$(mktemp -d /tmp/mwk-fwcheck.XXXXXX)
e2e_devices+=("$work")
report=$work/report
set +e
"$MWK_SOURCE_DIR/tools/check-firmware.sh" --details "$MWK_NICKEL" > "$report"
check_status=$?
set -e
[ "$check_status" -le 2 ] || { cat "$report"; fail "the check could not read $MWK_NICKEL (status $check_status)"; }

# The same library in a KoboRoot.tgz and in a firmware zip (deflated and stored) gets the same
# answer, word for word, below the heading that says where it was found.
mkdir -p "$work/root/usr/local/Kobo"
cp "$MWK_NICKEL" "$work/root/usr/local/Kobo/libnickel.so.1.0.0"
bsdtar -czf "$work/KoboRoot.tgz" -C "$work/root" ./usr
(cd "$work" && bsdtar --format zip -cf update.zip KoboRoot.tgz &&
    bsdtar --format zip --options zip:compression=store -cf stored.zip KoboRoot.tgz)
for form in KoboRoot.tgz update.zip stored.zip; do
    set +e
    "$MWK_SOURCE_DIR/tools/check-firmware.sh" --details "$work/$form" > "$work/$form.report"
    form_status=$?
    set -e
    head -n 1 "$work/$form.report" | grep -qF "usr/local/Kobo/libnickel.so.1.0.0" ||
        fail "$form: the heading does not say where the library is: $(head -n 1 "$work/$form.report")"
    cmp -s <(tail -n +2 "$report") <(tail -n +2 "$work/$form.report") && [ "$form_status" = "$check_status" ] ||
        fail "$form: status $form_status, the answer differs from the library's:
$(diff <(tail -n +2 "$report") <(tail -n +2 "$work/$form.report"))"
done

# The check's lines under one heading, up to the blank line after it.
section() {
    sed -n "/^$1/,/^\$/{/^  /s/^  //p}" "$report"
}
section 'A start with this library would log' | grep -v '^nothing: ' | sort > "$report.expected" || true

config() {
    mkdir -p "$STORAGE/.adds/morwick"
    printf 'mwk_enabled:1\ntolino_home_books_enabled:1\n' > "$STORAGE/.adds/morwick/config"
}

e2e_device
config
e2e_run <<'SCRIPT'
home
widget homeWidgetMetaLabel
tap row2col2
view
settings
entries
SCRIPT
expect_status 0
# What the start logged about the library: the installer's refusals and what followed them, and
# the mod's lines about missing names ("... unavailable: ...", "settings: missing ...") without
# their source location.
log_messages | sed 's/ ([^ ()]*:[0-9]*)$//' |
    grep -E '^\(Grapnel\) (\.\.\. dlhook: error: |\.\.\. info: could not hook symbol|\.\.\. fatal: could not hook symbol|fatal error$|compatibility failure)|^[A-Za-z0-9 ]+ unavailable: |^[A-Za-z0-9 ]+: missing ' |
    sort > "$report.logged" || true
cmp -s "$report.expected" "$report.logged" ||
    fail "the check and the start disagree on the start's lines:
$(diff "$report.expected" "$report.logged" | sed -n 's/^</  only the check: /p; s/^>/  only the start: /p')"

parked=0
# grep reads everything (no -q): under pipefail a writer cut short fails the pipeline.
log_messages | grep -xF "(Grapnel) compatibility failure: leaving plugin parked" > /dev/null && parked=1
redirected() {
    log_messages | grep -F -- "(Grapnel) ... info: redirected ('libnickel.so.1.0.0'" | grep -F -- "'$1'=" > /dev/null
}
startup=$(log_messages | sed -n 's/.*startup: enabled=.* slothooks=\([^ ]*\).*/\1/p')
top=on middle=on
[ -n "$startup" ] || top=off middle=off
case "$startup" in "(nil)/"*) top=off ;; esac
case "$startup" in *"/(nil)") middle=off ;; esac
home=off live=off settings=off prompt=off tolino=off
redirected _ZN12HomePageViewC1EP7QWidget && home=on
redirected _ZN18HomePageController16configureWidgetsEv && live=on
grep -q '^entry: mwkHomeScreen ' "$DEVICE/stdout" && settings=on
grep -q '^widget homeWidgetMetaLabel: .* text=Go to your books$' "$DEVICE/stdout" &&
    grep -qx 'view: mybooks' "$DEVICE/stdout" && prompt=on

e2e_device
config
e2e_run --device tolino <<'SCRIPT'
home
layout
widget row1col2
SCRIPT
expect_status 0
grep -qx 'layout: kobo' "$DEVICE/stdout" &&
    grep -q '^widget row1col2: .* kind=recommendations ' "$DEVICE/stdout" && tolino=on

# The check's words for each feature, and what the starts did.
observed() {
    case "$1" in
        "Home widget hiding") echo "$home" ;;
        "row1col2 refill") echo "$top" ;;
        "row2col2 refill") echo "$middle" ;;
        "Tolino books layout") echo "$tolino" ;;
        "live Home configuration") echo "$live" ;;
        "settings") echo "$settings" ;;
        "Home reading prompt") echo "$prompt" ;;
        *) fail "the check names a feature this test does not know: $1" ;;
    esac
}
features=0 disagree=""
while IFS= read -r line; do
    feature=${line%%: *} verdict=${line#*: }
    case "$verdict" in on | "on, with less"*) told=on ;; *) told=off ;; esac
    did=$(observed "$feature")
    [ "$told" = "$did" ] || disagree+="
  $feature: the check says $verdict; the start: $did"
    features=$((features + 1))
done < <(section 'Verdict per feature')
[ "$features" = 7 ] || fail "expected a verdict for 7 features, found $features"
[ -z "$disagree" ] || fail "the check and the start disagree:$disagree"

# The exit status follows the verdict.
if [ "$parked" = 1 ]; then want=2
elif section 'Verdict per feature' | grep -v ': on$' > /dev/null; then want=1
else want=0; fi
[ "$check_status" = "$want" ] || fail "the check's exit status is $check_status, expected $want"
echo "agree: ${MWK_NICKEL}: status $check_status; home=$home top=$top middle=$middle tolino=$tolino live=$live settings=$settings prompt=$prompt"
