#!/usr/bin/env bash
# Power cuts on a real FAT32 file system. Debian's own kernel runs under qemu-system-x86_64 with a
# FAT32 image as its only disk and a small busybox initramfs, whose init mounts the image at
# /mnt/onboard and starts the saver (saver.cpp, built from the mod's configuration code). The
# guest then resets itself, in half of the boots through sysrq after a random delay, in the other
# half right after the saver's Nth fsync or rename for a random N: no sync, no unmount, as when the
# battery gives out. The host then checks the image without mounting it, with fsck.fat -n and mtools:
#   - "config" holds one complete version: the base file with the four saved keys at 0 or 1, and
#     once the guest reported save N, the version of save N or of save N+1 (in progress);
#   - no temporary ("config.XXXXXX", "config.tmp.<pid>...") left whose first cluster is free;
#   - fsck.fat names no damage in "config";
#   - the guest kernel reported no FAT error (a damaged chain that is deleted sets the storage
#     read-only).
# Then the next start runs on the image (the saver only loads, then the guest unmounts), and the
# host checks again: an empty or missing "config" became the template, byte for byte, and any other
# "config" is unchanged; no temporary of 0 bytes is left; every temporary with content is there
# with the same bytes; the guest kernel reported no FAT error; fsck.fat names no damage in "config".
# Before some boots the host removes "config" (so that the guest copies the template, under the
# same process id as in earlier boots) or replaces it with a large one. Two images run side by
# side: 512-byte and 32 KiB clusters. The machine is never the host's: nothing here mounts.
# Beside them, the mod log's line that takes the log into a new cluster, and the one that rotates
# it, are cut at every moment there is: qemu records each write that one start makes to the
# storage, and every first k of them, for each k, make an image that gets its next start (on a
# kernel whose vfat allocates ahead, and on one that cannot: every_cut below).
#   run.sh --saver FILE --template FILE --work DIR [--resets N] [--seed S|random]
# MWK_POWERCUT_SEED and MWK_POWERCUT_RESETS set the seed (default 1, "random" for a new one) and
# the number of resets (default 40, each followed by its next start: 80 boots of the guest);
# MWK_POWERCUT_ACCEL=tcg runs without /dev/kvm.
set -euo pipefail

saver="" template="" work="" resets=${MWK_POWERCUT_RESETS:-40} seed=${MWK_POWERCUT_SEED:-}
while [ $# -gt 0 ]; do
  case "$1" in
    --saver) saver=$2; shift 2 ;;
    --template) template=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --resets) resets=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    *) echo "powercut: unknown argument $1" >&2; exit 2 ;;
  esac
done
[ -n "$saver" ] && [ -n "$template" ] && [ -n "$work" ] || { echo "powercut: --saver, --template and --work are needed" >&2; exit 2; }
[ -n "$seed" ] || seed=1
[ "$seed" != random ] || seed=$(( $(date +%s%N) % 1000000007 ))
echo "powercut: seed $seed (MWK_POWERCUT_SEED=$seed repeats this run), $resets resets"

fail() { echo "powercut: $*" >&2; exit 1; }
for tool in qemu-system-x86_64 busybox cpio mkfs.fat fsck.fat mcopy mdel mdir mmd mshowfat xz; do
  command -v "$tool" >/dev/null || fail "$tool is missing (tools/deps.sh installs it)"
done
# Debian's kernel, unpacked from its package into the project's cache by tools/deps.sh (never
# installed: the machine's own /boot is not this test's).
kernels=/var/cache/morwick
kernel=$(ls -v "$kernels"/kernel-*/boot/vmlinuz-* 2>/dev/null | tail -n 1) || true
[ -n "$kernel" ] && [ -r "$kernel" ] || fail "no readable kernel in $kernels (tools/deps.sh test unpacks Debian's linux-image-amd64 there)"
version=${kernel##*/vmlinuz-}
modules=${kernel%/boot/*}/lib/modules/$version
[ -f "$modules/modules.dep" ] || fail "no modules for $version in $modules"
busybox=$(command -v busybox)
# The initramfs has no C library: the dynamic busybox would not start there.
LC_ALL=C readelf -l "$busybox" | grep INTERP >/dev/null && fail "$busybox is not static (Debian package busybox-static)"
export MTOOLS_SKIP_CHECK=1

rm -rf "$work"
mkdir -p "$work/root"/{bin,proc,sys,dev,mnt/onboard,modules}

# The modules in load order: modules.dep lists every module a module needs, the last first.
order=()
add_module() {
  local path=$1 dep
  for dep in "${order[@]}"; do [ "$dep" = "$path" ] && return; done
  order+=("$path")
}
for name in virtio_pci virtio_blk fat vfat nls_cp437 nls_ascii nls_utf8; do
  line=$(grep -E "(^|/)$name\.ko:" "$modules/modules.dep") || fail "module $name not found for $version"
  read -r -a deps <<<"${line#*:}"
  for ((i = ${#deps[@]} - 1; i >= 0; i--)); do add_module "${deps[i]}"; done
  add_module "${line%%:*}"
done
for path in "${order[@]}"; do
  cp "$modules/$path" "$work/root/modules/"
  basename "$path" >>"$work/root/modules/order"
done

cp "$busybox" "$work/root/bin/busybox"
cp "$saver" "$work/root/saver"
# The saver refuses to run where this file is missing, so never on the host.
: >"$work/root/mwk-powercut-guest"
cat >"$work/root/init" <<'EOF'
#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
for module in $(cat /modules/order); do insmod /modules/$module || echo "mwk: insmod $module failed"; done
for _ in $(seq 100); do [ -b /dev/vda ] && break; usleep 20000; done
if [ -n "$mwk_disks" ]; then
  # One next start on each of the disks, one after the other, each named by its serial.
  for _ in $(seq 100); do [ "$(ls -d /sys/block/vd* | wc -l)" -ge "$mwk_disks" ] && break; usleep 20000; done
  for disk in $(ls /sys/block | grep '^vd'); do
    echo "mwk: disk $(cat /sys/block/$disk/serial)"
    echo "mwk: device $disk"
    if mount -t vfat /dev/$disk /mnt/onboard; then
      /saver
      umount /mnt/onboard && echo "mwk: unmounted"
    fi
  done
  echo "mwk: disk end"
  poweroff -f
fi
if ! mount -t vfat /dev/vda /mnt/onboard; then
  echo "mwk: mount failed"; poweroff -f
fi
echo "mwk: mounted"
if [ -n "$mwk_start" ]; then
  /saver
  umount /mnt/onboard && echo "mwk: unmounted"
  poweroff -f
fi
/saver &
usleep "$mwk_delay"
echo b >/proc/sysrq-trigger
EOF
chmod +x "$work/root/init"
(cd "$work/root" && find . | cpio -o -H newc --quiet) | gzip -1 >"$work/initramfs.gz"

# Emulated, a boot spent more than half its time unpacking the compressed kernel. The guest boots
# the same kernel's ELF image instead, through its PVH entry, when the kernel has one: the payload
# of the boot image (its place and length in the boot header), unpacked here once per run and
# checked against the size the build appended to it. Otherwise the boot image itself.
guest_kernel=$kernel
if grep -qx 'CONFIG_PVH=y' "${kernel%/vmlinuz-*}/config-$version" 2>/dev/null; then
  setup=$(od -An -tu1 -j $((0x1f1)) -N1 "$kernel" | tr -d ' ')
  [ "$setup" != 0 ] || setup=4
  read -r offset length < <(od -An -tu4 -j $((0x248)) -N8 "$kernel")
  start=$(( (setup + 1) * 512 + offset ))
  case "$(od -An -tx1 -j "$start" -N4 "$kernel" | tr -d ' ')" in
    fd377a58) unpack=(xz -dcq --single-stream) ;;
    28b52ffd) unpack=(zstd -dcq) ;;
    1f8b*) unpack=(gzip -dcq) ;;
    *) unpack=() ;;
  esac
  if [ ${#unpack[@]} -gt 0 ]; then
    # The decompressors may complain of the size appended after the stream.
    dd if="$kernel" iflag=skip_bytes,count_bytes skip="$start" count="$length" status=none |
      "${unpack[@]}" >"$work/vmlinux" 2>/dev/null || true
    expected=$(od -An -tu4 -j $((start + length - 4)) -N4 "$kernel" | tr -d ' ')
    if [ "$(od -An -tx1 -N4 "$work/vmlinux" | tr -d ' ')" = 7f454c46 ] && [ "$(stat -c %s "$work/vmlinux")" = "$expected" ]; then
      guest_kernel=$work/vmlinux
    fi
  fi
fi

# boot IMAGE CONSOLE DELAY_US CUT [ACCEL]: one life of the guest, until it resets itself (CUT 0:
# only the delay resets it). $boot_append goes on the kernel command line (mwk_start=1: one start,
# then a clean unmount).
# With $boot_record set to a file, qemu records in it every write the guest makes to the image, in
# order, with its data (its blklogwrites filter, in the layout of the kernel's dm-log-writes). With
# $boot_disks set to a list of images (IMAGE is then unused), each is a disk whose serial is its
# place in the list, and boot_append's mwk_disks=N makes one next start on each.
boot() {
  local drive=(-drive "file=$1,format=raw,if=virtio,cache=unsafe") each number=0
  if [ -n "${boot_disks:-}" ]; then
    drive=()
    for each in $boot_disks; do
      drive+=(-drive "file=$each,format=raw,if=none,id=disk$number,cache=unsafe"
        -device "virtio-blk-pci,drive=disk$number,serial=$number")
      number=$((number + 1))
    done
  elif [ -n "${boot_record:-}" ]; then
    : >"$boot_record"
    drive=(-blockdev "driver=file,filename=$1,node-name=disk,cache.no-flush=on"
      -blockdev "driver=file,filename=$boot_record,node-name=record"
      -blockdev driver=blklogwrites,node-name=recorded,file=disk,log=record
      -blockdev driver=raw,node-name=top,file=recorded -device virtio-blk-pci,drive=top)
  fi
  # no_timer_check: on a busy host an emulated guest's timer can look broken to the kernel's boot
  # check, which then panics ("IO-APIC + timer doesn't work").
  timeout "${boot_timeout:-300}" qemu-system-x86_64 -accel "${5:-$accel}" -m 256 -smp 1 -nodefaults -no-reboot \
    -display none -serial "file:$2" -kernel "$guest_kernel" -initrd "$work/initramfs.gz" \
    -append "console=ttyS0 quiet panic=-1 no_timer_check mwk_delay=$3 mwk_cut=$4${boot_append:+ $boot_append}" \
    "${drive[@]}" </dev/null >/dev/null 2>&1 || true
}

# /dev/kvm may be there and still not run a guest (nested virtualisation): a first boot on a scratch
# image decides, in a few seconds.
accel=${MWK_POWERCUT_ACCEL:-}
if [ -z "$accel" ]; then
  accel=tcg
  if [ -r /dev/kvm ] && [ -w /dev/kvm ]; then
    truncate -s 64M "$work/probe.img" && mkfs.fat -F 32 -S 512 -s 1 "$work/probe.img" >/dev/null
    boot_timeout=20 boot "$work/probe.img" "$work/probe.console" 0 0 kvm
    grep -q "mwk: mounted" "$work/probe.console" && accel=kvm
    rm -f "$work/probe.img"
  fi
fi
echo "powercut: kernel $version (${guest_kernel##*/}), accelerator $accel"

keys=(hide_home_row1col2_enabled hide_home_row2col2_enabled hide_home_row3_enabled tolino_home_books_enabled)
# The bases: the template itself, and a large hand-edited file (about 180 KB of comments before
# the same lines). Every key the saver writes stands in both with the value 1.
cp "$template" "$work/base-default"
{ cat "$template"; for i in $(seq 2600); do echo "# note $i: a long block of the user's own comments"; done; } >"$work/base-large"
for base in "$work/base-default" "$work/base-large"; do
  for key in "${keys[@]}"; do grep -qx "$key:1" "$base" || fail "the template must set $key:1"; done
done

# version FILE BASE: prints the number (0-15) the saved keys of FILE encode, bit i for keys[i],
# "empty" for an empty file, or "broken" when FILE is not BASE with those keys at 0 or 1.
version() {
  local file=$1 base=$2 number=0 i
  [ -s "$file" ] || { echo empty; return; }
  for i in "${!keys[@]}"; do
    if grep -qx "${keys[i]}:1" "$file"; then number=$((number | 1 << i))
    elif ! grep -qx "${keys[i]}:0" "$file"; then echo broken; return; fi
  done
  local expression=""
  for key in "${keys[@]}"; do expression+="s/^$key:0\$/$key:1/;"; done
  if sed "$expression" "$file" | cmp -s - "$base"; then echo "$number"; else echo broken; fi
}

# clusters IMAGE PATH: the clusters of a file's chain, one a line, as mshowfat reads the FAT
# (nothing for an empty file).
clusters() {
  local range
  for range in $(mshowfat -i "$1" "$2" 2>/dev/null | grep -o '<[0-9][0-9-]*>' | tr -d '<>' || true); do
    seq "${range%-*}" "${range#*-}"
  done
}

# plant IMAGE DIR NAME: a temporary as a power cut leaves it in the middle of forcing it: its
# directory entry is stored, with its size and first cluster, but none of its clusters are marked
# in use in either FAT.
plant() {
  local image=$1 path="$2/$3" cluster copy
  head -c 3000 /dev/zero | tr '\0' x >"$work/stale"
  mcopy -o -i "$image" "$work/stale" "$path"
  local reserved fats length
  reserved=$(od -An -tu2 -j14 -N2 "$image" | tr -d ' ')
  fats=$(od -An -tu1 -j16 -N1 "$image" | tr -d ' ')
  length=$(od -An -tu4 -j36 -N4 "$image" | tr -d ' ')
  for cluster in $(clusters "$image" "$path"); do
    for ((copy = 0; copy < fats; copy++)); do
      printf '\0\0\0\0' | dd of="$image" bs=1 seek=$(( (reserved + copy * length) * 512 + 4 * cluster )) \
        conv=notrunc status=none
    done
  done
}

# temporaries IMAGE DIR: "NAME SIZE" for each temporary of the configuration in DIR, as its
# directory entry says (the planted one has no readable chain).
temporaries() {
  mdir -i "$1" "$2" 2>/dev/null | awk '$NF ~ /^config\./ { print $NF, $(NF - 3) }' || true
}

# next_start: the start that follows a reset, on the chain's image: the guest loads once and
# unmounts. Compares what it finds against what the image held before; sets the round's next_*.
next_start() {
  local before="$work/$name.before" after="$work/$name.after" kept="$work/$name.kept" config_before="$work/$name.config-before"
  local file bytes
  rm -rf "$kept" "$config_before"
  mkdir -p "$kept"
  temporaries "$image" "$dir" >"$before"
  mcopy -n -i "$image" "$dir/config" "$config_before" 2>/dev/null || true
  # Every temporary with content, read before the start; the planted one has no chain to read.
  while read -r file bytes; do
    [ "$bytes" -gt 0 ] && [ "$file" != "$planted" ] && { mcopy -n -i "$image" "$dir/$file" "$kept/$file" 2>/dev/null || true; }
  done <"$before"
  boot_append=mwk_start=1 boot "$image" "$next_console" 0 0
  next_boot=0
  grep -q '^loaded' "$next_console" && grep -q "mwk: unmounted" "$next_console" && next_boot=1
  next_fat=$(grep -aic 'FAT-fs.*error\|read-only' "$next_console") || true
  temporaries "$image" "$dir" >"$after"
  next_zero_before=$(awk '$2 == 0' "$before" | wc -l)
  next_zero_after=$(awk '$2 == 0' "$after" | wc -l)
  next_content=$(awk '$2 > 0' "$before" | wc -l)
  next_changed=0
  while read -r file bytes; do
    [ "$bytes" -gt 0 ] || continue
    if ! grep -qxF "$file $bytes" "$after"; then next_changed=$((next_changed + 1))
    elif [ "$file" != "$planted" ]; then
      mcopy -n -i "$image" "$dir/$file" "$work/$name.leftover" 2>/dev/null && cmp -s "$work/$name.leftover" "$kept/$file" ||
        next_changed=$((next_changed + 1))
    fi
  done <"$before"
  # An empty or missing "config" must now be the template; any other is left as it was.
  rm -f "$work/$name.config"
  next_config=none
  mcopy -n -i "$image" "$dir/config" "$work/$name.config" 2>/dev/null && next_config=$(version "$work/$name.config" "$base")
  next_replaced=-
  case "$found" in
    empty | none)
      next_replaced=0
      cmp -s "$work/$name.config" "$template" && next_replaced=1 ;;
    *) cmp -s "$work/$name.config" "$config_before" || next_boot=0 ;;
  esac
  fsck.fat -n "$image" >"$work/$name.next-fsck" 2>&1 || true
  next_fsck=$(grep -aic '/config$' "$work/$name.next-fsck") || true
}

# chain NAME SIZE SECTORS_PER_CLUSTER COUNT SEED: COUNT resets on one image, one line per reset in
# $work/NAME.rounds. A reset that leaves a fault is followed by a repair (fsck.fat -a, as a
# computer's disk check would do) and a fresh "config", so that every fault is counted once.
chain() {
  local name=$1 size=$2 spc=$3 count=$4
  RANDOM=$5
  local image="$work/$name.img" dir="::/.adds/morwick" console="$work/$name.console" fsck="$work/$name.fsck"
  local next_console="$work/$name.next-console"
  truncate -s "$size" "$image"
  mkfs.fat -F 32 -S 512 -s "$spc" "$image" >/dev/null 2>&1
  mmd -i "$image" ::/.adds "$dir"
  mcopy -i "$image" "$template" "$dir/default"
  local base="$work/base-default" state=15 pid="" planted="" round
  mcopy -i "$image" "$base" "$dir/config"
  : >"$work/$name.seen"
  for ((round = 1; round <= count; round++)); do
    local action=keep roll=$((RANDOM % 100))
    if [ $roll -lt 25 ]; then
      action=missing base="$work/base-default" state=none
      mdel -i "$image" "$dir/config" 2>/dev/null || true
      # The copy's temporary is named after the process id, the same at every boot.
      if [ $roll -lt 10 ] && [ -n "$pid" ] && ! mdir -b -i "$image" "$dir" | grep "/config\.tmp\.$pid\$" >/dev/null; then
        action=stale planted="config.tmp.$pid"
        plant "$image" "$dir" "$planted"
      fi
    elif [ $roll -lt 40 ]; then
      action=large base="$work/base-large" state=15
      mcopy -o -i "$image" "$base" "$dir/config" 2>/dev/null || true
    fi
    # Half of the resets at a random moment, a third of those in the first 40 ms (the load and the
    # template's copy); the others after one of the first 60 forcings or renames (five per save).
    local delay=$(( (RANDOM * 32768 + RANDOM) % (RANDOM % 3 ? 600000 : 40000) )) cut=0 moment
    if [ $((RANDOM % 2)) = 1 ]; then
      cut=$((RANDOM % 60 + 1)) delay=5000000 moment="cut_after_call=$cut"
    else
      moment="delay_us=$delay"
    fi
    boot "$image" "$console" "$delay" "$cut"
    grep -q "mwk: mounted" "$console" || { cp "$console" "$work/$name.failed-boot"; echo "$round boot-failed"; return; }
    local saved loaded=0 errors
    [ -n "$pid" ] || pid=$(grep -ao '^start [0-9]*' "$console" | cut -d' ' -f2) || true
    saved=$(grep -ao '^saved [0-9]*' "$console" | tail -n 1 | cut -d' ' -f2) || true
    grep -q '^loaded' "$console" && loaded=1
    errors=$(grep -aic 'FAT-fs.*error\|read-only' "$console") || true
    grep -q '^failed' "$console" && errors=$((errors + 1))

    # The versions "config" may hold after this reset. The template's copy renames its temporary
    # to a new name, for which vfat stores the new entry empty until the file is forced: a reset
    # in between leaves an empty "config" (and a consistent file system).
    local allowed
    if [ -n "$saved" ]; then allowed="$((saved % 16)) $(((saved + 1) % 16))"
    elif [ "$state" = none ] && [ $loaded = 0 ]; then allowed="none empty 15 1"
    else allowed="${state/none/15} 1"
    fi
    local found=none
    rm -f "$work/$name.config"
    mcopy -n -i "$image" "$dir/config" "$work/$name.config" 2>/dev/null && found=$(version "$work/$name.config" "$base")
    fsck.fat -n "$image" >"$fsck" 2>&1 || true
    # fsck.fat names a damaged file on a line of its own, then says what is wrong with it.
    local damaged=0 named
    case " $allowed " in *" $found "*) ;; *) damaged=1 ;; esac
    named=$(grep -aic '/config$' "$fsck") || true
    [ "$named" -gt 0 ] && damaged=1

    # The temporaries left, and those whose first cluster the FAT calls free (the planted one aside).
    local path file first leftovers=0 new_zero=0 free=0
    for path in $(mdir -b -i "$image" "$dir" 2>/dev/null | grep -a '/config\.' || true); do
      file=${path##*/}
      if ! grep -qxF "$file" "$work/$name.seen"; then
        echo "$file" >>"$work/$name.seen"
        leftovers=$((leftovers + 1))
        temporaries "$image" "$dir" | grep -qxF "$file 0" && new_zero=$((new_zero + 1))
      fi
      [ "$file" = "$planted" ] && continue
      first=$(clusters "$image" "$path" | sed -n 1p)
      if [ -n "$first" ] && grep -a -A3 -i "/$file\$" "$fsck" | grep "Contains a free cluster ($first)" >/dev/null; then
        free=$((free + 1))
      fi
    done
    local line="$round action=$action $moment saved=${saved:-none} config=$found allowed=${allowed// /,} damaged=$damaged new_leftovers=$leftovers new_zero=$new_zero free_first_cluster=$free fat_errors=$errors"
    if [ $damaged = 1 ] || [ $free -gt 0 ] || [ "$errors" -gt 0 ]; then
      cp "$fsck" "$work/$name.fsck.$round"
      cp "$console" "$work/$name.console.$round"
      fsck.fat -a "$image" >/dev/null 2>&1 || true
      base="$work/base-default" state=15 planted="" found=15
      mcopy -o -i "$image" "$base" "$dir/config"
    fi
    local next_boot next_fat next_zero_before next_zero_after next_content next_changed next_config next_replaced next_fsck
    next_start
    echo "$line next_boot=$next_boot next_config=$next_config next_replaced=$next_replaced next_zero_before=$next_zero_before next_zero_after=$next_zero_after next_content=$next_content next_changed=$next_changed next_fsck=$next_fsck next_fat=$next_fat"
    if [ $next_boot = 0 ] || [ "$next_fat" -gt 0 ] || [ "$next_fsck" -gt 0 ] || [ $next_zero_after -gt 0 ] ||
      [ $next_changed -gt 0 ] || [ $next_replaced = 0 ]; then
      cp "$next_console" "$work/$name.next-console.$round"
      cp "$work/$name.next-fsck" "$work/$name.next-fsck.$round"
    fi
    if [ "$next_config" = empty ]; then
      # Not replaced (a fault counted above): removed here, so that the next round starts as after
      # a missing "config".
      state=none base="$work/base-default"
      mdel -i "$image" "$dir/config"
    elif [ "$next_config" != none ]; then
      state=$next_config
    fi
  done >"$work/$name.rounds"
}

# writes RECORD: "SECTOR COUNT FLAGS DATA" for each entry of a recording (boot_record): a first
# sector holds the count of entries, then each entry is a sector with its target sector, its
# count of sectors and its flags (1 a cache flush, 4 a discard), followed by its data.
writes() {
  local record=$1 count position=1 i sector sectors flags
  count=$(od -An -tu8 -j16 -N8 "$record" | tr -d ' ')
  for ((i = 0; i < count; i++)); do
    read -r sector sectors flags <<<"$(od -An -tu8 -w24 -j$((position * 512)) -N24 "$record")"
    echo "$sector $sectors $flags $((position + 1))"
    position=$((position + 1 + sectors))
  done
}

# text FILE SIZE: SIZE bytes of log lines, the last one ending the file.
text() {
  local i
  for ((i = 1; i <= $2 / 60 + 1; i++)); do printf '2026-01-01 00:00:00 Morwick 0: an earlier line, number %06d\n' "$i"; done >"$1"
  truncate -s $(($2 - 1)) "$1"
  echo >>"$1"
}

# every_cut NAME LOG OLD FALLOCATE: every moment of one log line. An image with 512-byte clusters
# gets a "morwick.log" of LOG bytes (and a "morwick.log.old" of OLD bytes unless OLD is 0); one start
# writes one line while qemu records the guest's writes to the image, the line's own between two
# markers. Then every power cut a write can end at: for k = 0 to the number of writes, the first k
# writes on the image as it was (a power cut lets every write the storage has taken stand and
# loses the rest), then the next start, which writes 12 lines (two clusters and more).
# FALLOCATE=refused: both starts on a kernel whose vfat cannot allocate ahead. One line per cut in
# $work/NAME.cuts. Which of the kernel's writes comes first can differ from run to run (the two
# copies of the allocation table), so the counts of each kind of cut can too; every cut is
# checked whatever the order.
every_cut() {
  local name=$1 log_size=$2 old_size=$3 fallocate=$4
  local image="$work/$name.img" base="$work/$name.base" record="$work/$name.record" dir="::/.adds/morwick"
  local console="$work/$name.console"
  truncate -s 64M "$base"
  mkfs.fat -F 32 -S 512 -s 1 "$base" >/dev/null 2>&1
  mmd -i "$base" ::/.adds "$dir"
  mcopy -i "$base" "$template" "$dir/default"
  mcopy -i "$base" "$template" "$dir/config"
  text "$work/$name.log" "$log_size"
  mcopy -i "$base" "$work/$name.log" "$dir/morwick.log"
  if [ "$old_size" -gt 0 ]; then
    text "$work/$name.log-old" "$old_size"
    mcopy -i "$base" "$work/$name.log-old" "$dir/morwick.log.old"
  fi
  cp "$base" "$image"
  boot_record=$record boot_append="mwk_start=1 mwk_lines=1 mwk_mark=1 mwk_fallocate=$fallocate" boot "$image" "$console" 0 0
  if ! grep -q "mwk: unmounted" "$console" || grep -aqi 'FAT-fs.*error\|read-only' "$console"; then
    echo "recording-failed"; return
  fi
  # The writes that a cut can follow: the markers are the test's own, the flushes write nothing.
  local sector sectors flags data inside=0 first_inside="" last_inside=""
  writes "$record" | while read -r sector sectors flags data; do
    if [ "$sector" = 20 ] && [ "$sectors" = 1 ]; then inside=$((1 - inside)); continue; fi
    if [ $((flags & 5)) = 0 ] && [ "$sectors" -gt 0 ]; then echo "$sector $sectors $data $inside"; fi
  done >"$work/$name.writes"
  local count k images=() batch
  count=$(wc -l <"$work/$name.writes")
  for ((k = 0; k <= count; k++)); do
    images+=("$work/$name.cut$k.img")
    cp "$base" "${images[k]}"
    head -n "$k" "$work/$name.writes" | while read -r sector sectors data inside; do
      dd if="$record" of="${images[k]}" bs=512 skip="$data" seek="$sector" count="$sectors" conv=notrunc status=none
    done
    fsck.fat -n "${images[k]}" >"$work/$name.fsck.$k" 2>&1 || true
  done
  # The next starts, 16 to a boot of the guest (a disk each): each its own mount of its own image.
  for ((batch = 0; batch <= count; batch += 16)); do
    boot_disks="${images[*]:batch:16}" boot_append="mwk_start=1 mwk_lines=12 mwk_fallocate=$fallocate mwk_disks=$((count + 1 - batch < 16 ? count + 1 - batch : 16))" \
      boot - "$work/$name.boot.$batch" 0 0
  done
  for ((k = 0; k <= count; k++)); do
    # Inside the line: after one of its writes, before it returned.
    inside=0
    if [ "$k" -gt 0 ] && [ "$(sed -n "${k}p" "$work/$name.writes" | cut -d' ' -f4)" = 1 ]; then inside=1; fi
    # fsck.fat names a file whose size and chain disagree on a line of its own; "> N bytes" when the
    # chain is the longer.
    local beyond=0 longer=0
    beyond=$(grep -ai -A1 '/morwick\.log' "$work/$name.fsck.$k" | grep -c 'cluster chain length is [0-9]') || true
    longer=$(grep -ai -A1 '/morwick\.log' "$work/$name.fsck.$k" | grep -c 'cluster chain length is >') || true
    # This disk's part of its boot's console, from its serial to the next disk's.
    awk -v disk="mwk: disk $((k % 16))" '{ sub(/\r$/, "") } /^mwk: disk / { inside = $0 == disk } inside' \
      "$work/$name.boot.$((k / 16 * 16))" >"$work/$name.next-console.$k"
    local next_boot=0 next_fat next_log=0 next_fsck
    grep -q '^loaded' "$work/$name.next-console.$k" && grep -q "mwk: unmounted" "$work/$name.next-console.$k" && next_boot=1
    next_fat=$(grep -aic 'FAT-fs.*error\|read-only' "$work/$name.next-console.$k") || true
    # A message the kernel printed late, in another disk's part, still names the device.
    local device
    device=$(sed -n 's/^mwk: device //p' "$work/$name.next-console.$k")
    if [ -n "$device" ] && grep -aqi "FAT-fs ($device).*\(error\|read-only\)" "$work/$name.boot.$((k / 16 * 16))"; then next_fat=$((next_fat + 1)); fi
    rm -f "$work/$name.next-log"
    mcopy -n -i "${images[k]}" "$dir/morwick.log" "$work/$name.next-log" 2>/dev/null &&
      [[ "$(tail -n 1 "$work/$name.next-log" | tr -d '\0')" == *": powercut: line 12 of 12 ("* ]] && next_log=1
    fsck.fat -n "${images[k]}" >"$work/$name.next-fsck.$k" 2>&1 || true
    next_fsck=$(grep -aic '/morwick\.log' "$work/$name.next-fsck.$k") || true
    echo "$k inside=$inside size_beyond_chain=$beyond chain_beyond_size=$longer next_boot=$next_boot next_fat=$next_fat next_log=$next_log next_fsck=$next_fsck"
    # The images of the cuts that passed are not kept (64 MiB each, if sparse).
    if [ $next_boot = 1 ] && [ "$next_fat" = 0 ] && [ $next_log = 1 ] && [ "$next_fsck" = 0 ]; then
      rm -f "${images[k]}" "$work/$name.fsck.$k" "$work/$name.next-fsck.$k" "$work/$name.next-console.$k"
    fi
  done
}

cases=(line line-fallback rotation rotation-fallback)
every_cases() {
  every_cut line $((20 * 512 - 40)) 0 "" >"$work/line.cuts" &
  every_cut line-fallback $((20 * 512 - 40)) 0 refused >"$work/line-fallback.cuts" &
  every_cut rotation $((262144 + 40)) 5000 "" >"$work/rotation.cuts" &
  every_cut rotation-fallback $((262144 + 40)) 5000 refused >"$work/rotation-fallback.cuts" &
  wait
}

half=$((resets / 2))
chain clusters512 64M 1 $((resets - half)) "$seed" &
first_chain=$!
chain clusters32k 2100M 64 "$half" $((seed + 1)) &
second_chain=$!
every_cases &
cuts_job=$!
wait $first_chain || true
wait $second_chain || true
wait $cuts_job || true

total=0 damaged=0 errors=0 leftovers=0 zero=0 free=0 empty=0 status=0
starts=0 start_failed=0 replaced=0 zero_before=0 zero_after=0 content=0 changed=0 start_fsck=0 start_fat=0
for name in clusters512 clusters32k; do
  echo "== $name"
  cat "$work/$name.rounds"
  if grep -q boot-failed "$work/$name.rounds"; then
    echo "powercut: $name: the guest did not boot; its console:" >&2
    cat "$work/$name.failed-boot" >&2
    status=1
  fi
  # The sum of the field NAME=N over the rounds, and the rounds with NAME=VALUE.
  sum() { { grep -o " $1=[0-9]*" "$work/$name.rounds" || true; } | awk -F= '{ n += $2 } END { print n + 0 }'; }
  rounds() { grep -c " $1=$2 " "$work/$name.rounds" || true; }
  total=$((total + $(grep -c ' damaged=' "$work/$name.rounds" || true)))
  damaged=$((damaged + $(sum damaged)))
  errors=$((errors + $(grep -c ' fat_errors=[1-9]' "$work/$name.rounds" || true)))
  leftovers=$((leftovers + $(sum new_leftovers)))
  zero=$((zero + $(sum new_zero)))
  free=$((free + $(sum free_first_cluster)))
  empty=$((empty + $(grep -c ' config=empty .* damaged=0' "$work/$name.rounds" || true)))
  starts=$((starts + $(grep -c ' next_boot=' "$work/$name.rounds" || true)))
  start_failed=$((start_failed + $(rounds next_boot 0)))
  replaced=$((replaced + $(rounds next_replaced 1)))
  zero_before=$((zero_before + $(sum next_zero_before)))
  zero_after=$((zero_after + $(sum next_zero_after)))
  content=$((content + $(sum next_content)))
  changed=$((changed + $(sum next_changed)))
  start_fsck=$((start_fsck + $(grep -c ' next_fsck=[1-9]' "$work/$name.rounds" || true)))
  start_fat=$((start_fat + $(grep -c ' next_fat=[1-9]' "$work/$name.rounds" || true)))
done
replace_due=$(cat "$work"/clusters*.rounds | grep -c ' next_replaced=[01] ' || true)
echo "powercut: seed $seed: $total resets, $damaged damaged configs, $errors with FAT errors reported by the guest, $leftovers leftover temporaries ($zero of 0 bytes), $free with a free first cluster, $empty empty configs after a reset in the template's copy"
echo "powercut: $starts next starts: $start_failed failed or changed a config, $replaced of $replace_due empty or missing configs replaced by the template, $zero_before leftovers of 0 bytes found and $zero_after still there after the start, $changed of $content leftovers with content changed, $start_fsck with damage in config, $start_fat with FAT errors reported by the guest"
[ "$total" -eq "$resets" ] || { echo "powercut: only $total of $resets resets ran" >&2; status=1; }
[ $damaged -eq 0 ] && [ $errors -eq 0 ] && [ $free -eq 0 ] || status=1
[ "$starts" -eq "$resets" ] && [ $start_failed -eq 0 ] && [ $replaced -eq "$replace_due" ] && [ $zero_after -eq 0 ] &&
  [ $changed -eq 0 ] && [ $start_fsck -eq 0 ] && [ $start_fat -eq 0 ] || status=1
# The log's cases: no next start after any cut meets a FAT error or a storage set read-only, each
# writes its lines to the end of the log, and leaves no file of the log whose size and chain
# disagree.
for name in "${cases[@]}"; do
  echo "== $name"
  cat "$work/$name.cuts"
  if grep -q recording-failed "$work/$name.cuts"; then
    echo "powercut: $name: the recorded start failed; its console:" >&2
    cat "$work/$name.console" >&2
    status=1
    continue
  fi
  cuts=$(grep -c ' inside=' "$work/$name.cuts" || true)
  inside=$(grep -c ' inside=1 ' "$work/$name.cuts" || true)
  beyond=$(grep -c ' size_beyond_chain=[1-9]' "$work/$name.cuts" || true)
  longer=$(grep -c ' chain_beyond_size=[1-9]' "$work/$name.cuts" || true)
  refused=$(grep -c ' next_fat=[1-9]' "$work/$name.cuts" || true)
  failed=$(grep -c ' next_boot=0\| next_log=0\| next_fsck=[1-9]' "$work/$name.cuts" || true)
  echo "powercut: $name: $cuts cuts ($inside inside the line), $beyond with the log's size beyond its chain and $longer with its chain beyond its size after the cut; $refused next starts with FAT errors or read-only storage, $failed that failed, lost their lines or left a log whose size and chain disagree"
  [ "$cuts" -gt 1 ] && [ "$inside" -gt 0 ] && [ "$refused" -eq 0 ] && [ "$failed" -eq 0 ] || status=1
done
[ $status -eq 0 ] && echo "powercut: passed" || echo "powercut: FAILED (files in $work)"
exit $status
