#!/usr/bin/env bash
# tools/package.sh as a developer runs it, in a fresh commit of this tree's tracked files: a run
# packages for the plug-in folder of its own arguments (an earlier run's -DMWK_PLUGIN_DIR does not
# stay) and says which, after checking the library's Qt against the device's; a checkout with uncommitted changes is refused, leaving the last package
# as it was, and packaged with --dirty under a "-dirty-qt6" version. Untracked files change
# nothing.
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
revision=$(git rev-parse --short=7 HEAD)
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
cp "$copy/out/KoboRoot.tgz" "$tmp/last.tgz"

echo "# a local edit" >>"$copy/res/doc"
package
[ $status = 1 ] || { cat "$tmp/out"; fail "a checkout with uncommitted changes was packaged (status $status)"; }
grep -qF "uncommitted changes (version $revision-dirty-qt6)" "$tmp/out" && grep -qF -- "--dirty" "$tmp/out" ||
  { cat "$tmp/out"; fail "the refusal does not name the version and --dirty"; }
cmp -s "$tmp/last.tgz" "$copy/out/KoboRoot.tgz" || fail "the refused run changed out/KoboRoot.tgz"
package --dirty
expect_package /usr/local/Kobo/imageformats "$revision-dirty-qt6" "--dirty"
echo "script: plug-in folder per run, uncommitted changes refused and packaged with --dirty as $revision-dirty-qt6"
