# The stand-in host library as a mod's hook installer needs it: soname "libnickel.so.1.0.0", every
# hooked function a strong exported definition, and exactly one jump-slot relocation (the import
# slot that gets redirected) for each, of the machine's own jump-slot type.
#   tst_sim_relocations.sh LIBRARY HOOK_TABLE_SOURCE
set -euo pipefail
lib=$1 table=$2
status=0
bad() { echo "FAIL: $*" >&2; status=1; }

mapfile -t hooked < <(grep -o '{"_Z[A-Za-z0-9_]*", "_gp_' "$table" | cut -d'"' -f2)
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
[ $status -eq 0 ] && echo "libnickel: soname and ${#hooked[@]} import slots as expected ($slot)"
exit $status
