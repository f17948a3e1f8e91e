#!/usr/bin/env bash
# Do the README's commands work on a bare machine? Makes a bare Debian 12 root with mmdebstrap
# (variant minbase, plus git and ca-certificates) and runs each command in a fresh copy of it,
# exactly as the README writes it, in a clone of COMMIT:
#   demo                 tools/demo.sh
#   test                 tools/test.sh
#   package              tools/package.sh
#   check-firmware       tools/check-firmware.sh ~/libnickel.so.1.0.0, as root
#   check-firmware-user  the same as another user, who then runs as root the command it prints,
#                        and the check again
# The check's input is the stand-in library that the demo's root built (or --firmware FILE). For
# each it prints the exit status, the time, the disk it added to the bare root, what apt said it
# would use, and anything that had to be done that the README does not say; the logs and figures
# stay in /var/tmp/morwick-fresh-root/. Not a test and not part of CI (it takes about 40 minutes).
#   tools/fresh-root.sh [--parallel] [--cores N] [--first-core C] [--firmware FILE] [--keep]
#                       [--commit REV] [COMMAND...]
#     --parallel     every root at once (about 20 GB of disk while they run)
#     --cores N      each command on N cores of its own (taskset), from core C on (default 0)
#     --keep         keeps the roots for a look inside (otherwise removed after their figures)
# Needs root, and the network to Debian's and npm's registries. The root is the machine's part,
# made as any machine has it: its own /proc, /sys, /dev (the devices the suite uses) and a tmpfs
# /tmp, the host's name servers, and the certificate authorities the host trusts (copied in, as
# any machine on the same network would need). The bare root is kept in /var/cache/morwick.
set -euo pipefail
usage() { sed -n '/^#   tools\/fresh-root.sh/,/^#     --keep/s/^# \{0,1\}//p' "$0" >&2; exit 2; }
all=(demo test package check-firmware check-firmware-user)
parallel=0 cores=0 first_core=0 firmware="" keep=0 commit=HEAD wanted=()
while [ $# -gt 0 ]; do
  case "$1" in
    --parallel) parallel=1; shift ;;
    --cores) cores=${2:?}; shift 2 ;;
    --first-core) first_core=${2:?}; shift 2 ;;
    --firmware) firmware=$(realpath -e -- "${2:?}"); shift 2 ;;
    --keep) keep=1; shift ;;
    --commit) commit=${2:?}; shift 2 ;;
    -h|--help) usage ;;
    -*) usage ;;
    *) case " ${all[*]} " in *" $1 "*) wanted+=("$1"); shift ;; *) echo "fresh-root: unknown command $1 (${all[*]})" >&2; exit 2 ;; esac ;;
  esac
done
[ ${#wanted[@]} -gt 0 ] || wanted=("${all[@]}")
[ "$(id -u)" = 0 ] || { echo "fresh-root: needs root (mmdebstrap, chroot, mounts)" >&2; exit 2; }
for tool in mmdebstrap unshare chroot git taskset; do
  command -v "$tool" >/dev/null || { echo "fresh-root: $tool is missing (tools/deps.sh test installs it)" >&2; exit 2; }
done
src=$(cd "$(dirname "$0")/.." && pwd)
rev=$(git -C "$src" rev-parse --verify "$commit^{commit}")
need_input=0
for c in "${wanted[@]}"; do case "$c" in check-firmware*) need_input=1 ;; esac; done
if [ $need_input = 1 ] && [ -z "$firmware" ] && [[ " ${wanted[*]} " != *" demo "* ]]; then
  echo "fresh-root: the firmware check needs an input: run demo beside it, or give --firmware FILE" >&2; exit 2
fi

# The bare root, as a tarball, made once per package set and sources.
suite=bookworm include=git,ca-certificates
sources=("deb http://deb.debian.org/debian $suite main"
         "deb http://deb.debian.org/debian $suite-updates main"
         "deb http://deb.debian.org/debian-security $suite-security main")
cache=/var/cache/morwick
key=$(printf '%s\n' "$suite" "$include" "${sources[@]}" | sha256sum | cut -c1-12)
base=$cache/fresh-root-$suite-$key.tar
mkdir -p "$cache"
exec 9>"$cache/fresh-root.lock"
flock -x 9
if [ ! -s "$base" ]; then
  echo "== making the bare Debian 12 root $base"
  rm -f "$cache"/fresh-root-*.tar
  mmdebstrap --variant=minbase --include="$include" --aptopt='Acquire::Retries "3"' "$suite" "$base.new.tar" "${sources[@]}"
  mv "$base.new.tar" "$base"
fi
flock -u 9

work=/var/tmp/morwick-fresh-root
# Recursive deletion only of a folder with nothing mounted below it (the mounts of a run live in
# its own namespace and end with it).
remove_tree() {
  if findmnt -rn -o TARGET | grep -q "^$1\(/\|$\)"; then
    echo "fresh-root: $1 has mounts below it; not removing it" >&2; return 1
  fi
  rm -rf --one-file-system -- "$1"
}
mkdir -p "$work"
for c in "${wanted[@]}"; do [ ! -e "$work/$c" ] || remove_tree "$work/$c"; done
rm -f "$work/libnickel.so.1.0.0"
echo "fresh-root: commit $rev, logs in $work"

# inside ROOT USERSPEC HOME COMMAND: runs COMMAND with bash in ROOT as USERSPEC (user:group), with
# a login's environment, in a private mount and process namespace holding the machine's parts, on
# the cores of ${pin[@]} (the caller's).
inside() {
  local root=$1 user=$2 home=$3 command=$4
  "${pin[@]}" unshare --mount --pid --fork --propagation private -- /bin/bash -euo pipefail -c '
    root=$1; shift
    mount --bind "$root" "$root"
    mount -t proc proc "$root/proc"
    mount -t sysfs sysfs "$root/sys"
    mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
    mount -t tmpfs -o mode=755,size=64m tmpfs "$root/dev"
    for node in null zero full random urandom tty kvm; do
      [ -e "/dev/$node" ] || continue
      : >"$root/dev/$node"; mount --bind "/dev/$node" "$root/dev/$node"
    done
    mkdir "$root/dev/pts" "$root/dev/shm"
    mount -t devpts -o newinstance,ptmxmode=0666,mode=620 devpts "$root/dev/pts"
    mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
    ln -s pts/ptmx "$root/dev/ptmx"
    ln -s /proc/self/fd "$root/dev/fd"
    ln -s /proc/self/fd/0 "$root/dev/stdin"; ln -s /proc/self/fd/1 "$root/dev/stdout"; ln -s /proc/self/fd/2 "$root/dev/stderr"
    exec chroot --userspec="$1" "$root" /usr/bin/env -i HOME="$2" USER="${1%%:*}" LOGNAME="${1%%:*}" SHELL=/bin/bash \
      PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin /bin/bash -c "cd && $3"
  ' fresh-root "$root" "$user" "$home" "$command"
}

size() { du -sx --block-size=1 "$1" 2>/dev/null | cut -f1; }
human() { awk -v b="$1" 'BEGIN { if (b >= 1e9) printf "%.2f GB", b / 1e9; else printf "%.0f MB", b / 1e6 }'; }

# run NAME SLOT: one command in a fresh root of its own; its figures go to $work/NAME/result.
run() {
  local name=$1 slot=$2 dir=$work/$1 root=$work/$1/root log=$work/$1.log pin=()
  mkdir -p "$root"
  tar -C "$root" --numeric-owner -xf "$base"
  local bare; bare=$(size "$root")
  # The machine's parts: its name servers and the authorities it trusts.
  cp -L /etc/resolv.conf "$root/etc/resolv.conf"
  if compgen -G "/usr/local/share/ca-certificates/*" >/dev/null; then
    cp -r /usr/local/share/ca-certificates/. "$root/usr/local/share/ca-certificates/"
    chroot "$root" update-ca-certificates >/dev/null 2>&1
  fi
  local user=root:root home=/root
  if [ "$name" = check-firmware-user ]; then
    chroot "$root" useradd -m -u 1000 -s /bin/bash owner
    user=owner:owner home=/home/owner
  fi
  # The checkout, as its owner cloned it.
  git clone -q --no-local "$src" "$root$home/morwick"
  git -C "$root$home/morwick" checkout -q --detach "$rev"
  git -C "$root$home/morwick" remote remove origin
  [ "$user" = root:root ] || chroot "$root" chown -R "$user" "$home/morwick"
  if [ "$cores" -gt 0 ]; then
    local n=$(nproc) from=$(( (first_core + slot * cores) ))
    pin=(taskset -c "$(seq -s, "$from" "$((from + cores - 1))" | awk -v n="$n" -F, '{ for (i = 1; i <= NF; i++) $i %= n } 1' OFS=,)")
  fi
  if [[ "$name" == check-firmware* ]]; then
    # The owner's firmware file, as downloaded.
    local input=$firmware
    if [ -z "$input" ]; then
      while [ ! -e "$work/libnickel.so.1.0.0" ] && [ ! -e "$work/demo.done" ]; do sleep 5; done
      input=$work/libnickel.so.1.0.0
    fi
    if [ -e "$input" ]; then cp "$input" "$root$home/libnickel.so.1.0.0"; chroot "$root" chown "$user" "$home/libnickel.so.1.0.0"; fi
  fi
  local started=$SECONDS status=0 command
  case "$name" in
    demo) command="cd morwick && tools/demo.sh" ;;
    test) command="cd morwick && tools/test.sh" ;;
    package) command="cd morwick && tools/package.sh" ;;
    check-firmware*) command="cd morwick && tools/check-firmware.sh ~/libnickel.so.1.0.0" ;;
  esac
  {
    echo "== fresh-root: $name as ${user%%:*}: $command"
    inside "$root" "$user" "$home" "$command" </dev/null 2>&1 || status=$?
    if [ "$name" = check-firmware-user ]; then
      # The command it printed for root, run as printed (its owner answers apt's question with
      # "y"); then the check again.
      local advice
      advice=$(grep -A1 -F 'install them as root with:' "$log" | sed -n '2s/^  //p')
      if [ -n "$advice" ]; then
        echo "== fresh-root: as root, the printed command: $advice"
        status=0
        inside "$root" root:root /root "$advice" <<<y 2>&1 || status=$?
        echo "== fresh-root: the printed command's exit status $status"
        echo "== fresh-root: $name as ${user%%:*}, again: $command"
        [ $status = 0 ] && { inside "$root" "$user" "$home" "$command" </dev/null 2>&1 || status=$?; }
      else
        echo "== fresh-root: it printed no command for root"
      fi
    fi
    echo "== fresh-root: exit status $status"
  } >"$log" 2>&1
  local seconds=$((SECONDS - started))
  if [ "$name" = demo ]; then
    cp "$root/root/morwick/build/native/sim/libnickel.so.1.0.0" "$work/libnickel.so.1.0.0" 2>/dev/null || true
    touch "$work/demo.done"
  fi
  local after; after=$(size "$root")
  # What apt said it would use, the package lists and apt's caches, the build trees, the suite's cache.
  local apt_use
  apt_use=$(sed -n 's/^After this operation, \(.*\) of additional disk space will be used\.$/\1/p' "$log" | paste -sd+ -)
  {
    printf 'status=%s\nseconds=%s\nadded=%s\nbare=%s\n' "$status" "$seconds" "$((after - bare))" "$bare"
    printf 'apt=%s\n' "${apt_use:-nothing installed}"
    printf 'lists=%s\n' "$(size "$root/var/lib/apt/lists")"
    printf 'archives=%s\n' "$(size "$root/var/cache/apt")"
    local tree
    for tree in "$root$home"/morwick/build/* "$root$home"/morwick/out "$root"/var/cache/morwick "$root$home"/.npm; do
      [ -e "$tree" ] && printf 'size %s=%s\n' "${tree#"$root"}" "$(size "$tree")"
    done
    # The suite's own lines on each tree's time (tools/test.sh).
    grep -a '^test: tree ' "$log" | sed 's/^/line=/' || true
  } >"$dir/result"
  [ $keep = 1 ] || remove_tree "$root"
  echo "fresh-root: $name done: exit $status in $((seconds / 60))m$((seconds % 60))s ($log)"
}

# The demo first: the firmware checks take its library.
order=()
[[ " ${wanted[*]} " != *" demo "* ]] || order=(demo)
for name in "${wanted[@]}"; do [ "$name" = demo ] || order+=("$name"); done
pids=() slot=0
for name in "${order[@]}"; do
  if [ $parallel = 1 ]; then run "$name" "$slot" & pids+=($!); else run "$name" "$slot"; fi
  slot=$((slot + 1))
done
for pid in "${pids[@]}"; do wait "$pid" || true; done
rm -f "$work/demo.done"

echo
echo "Fresh Debian 12 roots (mmdebstrap minbase + git, ca-certificates; bare root $(human "$(sed -n 's/^bare=//p' "$work/${wanted[0]}/result")")), commit ${rev:0:7}$([ "$cores" -gt 0 ] && echo ", $cores cores each")"
printf '%-42s %-6s %-9s %-10s %s\n' command exit time "disk added" "done by hand (not in the README)"
for name in "${wanted[@]}"; do
  result=$work/$name/result
  case "$name" in
    demo) shown="tools/demo.sh" ;;
    test) shown="tools/test.sh" ;;
    package) shown="tools/package.sh" ;;
    check-firmware) shown="tools/check-firmware.sh FILE (as root)" ;;
    check-firmware-user) shown="tools/check-firmware.sh FILE (as a user)" ;;
  esac
  if [ ! -e "$result" ]; then printf '%-42s %s\n' "$shown" "(no result)"; continue; fi
  s=$(sed -n 's/^seconds=//p' "$result")
  printf '%-42s %-6s %-9s %-10s %s\n' "$shown" "$(sed -n 's/^status=//p' "$result")" "$((s / 60))m$((s % 60))s" \
    "$(human "$(sed -n 's/^added=//p' "$result")")" nothing
done
echo
for name in "${wanted[@]}"; do
  result=$work/$name/result
  [ -e "$result" ] || continue
  echo "$name: apt would use $(sed -n 's/^apt=//p' "$result"); package lists $(human "$(sed -n 's/^lists=//p' "$result")"), apt's caches $(human "$(sed -n 's/^archives=//p' "$result")")"
  sed -n 's/^size \(.*\)=\(.*\)$/\1 \2/p' "$result" | while read -r path bytes; do echo "  $path $(human "$bytes")"; done
  sed -n 's/^line=/  /p' "$result"
done
