#!/usr/bin/env bash
# The page's tests (tools/test.sh web): builds what they compare the page with in the native tree
# (the stand-in host and library, the mod, every firmware variant of tests/fwcheck), the page
# (tools/web.sh), installs the drivers from package-lock.json (puppeteer-core, selenium-webdriver,
# axe-core), and runs the tests in each engine, the page opened from disk: Debian's chromium and
# firefox-esr, headless, and WebKitGTK's MiniBrowser in a virtual display. One browser start per
# engine; the engines one after another, each file of tests/web/*.test.mjs in a process of its own.
set -euo pipefail
cd "$(dirname "$0")/../.."
tree=build/native
cmake -S . -B "$tree" -G Ninja >/dev/null
mapfile -t variants < <(awk '{ print $2 }' "$tree/tests/fwcheck/libraries.txt")
cmake --build "$tree" -j "$(nproc)" --target nickel-host morwick "${variants[@]}"
tools/web.sh
# The drivers, as the lock file names them; npm's own cache makes a second run quick.
(cd tests/web && npm ci --no-audit --no-fund --loglevel=error)
export MWK_BUILD_DIR=$PWD/$tree MWK_PAGE=$PWD/out/morwick.html
exec node --test --test-concurrency=1 tests/web/*.test.mjs
