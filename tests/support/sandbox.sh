# Sourced by shell tests that write to /mnt/onboard or /usr/local/Kobo themselves (inside
# sim/sandbox): `mwk_require_sandbox` ends the script, with a message and a failing status, unless
# it runs in the sandbox's own private mount namespace (the one sim/sandbox records in
# MWK_SANDBOX_NS) with /mnt/onboard and /usr/local/Kobo mounted. The check of sandbox_guard.c.
mwk_require_sandbox() {
    local here
    here=$(readlink /proc/self/ns/mnt 2>/dev/null) || here=""
    if [ -z "${MWK_SANDBOX_NS:-}" ] || [ "$here" != "$MWK_SANDBOX_NS" ] ||
       [ "$here" = "$(readlink /proc/1/ns/mnt 2>/dev/null)" ] ||
       ! awk '$5 == "/mnt/onboard" { s = 1 } $5 == "/usr/local/Kobo" { k = 1 } END { exit !(s && k) }' \
           /proc/self/mountinfo; then
        echo "${0##*/}: refusing to run outside sim/sandbox: it writes to /mnt/onboard and" \
             "/usr/local/Kobo, which here may be this machine's own folders" >&2
        exit 2
    fi
}
