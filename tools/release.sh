#!/usr/bin/env bash
# Makes a release from a clean checkout: out/release/morwick-VERSION/ with the device package
# KoboRoot.tgz, the companion page morwick.html (both from tools/package.sh), SHA256SUMS (the
# SHA-256 of both, as sha256sum and shasum -a 256 check them) and RELEASE-NOTES.md, the section of
# CHANGELOG.md for the version in the file VERSION. The files' bytes depend only on the commit:
# two runs of one commit give the same folder. A checkout with uncommitted changes to tracked
# files, or a version without its section in CHANGELOG.md, is refused before anything is built.
#   tools/release.sh
set -euo pipefail
[ $# = 0 ] || { echo "usage: tools/release.sh" >&2; exit 2; }
cd "$(dirname "$0")/.."
release=$(tools/version.sh --release)
version=$(tools/version.sh)
if [[ "$version" == *-dirty-* ]] || [[ "$version" == *-unknown-* ]]; then
  echo "release: a release is made from a clean checkout; this one is $version:" >&2
  git status --short --untracked-files=no >&2 || true
  exit 1
fi
# The version's section: from its heading to the next heading of the same level.
notes=$(awk -v heading="## $release" '
  $0 == heading { found = 1; next }
  found && /^## / { exit }
  found { print }' CHANGELOG.md | sed -e '/./,$!d')
if [ -z "$notes" ]; then
  echo "release: CHANGELOG.md has no section \"## $release\" (the version in VERSION)" >&2
  exit 1
fi

tools/package.sh
folder=out/release/morwick-$release
rm -f "$folder"/*
mkdir -p "$folder"
cp out/KoboRoot.tgz out/morwick.html "$folder/"
(cd "$folder" && sha256sum KoboRoot.tgz morwick.html > SHA256SUMS)
printf '# Morwick %s\n\nVersion %s.\n\n%s\n' "$release" "$version" "$notes" > "$folder/RELEASE-NOTES.md"
# Their times are the commit's, like the package member's, so that a copy of the folder looks the same.
mtime=$(git log -1 --format=%ct HEAD)
touch -d "@$mtime" "$folder"/*
echo "release: $folder (version $version)"
(cd "$folder" && sha256sum -c SHA256SUMS | sed 's/^/release: /' && ls -l --time-style=+ KoboRoot.tgz morwick.html | awk '{ print "release: " $NF " " $5 " bytes" }')
