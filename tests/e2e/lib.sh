# End-to-end scenario helpers: a fresh device, the stand-in host run in the sandbox, and checks
# with clear failure messages. A scenario is a bash script registered with mwk_add_e2e_test
# (tests/e2e/e2e.cmake), which sets MWK_HOST, MWK_NICKEL, MWK_MOD, MWK_SANDBOX, MWK_EMULATOR,
# MWK_SOURCE_DIR, MWK_BUILD_DIR and MWK_VERSION (the mod's version string). It starts with:
#   . "$MWK_SOURCE_DIR/tests/e2e/lib.sh"
#
# e2e_device [LIBRARY]
#     A fresh device in a temporary folder $DEVICE (removed when the scenario ends): $STORAGE
#     (seen as /mnt/onboard), $KOBO (seen as /usr/local/Kobo) holding a copy of libnickel.so.1.0.0,
#     and $KOBO/imageformats holding a copy of LIBRARY (default: the mod, $MWK_MOD) under its own
#     file name. An empty LIBRARY ("") leaves imageformats empty. Files may be placed in $STORAGE
#     before the run (e.g. "$STORAGE/.adds/morwick/config").
# e2e_run [HOST OPTION...] < SCRIPT
#     Runs nickel-host in the sandbox on the device with the script read from standard input (see
#     README.md for the options and actions). Sets $HOST_STATUS; the host's standard output is
#     in $DEVICE/stdout, its standard error in $DEVICE/stderr and the system log in $DEVICE/syslog.
#     May be called several times on the same device (each run is one start of the host).
#     With E2E_PRELOAD set to a library of the tree, the host (and only the host) runs with it
#     preloaded.
# e2e_reference_home WIDGET...
#     Home as the host builds it, without the mod, on a fresh device of its own: the run describes
#     each WIDGET, and $REFERENCE_HOME holds its "widget NAME: ..." lines, in that order.
# expect_status CODE                   the last run's exit status is CODE
# expect_output LINE / expect_no_output LINE
#                                      a line of the host's standard output is exactly LINE
# expect_log MESSAGE / expect_no_log MESSAGE
#                                      a system log line whose message, after its first "(Name) "
#                                      prefix, is exactly MESSAGE (e.g. "(Grapnel) done init")
# log_messages                         prints those messages, one a line (in a pipeline, let the
#                                      reader read everything: `grep -q` ends it early, and pipefail
#                                      then fails the pipeline)
# expect_file PATH / expect_no_file PATH
#                                      PATH exists / does not exist on the device; PATH is a device
#                                      path ("/mnt/onboard/...", "/usr/local/Kobo/...")
# expect_file_content PATH TEXT        the file's bytes are exactly TEXT (printf %s, no newline added)
# expect_mod_log TEXT / expect_no_mod_log TEXT
#                                      a line of /mnt/onboard/.adds/morwick/morwick.log contains TEXT
# device_path PATH                     prints where a device path lives on this machine
# fail MESSAGE                         ends the scenario as failed, showing the last run's output
set -euo pipefail

: "${MWK_HOST:?run through mwk_add_e2e_test}" "${MWK_NICKEL:?}" "${MWK_SANDBOX:?}"
MWK_EMULATOR=${MWK_EMULATOR:-}
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

DEVICE="" STORAGE="" KOBO="" HOST_STATUS=""
e2e_devices=()

e2e_cleanup() {
    local d
    for d in "${e2e_devices[@]}"; do rm -rf --one-file-system -- "$d"; done
}
trap e2e_cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    if [ -n "$DEVICE" ]; then
        local f
        for f in stdout stderr syslog; do
            [ -f "$DEVICE/$f" ] || continue
            echo "--- host $f:" >&2
            cat "$DEVICE/$f" >&2
        done
        local mod_log="$STORAGE/.adds/morwick/morwick.log"
        [ -f "$mod_log" ] && { echo "--- morwick.log:" >&2; cat "$mod_log" >&2; }
    fi
    exit 1
}

e2e_device() {
    local library=${1-${MWK_MOD:-}}
    DEVICE=$(mktemp -d /tmp/mwk-e2e.XXXXXX)
    e2e_devices+=("$DEVICE")
    STORAGE=$DEVICE/storage
    KOBO=$DEVICE/kobo
    mkdir -p "$STORAGE" "$KOBO/imageformats"
    cp "$MWK_NICKEL" "$KOBO/libnickel.so.1.0.0"
    if [ -n "$library" ]; then
        [ -f "$library" ] || fail "e2e_device: no library $library"
        cp "$library" "$KOBO/imageformats/"
    fi
}

e2e_run() {
    [ -n "$DEVICE" ] || fail "e2e_run: call e2e_device first"
    cat > "$DEVICE/script"
    # The emulator (a word or nothing), and what E2E_PRELOAD names preloaded into the host only.
    local run=()
    if [ -n "$MWK_EMULATOR" ]; then
        # shellcheck disable=SC2206
        run=($MWK_EMULATOR)
        [ -z "${E2E_PRELOAD:-}" ] || run+=(-E "LD_PRELOAD=$E2E_PRELOAD")
    elif [ -n "${E2E_PRELOAD:-}" ]; then
        run=(env "LD_PRELOAD=$E2E_PRELOAD")
    fi
    set +e
    "$MWK_SANDBOX" --storage "$STORAGE" --kobo "$KOBO" --syslog "$DEVICE/syslog" -- "${run[@]}" \
        "$MWK_HOST" "$@" "$DEVICE/script" > "$DEVICE/stdout" 2> "$DEVICE/stderr"
    HOST_STATUS=$?
    set -e
}

e2e_reference_home() {
    e2e_device ""
    e2e_run <<SCRIPT
home
$(printf 'widget %s\n' "$@")
SCRIPT
    expect_status 0
    REFERENCE_HOME=$(grep '^widget ' "$DEVICE/stdout") || fail "the reference run described no widget"
}

expect_status() {
    [ "$HOST_STATUS" = "$1" ] || fail "expected exit status $1, got $HOST_STATUS"
}

expect_output() {
    grep -qxF -- "$1" "$DEVICE/stdout" || fail "expected the host to print: $1"
}

expect_no_output() {
    ! grep -qxF -- "$1" "$DEVICE/stdout" || fail "expected the host not to print: $1"
}

log_messages() {
    local line
    while IFS= read -r line; do
        case "$line" in "("*") "*) printf '%s\n' "${line#*) }" ;; esac
    done < <("$MWK_SOURCE_DIR/tests/support/logmessages" "$DEVICE/syslog")
}

# grep reads everything (no -q) so that the writer never dies of a closed pipe under pipefail.
expect_log() {
    log_messages | grep -xF -- "$1" > /dev/null || fail "expected in the system log: $1"
}

expect_no_log() {
    ! log_messages | grep -xF -- "$1" > /dev/null || fail "expected not in the system log: $1"
}

device_path() {
    case "$1" in
        /mnt/onboard/*) printf '%s\n' "$STORAGE/${1#/mnt/onboard/}" ;;
        /mnt/onboard) printf '%s\n' "$STORAGE" ;;
        /usr/local/Kobo/*) printf '%s\n' "$KOBO/${1#/usr/local/Kobo/}" ;;
        /usr/local/Kobo) printf '%s\n' "$KOBO" ;;
        *) fail "device_path: $1 is not under /mnt/onboard or /usr/local/Kobo" ;;
    esac
}

expect_file() {
    local path
    path=$(device_path "$1")
    [ -e "$path" ] || fail "expected file $1"
}

expect_no_file() {
    local path
    path=$(device_path "$1")
    [ ! -e "$path" ] && [ ! -L "$path" ] || fail "expected no file $1"
}

expect_file_content() {
    local path
    path=$(device_path "$1")
    [ -f "$path" ] || fail "expected file $1"
    cmp -s "$path" <(printf '%s' "$2") || fail "file $1 differs from the expected bytes:
--- expected:
$2
--- found:
$(cat "$path")"
}

expect_mod_log() {
    local log="$STORAGE/.adds/morwick/morwick.log"
    [ -f "$log" ] && grep -qF -- "$1" "$log" || fail "expected in morwick.log: $1"
}

expect_no_mod_log() {
    local log="$STORAGE/.adds/morwick/morwick.log"
    [ ! -f "$log" ] || ! grep -qF -- "$1" "$log" || fail "expected not in morwick.log: $1"
}
