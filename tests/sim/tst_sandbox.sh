# The sandbox in both of its ways, on this machine and on one like a container (an overlay over the machine's folders, and one mount for each
# of their entries where the kernel refuses an overlay): inside, /mnt/onboard and /usr/local/Kobo
# are the folders given, /dev/log is its own system log, the machine's devices work; outside,
# the machine's /dev, /mnt and /usr/local are as they were, and so is a folder of /mnt/onboard's
# name that the machine may have (here the caller's own namespace, never the machine's).
set -euo pipefail
sandbox=$MWK_SOURCE_DIR/sim/sandbox
fail() { echo "tst_sandbox: $*" >&2; exit 1; }
tmp=$(mktemp -d /tmp/mwk-tst-sandbox.XXXXXX)
trap 'rm -rf --one-file-system -- "$tmp"' EXIT

# A machine with a folder /mnt/onboard of its own and, as in a container, devices that are mounts
# of their own: made in a private namespace of this test, gone with it.
if [ "${1:-}" = --own-onboard ]; then
  mount -t tmpfs tmpfs /mnt
  mkdir /mnt/onboard /mnt/machine-dev && echo the machine\'s > /mnt/onboard/keep
  mount --rbind /dev /mnt/machine-dev
  mount -t tmpfs tmpfs /dev
  for node in null zero urandom; do : > "/dev/$node"; mount --bind "/mnt/machine-dev/$node" "/dev/$node"; done
fi
listing() { ls -A --full-time /dev /mnt /usr/local; [ ! -e /mnt/onboard ] || ls -A --full-time /mnt/onboard; }
for way in overlay binds; do
  mkdir -p "$tmp/$way/storage" "$tmp/$way/kobo"
  : > "$tmp/$way/kobo/libnickel.so.1.0.0"
  before=$(listing)
  env SANDBOX_WITHOUT_OVERLAY=$([ $way = binds ] && echo 1 || echo 0) \
    "$sandbox" --storage "$tmp/$way/storage" --kobo "$tmp/$way/kobo" --syslog "$tmp/$way/syslog" -- bash -c '
      set -e
      echo written > /mnt/onboard/file
      [ -e /usr/local/Kobo/libnickel.so.1.0.0 ] || { echo "no libnickel.so.1.0.0 in /usr/local/Kobo"; exit 1; }
      mkdir /usr/local/Kobo/imageformats
      [ -S /dev/log ] || { echo "/dev/log is not a socket"; exit 1; }
      echo x > /dev/null
      [ -c /dev/null ] && [ ! -s /dev/null ] || { echo "/dev/null is not the device"; exit 1; }
      [ "$(head -c 16 /dev/urandom | wc -c)" = 16 ] || { echo "/dev/urandom gave nothing"; exit 1; }
      logger -t tst_sandbox "a line of the test"
      logread | grep -q "tst_sandbox: a line of the test" || { echo "logread lacks the line"; exit 1; }
      echo inside' > "$tmp/$way/out" 2>&1 || { cat "$tmp/$way/out"; fail "$way: the command failed inside"; }
  grep -qx inside "$tmp/$way/out" || { cat "$tmp/$way/out"; fail "$way: the command did not run"; }
  [ "$(cat "$tmp/$way/storage/file")" = written ] || fail "$way: /mnt/onboard is not the storage folder given"
  [ -d "$tmp/$way/kobo/imageformats" ] || fail "$way: /usr/local/Kobo is not the folder given"
  grep -q "tst_sandbox: a line of the test" "$tmp/$way/syslog" || fail "$way: --syslog lacks the line"
  [ "$(listing)" = "$before" ] || fail "$way: the machine's /dev, /mnt or /usr/local changed"
  [ ! -e "$tmp/$way/storage/keep" ] || fail "$way: the machine's /mnt/onboard showed through the storage folder"
  rm -rf --one-file-system -- "${tmp:?}/$way"
done
if [ "${1:-}" != --own-onboard ]; then
  unshare --mount --propagation private -- bash "$0" --own-onboard || exit 1
  exit 0
fi
[ "$(cat /mnt/onboard/keep)" = "the machine's" ] || fail "the machine's /mnt/onboard lost its file"
echo "tst_sandbox: both ways, here and with a /mnt/onboard and devices mounted as in a container, serve the folders given and a system log, and leave the machine's folders as they were"
