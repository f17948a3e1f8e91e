#!/usr/bin/env bash
# Installs the Debian packages that the named commands need, and nothing else; does nothing when
# they are all there already. Without a command: those of every command.
#   tools/deps.sh [demo|demo-arm|package|fwcheck|web-build|web|test ...]
#   tools/deps.sh --missing COMMAND...   lists the packages still missing, one a line; installs nothing
# Recommended packages are left out: nothing here needs one. Other installs may run at the same
# time, so apt waits for the dpkg lock.
# A command's packages: a variable named after it, made of the groups below; a new command adds its
# variable and its name to `commands`.
set -euo pipefail

# Every build: CMake, Ninja, git (the version string) and Qt's headers and host tools (moc, also for
# the ARM build).
build=(cmake ninja-build git qt6-base-dev)
# The ARM build: the cross compiler (with its binutils, which strip the package) and Debian's armhf Qt.
arm=(g++-arm-linux-gnueabihf qt6-base-dev:armhf libqt6widgets6:armhf libqt6gui6:armhf)
# The stand-in host in the sandbox, natively. busybox-static stands in for busybox everywhere (the
# sandbox's syslogd and logread) and is also what the power-cut test's initramfs needs; the two
# packages replace each other, so asking for "busybox" would remove it. The offscreen platform
# plug-in and a font draw the screenshots. The sandbox mounts (mount: in every Debian system but
# the barest roots).
standin=(g++ binutils busybox-static mount qt6-qpa-plugins fonts-dejavu-core)
# The stand-in host under qemu-arm.
standin_arm=(qemu-user qt6-qpa-plugins:armhf libqt6test6:armhf)

demo=("${build[@]}" "${standin[@]}")
demo_arm=("${demo[@]}" "${arm[@]}" "${standin_arm[@]}")
# The firmware check (tools/check-firmware.sh) builds its program alone, with zlib for the archives.
fwcheck=(g++ zlib1g-dev)
# The companion page (tools/web.sh): Debian's emscripten (which brings node). Its tests (tools/test.sh
# web) drive Debian's chromium and firefox-esr through puppeteer-core and WebKitGTK's MiniBrowser
# through its WebDriver (webkit2gtk-driver, in a virtual display: xvfb) through selenium-webdriver,
# both from npm, and compare the page with the stand-in device and the command line (bsdtar and
# perl make their archives); npm comes with the machine's node or, where there is none, from Debian.
# A German WebKitGTK takes its language from the locale: the test builds de_DE.UTF-8 from the
# locales package's sources into a folder of its own (localedef, LOCPATH), not into the system's.
web_build=(emscripten)
web=("${web_build[@]}" chromium firefox-esr webkit2gtk-driver xvfb xauth "${build[@]}" "${standin[@]}" "${fwcheck[@]}"
     libarchive-tools perl locales)
# The package (tools/package.sh) and the page beside it; the package's Qt check reads the library
# with the cross binutils' readelf.
package=("${build[@]}" "${arm[@]}" "${web_build[@]}")
# The whole suite (its compilers through ccache): every tree of the demo, the page's tests, the firmware check's tests (bsdtar and perl make their
# archives), the fuzz tree (clang and its fuzzer run time), the soak
# tests and the benchmarks (valgrind), the qt68 tree's Debian 13 root (mmdebstrap), the power-cut
# test (qemu-system-x86 on FAT32 images checked with dosfstools and mtools, an initramfs made with
# cpio, the kernel's image unpacked with xz; depmod lists the modules of its kernel, which is
# fetched below, never installed).
test=("${demo_arm[@]}" "${fwcheck[@]}" "${web[@]}" libarchive-tools perl ccache clang libclang-rt-14-dev valgrind mmdebstrap qemu-system-x86
      dosfstools mtools cpio xz-utils kmod)
commands=(demo demo-arm package fwcheck web-build web test)

cache=/var/cache/morwick
apt=(env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 -y -q)
updated=0
# Only the commands with armhf packages (demo-arm, package, test) add the architecture: without
# it apt fetches no armhf package lists.
armhf=0
apt_update() {
  [ $updated = 1 ] && return
  if [ $armhf = 1 ] && ! dpkg --print-foreign-architectures | grep -qx armhf; then
    dpkg --add-architecture armhf
  fi
  "${apt[@]}" update
  updated=1
}

missing() {
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || echo "$p"
  done
}

# The power-cut test's kernel: Debian's current linux-image-amd64, its package file fetched through
# apt and unpacked into $cache/kernel-VERSION (boot/vmlinuz-VERSION and lib/modules/VERSION), so
# that the machine's own /boot and the boot loader stay as they are. Once there, it is kept.
have_kernel() { ls "$cache"/kernel-*/.complete >/dev/null 2>&1; }
fetch_kernel() {
  mkdir -p "$cache"
  # Runs of other checkouts may fetch at the same time.
  exec 8>"$cache/kernel.lock"
  flock -x 8
  have_kernel && return
  apt_update
  local name
  name=$(apt-cache depends --no-recommends --no-suggests --no-conflicts --no-breaks --no-replaces \
           --no-enhances linux-image-amd64 | sed -n 's/^ *Depends: \(linux-image-[0-9][^ ]*\)$/\1/p' | head -n 1)
  [ -n "$name" ] || { echo "deps: apt names no kernel package for linux-image-amd64" >&2; exit 1; }
  local version=${name#linux-image-} dir=$cache/kernel-${name#linux-image-} tmp
  echo "deps: fetching $name into $dir (not installed)"
  tmp=$(mktemp -d "$cache/kernel.XXXXXX")
  # apt fetches as the user _apt where it can.
  id _apt >/dev/null 2>&1 && chown _apt "$tmp"
  (cd "$tmp" && apt-get -q download "$name")
  dpkg-deb -x "$tmp"/"$name"_*.deb "$tmp/root"
  # The package leaves the module list to its installation: make it here, in the unpacked tree. Of
  # the modules, the test boots with a few of those of file systems and virtio disks: keep those
  # two families and what they need (some 45 MB of 400), and list them again.
  local modules=$tmp/root/lib/modules/$version
  depmod -b "$tmp/root" "$version"
  awk -F': *' '$1 ~ /^kernel\/(fs|drivers\/virtio|drivers\/block)\// { print $1; if ($2 != "") print $2 }' \
    "$modules/modules.dep" | tr ' ' '\n' | sort -u > "$tmp/keep"
  (cd "$modules" && find kernel -name '*.ko*' | sort | comm -23 - "$tmp/keep" | xargs -r rm -f)
  depmod -b "$tmp/root" "$version"
  rm -rf --one-file-system "$tmp/root/usr"
  [ -r "$tmp/root/boot/vmlinuz-$version" ] && [ -f "$tmp/root/lib/modules/$version/modules.dep" ] ||
    { echo "deps: $name holds no boot/vmlinuz-$version or modules" >&2; exit 1; }
  rm -f "$tmp"/"$name"_*.deb "$tmp/keep"
  touch "$tmp/root/.complete"
  # Nothing is ever mounted below the cache's kernels.
  rm -rf --one-file-system "$dir"
  mv "$tmp/root" "$dir"
  rmdir "$tmp"
}

list_missing=0
[ "${1:-}" = --missing ] && { list_missing=1; shift; }
wanted=("$@"); [ ${#wanted[@]} -gt 0 ] || wanted=("${commands[@]}")
packages=() kernel=0
for command in "${wanted[@]}"; do
  case " ${commands[*]} " in *" $command "*) ;; *) echo "deps: unknown command $command (${commands[*]})" >&2; exit 2 ;; esac
  declare -n list=${command//-/_}
  packages+=("${list[@]}")
  unset -n list
  [ "$command" = test ] && kernel=1
done

case " ${packages[*]} " in *:armhf\ *) armhf=1 ;; esac
mapfile -t absent < <(missing "${packages[@]}" | sort -u)
# npm: the one of the machine's node (which may not be Debian's, and then conflicts with Debian's
# npm), else Debian's.
case " ${wanted[*]} " in
  *" web "* | *" test "*) command -v npm >/dev/null || absent+=(npm) ;;
esac
[ $list_missing = 0 ] || { printf '%s\n' "${absent[@]}" | grep . || true; exit 0; }
[ ${#absent[@]} -gt 0 ] || { [ $kernel = 1 ] && ! have_kernel; } || exit 0
# apt and the cache need root.
[ "$(id -u)" = 0 ] || exec sudo "$0" "$@"
if [ ${#absent[@]} -gt 0 ]; then
  echo "deps: installing ${absent[*]}"
  apt_update
  "${apt[@]}" install --no-install-recommends "${absent[@]}"
fi
[ $kernel = 0 ] || have_kernel || fetch_kernel
