#!/usr/bin/env bash
# tools/package.sh as a developer runs it, in a fresh commit of this tree's tracked files: a run
# packages for the plug-in folder of its own arguments (an earlier run's -DMWK_PLUGIN_DIR does not
# stay) and says which, after checking the library's Qt against the device's; a checkout with uncommitted changes is refused, leaving the last package
# as it was, and packaged with --dirty under a "-dirty-qt6" version. Untracked files change
# nothing. And tools/release.sh there: two runs give the same folder, byte for byte, its SHA-256
# list verifies, its notes are the version's section of CHANGELOG.md; uncommitted changes are
# refused before anything is built.
#   script.sh SOURCE_DIR
set -euo pipefail
src=$1
fail() { echo "script: $*" >&2; exit 1; }
# At the same place in the test's build folder at every run, so that the compiler cache of the
# suite serves the objects that did not change since the last run.
tmp=$PWD/script-work
rm -rf --one-file-system -- "$tmp"
mkdir -p "$tmp"
trap 'rm -rf --one-file-system -- "$tmp"' EXIT
copy=$tmp/checkout
mkdir -p "$copy"
git -C "$src" ls-files -z | tar -C "$src" --null -T - -cf - | tar -C "$copy" -xf -
git() { command git -C "$copy" -c user.name=test -c user.email=test@invalid "$@"; }
git init -q && git add -A && git commit -q -m copy
revision=$(head -n 1 "$copy/VERSION")-$(git rev-parse --short=7 HEAD)
release=$(head -n 1 "$copy/VERSION")
export MWK_JOBS=4

# package ARGS...: runs the script in the copy; its output in $tmp/out, its status in $status.
package() {
  status=0
  (cd "$copy" && tools/package.sh "$@") >"$tmp/out" 2>&1 || status=$?
}
expect_package() {
  local folder=$1 version=$2
  [ $status = 0 ] || { cat "$tmp/out"; fail "tools/package.sh $3 failed ($status)"; }
  grep -qE "^package: built with Qt 6\.[0-5], which the device's Qt 6\.5 loads$" "$tmp/out" ||
    { cat "$tmp/out"; fail "tools/package.sh $3 did not check the library's Qt"; }
  grep -qxF "package: version $version, for the plug-in folder $folder" "$tmp/out" ||
    { cat "$tmp/out"; fail "tools/package.sh $3: expected version $version and folder $folder"; }
  [ "$(tar -tzf "$copy/out/KoboRoot.tgz")" = "${folder#/}/libmorwick.so" ] ||
    fail "tools/package.sh $3 packaged $(tar -tzf "$copy/out/KoboRoot.tgz"), not for $folder"
  tar -xzOf "$copy/out/KoboRoot.tgz" >"$tmp/lib"
  grep -aqF "$version" "$tmp/lib" || fail "the library does not carry $version"
}

package -DMWK_PLUGIN_DIR=/usr/local/Kobo/plugins/imageformats
expect_package /usr/local/Kobo/plugins/imageformats "$revision-qt6" "-DMWK_PLUGIN_DIR=..."
: >"$copy/untracked-notes.txt"
package
expect_package /usr/local/Kobo/imageformats "$revision-qt6" "(after -DMWK_PLUGIN_DIR)"

# release: runs tools/release.sh in the copy; its output in $tmp/out, its status in $status.
release() {
  status=0
  (cd "$copy" && tools/release.sh) >"$tmp/out" 2>&1 || status=$?
}
folder=$copy/out/release/morwick-$release
release
[ $status = 0 ] || { cat "$tmp/out"; fail "tools/release.sh failed ($status)"; }
files=$(cd "$folder" && LC_ALL=C ls)
[ "$files" = "$(printf '%s\n' KoboRoot.tgz RELEASE-NOTES.md SHA256SUMS morwick.html)" ] ||
  fail "the release folder holds: $files"
cmp -s "$folder/KoboRoot.tgz" "$copy/out/KoboRoot.tgz" || fail "the release's KoboRoot.tgz is not the package"
grep -qF "$revision-qt6" "$folder/morwick.html" || fail "the release's page does not name $revision-qt6"
grep -qxF "Version $revision-qt6." "$folder/RELEASE-NOTES.md" || fail "the release notes do not name $revision-qt6"
awk -v h="## $release" '$0 == h { f = 1; next } f && /^## / { exit } f' "$copy/CHANGELOG.md" | grep . |
  while IFS= read -r line; do grep -qxF -- "$line" "$folder/RELEASE-NOTES.md" || fail "notes lack: $line"; done
(cd "$folder" && sha256sum --strict -c SHA256SUMS) >/dev/null || fail "the release's SHA256SUMS does not verify"
[ "$(awk '{ print $2 }' "$folder/SHA256SUMS" | tr '\n' ' ')" = "KoboRoot.tgz morwick.html " ] ||
  fail "SHA256SUMS lists: $(cat "$folder/SHA256SUMS")"
mkdir "$tmp/first" && cp -p "$folder"/* "$tmp/first/"
release
[ $status = 0 ] || { cat "$tmp/out"; fail "tools/release.sh failed the second time ($status)"; }
for f in KoboRoot.tgz morwick.html SHA256SUMS RELEASE-NOTES.md; do
  cmp "$tmp/first/$f" "$folder/$f" || fail "the second release's $f differs from the first's"
done
[ "$(cd "$folder" && LC_ALL=C ls)" = "$files" ] || fail "the second release folder holds: $(cd "$folder" && LC_ALL=C ls)"
# A tampered copy does not verify.
cp "$folder/SHA256SUMS" "$tmp/first/" && printf x >>"$tmp/first/morwick.html"
! (cd "$tmp/first" && sha256sum -c SHA256SUMS) >/dev/null 2>&1 || fail "SHA256SUMS verified a changed page"
cp "$copy/out/KoboRoot.tgz" "$tmp/last.tgz"

echo "# a local edit" >>"$copy/res/doc"
package
[ $status = 1 ] || { cat "$tmp/out"; fail "a checkout with uncommitted changes was packaged (status $status)"; }
grep -qF "uncommitted changes (version $revision-dirty-qt6)" "$tmp/out" && grep -qF -- "--dirty" "$tmp/out" ||
  { cat "$tmp/out"; fail "the refusal does not name the version and --dirty"; }
cmp -s "$tmp/last.tgz" "$copy/out/KoboRoot.tgz" || fail "the refused run changed out/KoboRoot.tgz"
cp -p "$folder/morwick.html" "$tmp/page"
release
[ $status = 1 ] && grep -qF "clean checkout; this one is $revision-dirty-qt6" "$tmp/out" ||
  { cat "$tmp/out"; fail "a release was made from a checkout with uncommitted changes (status $status)"; }
cmp -s "$tmp/page" "$folder/morwick.html" || fail "the refused release changed the release folder"
package --dirty
expect_package /usr/local/Kobo/imageformats "$revision-dirty-qt6" "--dirty"
echo "script: plug-in folder per run, uncommitted changes refused and packaged with --dirty as $revision-dirty-qt6;"
echo "script: two releases of $revision-qt6 the same bytes, SHA256SUMS verified"
