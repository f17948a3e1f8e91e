#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need; does nothing when they
# are all there already.
set -euo pipefail
packages=(cmake ninja-build g++ clang libclang-rt-14-dev binutils git valgrind busybox
          qt6-base-dev g++-arm-linux-gnueabihf qemu-user fonts-dejavu-core qt6-qpa-plugins qt6-qpa-plugins:armhf
          qt6-base-dev:armhf libqt6widgets6:armhf libqt6gui6:armhf libqt6test6:armhf)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "deps: installing ${missing[*]}"
sudo=""; [ "$(id -u)" = 0 ] || sudo=sudo
dpkg --print-foreign-architectures | grep -qx armhf || $sudo dpkg --add-architecture armhf
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${missing[@]}"
