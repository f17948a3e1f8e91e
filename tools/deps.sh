#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need; does nothing when they
# are all there already. Other installs may run at the same time, so apt waits for the dpkg lock.
set -euo pipefail
# busybox-static stands in for busybox everywhere (the sandbox's syslogd and logread) and is also
# what the power-cut test's initramfs needs; the two packages replace each other, so asking for
# "busybox" would remove it.
packages=(cmake ninja-build g++ clang libclang-rt-14-dev binutils git valgrind busybox-static
          qt6-base-dev g++-arm-linux-gnueabihf qemu-user fonts-dejavu-core qt6-qpa-plugins qt6-qpa-plugins:armhf
          qt6-base-dev:armhf libqt6widgets6:armhf libqt6gui6:armhf libqt6test6:armhf
          mmdebstrap libelf-dev libarchive-tools)
# mmdebstrap makes the qt68 tree's Debian 13 root (tools/qt68.sh). The firmware check
# (tools/check-firmware.sh) reads libraries with libelf and archives with bsdtar.
# The power-cut test: Debian's kernel under qemu on a FAT32 image, checked with dosfstools and mtools.
# Their recommended packages (firmware, a graphical qemu) are not needed.
vm_packages=(linux-image-amd64 qemu-system-x86 dosfstools mtools cpio)
missing() {
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || echo "$p"
  done
}
mapfile -t base < <(missing "${packages[@]}")
mapfile -t vm < <(missing "${vm_packages[@]}")
[ ${#base[@]} -eq 0 ] && [ ${#vm[@]} -eq 0 ] && exit 0
echo "deps: installing ${base[*]} ${vm[*]}"
sudo=""; [ "$(id -u)" = 0 ] || sudo=sudo
apt=($sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 -y -q)
dpkg --print-foreign-architectures | grep -qx armhf || $sudo dpkg --add-architecture armhf
"${apt[@]}" update
[ ${#base[@]} -eq 0 ] || "${apt[@]}" install "${base[@]}"
[ ${#vm[@]} -eq 0 ] || "${apt[@]}" install --no-install-recommends "${vm[@]}"
