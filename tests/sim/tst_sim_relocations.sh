# The stand-in host library as a mod's hook installer needs it: soname "libnickel.so.1.0.0", every
# hooked function a strong exported definition, and exactly one jump-slot relocation (the import
# slot that gets redirected) for each, of the machine's own jump-slot type; a file-local function
# right after HomePageController::configureHomeWidgets(). The large variants also have tens of
# thousands of exported functions and thousands of import slots, with the hooked ones spread among
# them, and the "now" variant is bound at load with full RELRO.
#   tst_sim_relocations.sh LIBRARY HOST_TABLE_HEADER [lazy|now]
set -euo pipefail
lib=$1 table=$2 padded=${3:-}
status=0
bad() { echo "FAIL: $*" >&2; status=1; }

# The hook rows of the host table; a name that several rows share is spelled once in mwk_host_names.
hook_names() {
    tr '\n' ' ' < "$table" | grep -o 'MWK_HOST_HOOK([a-z_]*, *[A-Za-z_:"0-9]*' | sed 's/.*, *//' |
        while read -r name; do
            case $name in
                \"*) name=${name#\"}; echo "${name%\"}" ;;
                mwk_host_names::*) sed -n "s/.* char ${name#mwk_host_names::}\[\] = \"\(.*\)\";/\1/p" "$table" ;;
            esac
        done
}
mapfile -t hooked < <(hook_names)
[ ${#hooked[@]} -eq 9 ] || bad "expected 9 hooked names in $table, found ${#hooked[@]}"

soname=$(readelf -dW "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]$/\1/p')
[ "$soname" = libnickel.so.1.0.0 ] || bad "soname is '$soname', expected libnickel.so.1.0.0"

machine=$(readelf -hW "$lib" | sed -n 's/^ *Machine: *//p')
case "$machine" in
    *X86-64*) slot=R_X86_64_JUMP_SLOT ;;
    ARM) slot=R_ARM_JUMP_SLOT ;;
    *) bad "unexpected machine '$machine'"; exit 1 ;;
esac

relocs=$(readelf -rW "$lib")
symbols=$(readelf --dyn-syms -W "$lib")
for name in "${hooked[@]}"; do
    count=$(awk -v s="$slot" -v n="$name" '$3 == s && $5 == n' <<< "$relocs" | wc -l)
    [ "$count" -eq 1 ] || bad "$name: $count $slot relocations, expected 1"
    other=$(awk -v s="$slot" -v n="$name" '$3 != s && $5 == n' <<< "$relocs" | wc -l)
    [ "$other" -eq 0 ] || bad "$name: $other relocations of another type (its address is taken)"
    def=$(awk -v n="$name" '$8 == n && $7 != "UND" { print $4, $5, $6 }' <<< "$symbols")
    [ "$def" = "FUNC GLOBAL DEFAULT" ] || bad "$name: '$def', expected a defined FUNC GLOBAL DEFAULT symbol"
done

# The function that follows configureHomeWidgets() in the full symbol table is the file-local one,
# and no exported symbol lies between the two.
controller=_ZN18HomePageController20configureHomeWidgetsEv beside=_ZL19askBesideControllerv
next=$(readelf -sW "$lib" | awk '$4 == "FUNC" && $2 ~ /^[0-9a-f]+$/ { print $2, $3, $8 }' | sort -u |
       awk -v c="$controller" 'found == 1 { print $3; found = 2 } $3 == c { found = 1 }')
[ "$next" = "$beside" ] || bad "the function after $controller is '$next', expected $beside"
! awk '{ print $8 }' <<< "$symbols" | grep -qxF "$beside" || bad "$beside is exported"

if [ -n "$padded" ]; then
    slots=$(grep -c "$slot" <<< "$relocs")
    functions=$(awk '$4 == "FUNC" && $7 != "UND"' <<< "$symbols" | wc -l)
    [ "$slots" -ge 10000 ] || bad "$slots import slots, expected at least 10000"
    [ "$functions" -ge 50000 ] || bad "$functions exported functions, expected at least 50000"
    positions=$(awk -v s="$slot" '$3 == s { n++; print n, $5 }' <<< "$relocs" |
                grep -wFf <(printf '%s\n' "${hooked[@]}") | cut -d' ' -f1 | sort -n | tr '\n' ' ')
    first=${positions%% *} last=$(wc -w <<< "$positions")
    last=$(cut -d' ' -f"$last" <<< "$positions")
    [ "$first" -gt 500 ] && [ $((slots - last)) -lt $((slots / 2)) ] ||
        bad "hooked slots at $positions of $slots: not spread among the others"
    flags=$(readelf -dW "$lib" | grep -E '\((FLAGS|FLAGS_1)\)' || true)
    relro=$(readelf -lW "$lib" | grep -c GNU_RELRO || true)
    if [ "$padded" = now ]; then
        grep -q BIND_NOW <<< "$flags" && [ "$relro" = 1 ] || bad "not bound at load with RELRO: $flags"
    else
        ! grep -q BIND_NOW <<< "$flags" || bad "bound at load: $flags"
    fi
    echo "libnickel ($padded): $functions exported functions, $slots import slots, hooked at $positions"
fi
[ $status -eq 0 ] && echo "libnickel: soname and ${#hooked[@]} import slots as expected ($slot)"
exit $status
