# The Home reading prompt in the stand-in host, with the mod loaded by Qt's plug-in loader: on a
# Kobo it reads "Go to your books" and opens My Books, while the footer's store link and every
# other case keep the store.
. "$MWK_SOURCE_DIR/tests/e2e/lib.sh"

expect_prompt_text() {
    grep -qE -- "^widget homeWidgetMetaLabel: .* text=$1\$" "$DEVICE/stdout" ||
        fail "expected the prompt's label to read: $1"
}

opening="Home reading prompt: opening My Books"

# A device whose configuration hides nothing (the default one hides the prompt's slot).
prompt_device() {
    e2e_device
    mkdir -p "$STORAGE/.adds/morwick"
    printf 'mwk_enabled:%s\n' "$1" > "$STORAGE/.adds/morwick/config"
}

# A Kobo.
prompt_device 1
e2e_run <<'SCRIPT'
home
widget homeWidgetMetaLabel
tap row2col2
view
home
tap storeLink
view
SCRIPT
expect_status 0
expect_prompt_text "Go to your books"
expect_output "view: mybooks"
expect_output "view: store"
expect_mod_log "$opening"
log_messages | grep -E "^$opening \(.*findbooks\.cpp:[0-9]+\)\$" > /dev/null ||
    fail "expected in the system log: $opening, with its source location"

# The host configures its prompt again in place, then builds a new one for the slot.
prompt_device 1
e2e_run <<'SCRIPT'
home
refill middle findread
widget homeWidgetMetaLabel
tap row2col2
view
home
refill middle stats
refill middle findread
tap row2col2
view
SCRIPT
expect_status 0
expect_prompt_text "Go to your books"
[ "$(grep -cxF "view: mybooks" "$DEVICE/stdout")" = 2 ] || fail "expected both taps to open My Books"
expect_no_output "view: store"

# Master switch off, and a Tolino: the host's own text and the store.
for run in "0|--device kobo" "1|--device tolino"; do
    prompt_device "${run%%|*}"
    # shellcheck disable=SC2086 # the options are two words
    e2e_run ${run#*|} <<'SCRIPT'
home
widget homeWidgetMetaLabel
tap row2col2
view
SCRIPT
    expect_status 0
    expect_prompt_text "Need something to read\?"
    expect_output "view: store"
    expect_no_mod_log "$opening"
done
