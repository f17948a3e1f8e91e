#!/usr/bin/env bash
# Prints the version string of this checkout, as cmake/version.cmake makes it for the library: the
# release a person reads (the file VERSION), the short source revision, "-dirty" when tracked files
# differ from that revision, then "-qt6". For example "0.1.0-6d6d703-qt6".
#   tools/version.sh [--release]     (--release: the file VERSION's line alone, e.g. "0.1.0")
set -euo pipefail
cd "$(dirname "$0")/.."
release=$(head -n 1 VERSION)
[[ "$release" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "version: VERSION must hold one line like 0.1.0" >&2; exit 1; }
if [ "${1:-}" = --release ]; then echo "$release"; exit 0; fi
revision=$(git rev-parse --short=7 HEAD 2>/dev/null || echo unknown)
if [ "$revision" != unknown ] && [ -n "$(git status --porcelain --untracked-files=no 2>/dev/null)" ]; then
  revision=$revision-dirty
fi
echo "$release-$revision-qt6"
