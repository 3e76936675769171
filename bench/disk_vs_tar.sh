#!/bin/sh
# The command-line install and tar, each timed until its files are on disk:
# both write into a fresh ext4 file system of its own on a loop device that
# reads and writes its backing file directly (no second page cache), and
# each run ends with a syncfs of that file system. A gain that only the page
# cache sees does not show here.
#   bench/disk_vs_tar.sh INSTALLER_BUILD_DIR WORK_DIR [RUNS]
# Needs root (losetup, mount). This machine's kernel has no device-mapper
# (dm-delay) and no io controller for cgroup v2, so the disk is this
# machine's own, not a slowed one.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
kestrokit="$1/bin/kestrokit"
work=$(mkdir -p "$2" && cd "$2" && pwd)
runs=${3:-5}
sample="$work/disk-sample"
rm -rf "$sample" "$work/disk-files.tar" "$work/disk-ide"
"$top/scripts/make-sample-arduino" 1.8.19 "$sample"
# shellcheck source=bench/timing.sh
. "$top/bench/timing.sh"
cp -a "$sample" "$work/disk-ide"
installed_files "$kestrokit" "$work/disk-ide" "$work/disk-files.list"
(cd "$work/disk-ide" && tar -cf "$work/disk-files.tar" -T "$work/disk-files.list")
rm -rf "$work/disk-ide"
image="$work/disk.img"
mnt="$work/disk-mnt"
mkdir -p "$mnt"
# A new file system for every run: nothing freed by an earlier run is reused.
fresh_disk() {
  rm -f "$image"
  truncate -s 2G "$image"
  mkfs.ext4 -q -F "$image"
  loop=$(losetup --find --show --direct-io=on "$image")
  mount "$loop" "$mnt"
  cp -a "$sample" "$mnt/dest"
  sync -f "$mnt"
  echo 3 >/proc/sys/vm/drop_caches
}
drop_disk() {
  umount "$mnt"
  losetup -d "$loop"
  rm -f "$image"
}
install_times=""
tar_times=""
time_install() {
  fresh_disk
  t0=$(now); "$kestrokit" "--dir=$mnt/dest"; sync -f "$mnt"; t1=$(now)
  [ "$1" -gt 0 ] && install_times="$install_times $(echo "$t1 - $t0" | bc)"
  drop_disk
}
time_tar() {
  fresh_disk
  t0=$(now); tar -xf "$work/disk-files.tar" -C "$mnt/dest"; sync -f "$mnt"; t1=$(now)
  [ "$1" -gt 0 ] && tar_times="$tar_times $(echo "$t1 - $t0" | bc)"
  drop_disk
}
take_turns "$runs" time_install time_tar
a=$(median "$install_times")
b=$(median "$tar_times")
echo "kestrokit --dir= until on disk (median of $runs): $a s   ($(spread "$install_times"))"
echo "tar -xf until on disk:                        $b s   ($(spread "$tar_times"))"
echo "ratio install / tar, on disk: $(echo "scale=3; $a / $b" | bc)"
rm -rf "$sample" "$mnt" "$work/disk-files.tar" "$work/disk-files.list"
