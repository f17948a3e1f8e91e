#!/usr/bin/env bash
# The page's tests (tools/test.sh web): builds what they compare the page with in the native tree
# (the stand-in host and library, the mod, every firmware variant of tests/fwcheck), the page
# (tools/web.sh), installs playwright-core from package-lock.json, and runs the tests in Debian's
# chromium, headless, the page opened from disk.
set -euo pipefail
cd "$(dirname "$0")/../.."
tree=build/native
cmake -S . -B "$tree" -G Ninja >/dev/null
mapfile -t variants < <(awk '{ print $2 }' "$tree/tests/fwcheck/libraries.txt")
cmake --build "$tree" -j "$(nproc)" --target nickel-host morwick "${variants[@]}"
tools/web.sh
# The driver, as the lock file names it; npm's own cache makes a second run quick.
(cd tests/web && npm ci --no-audit --no-fund --loglevel=error)
export MWK_BUILD_DIR=$PWD/$tree MWK_PAGE=$PWD/out/morwick.html
exec node --test tests/web/*.test.mjs
