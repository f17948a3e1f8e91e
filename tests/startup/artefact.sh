#!/usr/bin/env bash
# The library that ships exports exactly what the host and other tools call by name; with --arm,
# it is also ELF32, ARM, EABI5, hard-float ABI (arguments in VFP registers) and Thumb-2 code.
#   artefact.sh LIBRARY [--arm]
set -euo pipefail
lib=$1 arm=${2:-}
fail() { echo "artefact: $*" >&2; exit 1; }
if [ "$arm" = --arm ]; then
header=$(readelf -h "$lib")
grep -Eq 'Class:[[:space:]]+ELF32$' <<<"$header" || fail "not ELF32"
grep -Eq 'Machine:[[:space:]]+ARM$' <<<"$header" || fail "not ARM"
grep -Eq 'Flags:.*Version5 EABI, hard-float ABI' <<<"$header" || fail "not EABI5 hard-float"
attributes=$(readelf -A "$lib")
grep -Eq 'Tag_ABI_VFP_args: VFP registers' <<<"$attributes" || fail "arguments not passed in VFP registers"
grep -Eq 'Tag_THUMB_ISA_use: Thumb-2' <<<"$attributes" || fail "not Thumb-2 code"
fi
# The linker's own section markers aside.
exports=$(nm -D --defined-only "$lib" | awk '$3 !~ /^(_edata|_end|__end__|__bss_start|__bss_start__|__bss_end__|_bss_end__)$/ { print $3 }' | sort)
expected=$(printf '%s\n' Grapnel gp_log gp_dump_log gp_delete_file gp_delete_dir \
  _gp_homepageview_hook _gp_configuretopright_hook _gp_configuremiddleright_hook _gp_istolino_hook \
  _gp_configurewidgets_hook _gp_settings_add_widget_hook _gp_settings_hook \
  _gp_find_read_configure_hook _gp_go_shopping_hook qt_plugin_instance qt_plugin_query_metadata_v2 | sort)
missing=$(comm -13 <(echo "$exports") <(echo "$expected"))
[ -z "$missing" ] || fail "not exported: $missing"
extra=$(comm -23 <(echo "$exports") <(echo "$expected"))
[ -z "$extra" ] || fail "exported but internal: $extra"
echo "artefact: $lib exports the mod's names and nothing else${arm:+; ARMv7 hard-float, Thumb-2}"
