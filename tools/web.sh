#!/usr/bin/env bash
# Builds the companion page: out/morwick.html, one self-contained file (its WebAssembly embedded)
# that answers "will it work on my firmware?" and "what will my config do?" in any current
# browser, offline. Its answers come from the project's own C++, compiled with emscripten: the
# firmware check's core (companion/fwcheck) and the mod's configuration code (src/config.cpp,
# src/savefile.cpp, src/modlog.cpp, framework/gp.c), unchanged. The build is in build/web.
# With --screenshot it also makes the README's pictures of the page (docs/page-firmware.png, its
# answer for the stand-in library of the native tree, and docs/page-config.png), in chromium.
#   tools/web.sh [--screenshot]
set -euo pipefail
screenshot=0
case "${1:-}" in
  --screenshot) screenshot=1 ;;
  "") ;;
  *) echo "usage: tools/web.sh [--screenshot]" >&2; exit 2 ;;
esac
cd "$(dirname "$0")/.."
if [ $screenshot = 1 ]; then tools/deps.sh web; else tools/deps.sh web-build; fi
tree=build/web
mkdir -p "$tree" out
# Debian's emscripten finds its JavaScript modules (acorn) through Debian's node folder, which a
# node of another origin does not search by itself.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}

# The version string as the device library's (cmake/version.cmake).
version=$(tools/version.sh)

# Source locations in the log lines name files relative to the checkout, as the device's do.
flags=(-O2 -Isrc -Iframework -Icompanion/fwcheck -ffile-prefix-map="$PWD"/=)
sources=(src/config.cpp src/savefile.cpp src/modlog.cpp "$tree/version.cpp" companion/web/config_bridge.cpp
         companion/fwcheck/check.cpp companion/fwcheck/elf.cpp companion/fwcheck/archive.cpp
         companion/fwcheck/inflate.cpp companion/web/check_bridge.cpp)
settings=(-sMODULARIZE=1 -sEXPORT_NAME=MorwickModule -sSINGLE_FILE=1 -sENVIRONMENT=web
          -sASYNCIFY=1 -sASYNCIFY_STACK_SIZE=65536 -sALLOW_MEMORY_GROWTH=1 -sMAXIMUM_MEMORY=1GB
          -sEXPORTED_FUNCTIONS=_malloc,_free -sEXPORTED_RUNTIME_METHODS=FS,ccall,UTF8ToString
          -sFILESYSTEM=1 -sFORCE_FILESYSTEM=1)
printf '#include "version.h"\n\nconst char mwk_version[] = "%s";\n' "$version" > "$tree/version.cpp"
# The module, most of the page's build time, is built again only when what goes into it changed:
# a release builds the page twice.
key=$({ emcc --version | head -n 1; printf '%s\n' "${flags[@]}" "${settings[@]}"
        cat framework/gp.c "${sources[@]}" src/*.h framework/*.h companion/fwcheck/*.h; } | sha256sum)
if [ ! -e "$tree/morwick.js" ] || [ "$(cat "$tree/morwick.js.key" 2>/dev/null)" != "$key" ]; then
  rm -f "$tree/morwick.js.key"
  emcc "${flags[@]}" -std=gnu11 -c framework/gp.c -o "$tree/gp.o"
  em++ "${flags[@]}" -std=c++17 "${sources[@]}" "$tree/gp.o" -o "$tree/morwick.js" "${settings[@]}"
  echo "$key" > "$tree/morwick.js.key"
fi
# The page: the template with the style, the page's words (English and German), the module, the
# default configuration (res/default, what a start copies when there is no file) and the page's
# script put in.
# The log reader gets the library's table of log lines (framework/gp_log_messages.h) before it.
{ node companion/web/messages.mjs framework/gp_log_messages.h; cat companion/web/logreader.js; } > "$tree/logreader.js"
cat companion/web/page.css companion/web/logreader.css > "$tree/page.css"
node companion/web/assemble.mjs companion/web/page.html "$tree/page.css" "$tree/morwick.js" res/default \
  companion/web/page.js "$version" "$tree/logreader.js" companion/web/words.js > "$tree/morwick.html"
mv "$tree/morwick.html" out/morwick.html
echo "web: out/morwick.html ($(wc -c < out/morwick.html) bytes, version $version)"
[ $screenshot = 1 ] || exit 0
cmake -S . -B build/native -G Ninja >/dev/null
cmake --build build/native --target nickel
(cd tests/web && npm ci --no-audit --no-fund --loglevel=error)
MWK_BUILD_DIR=$PWD/build/native MWK_PAGE=$PWD/out/morwick.html node tests/web/screenshot.mjs docs
