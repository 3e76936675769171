#!/bin/sh
# The command-line install over a folder that holds a full-scale install
# already, timed against tar writing the same files over a folder that holds
# the same files, in the same run.
#   bench/reinstall_vs_tar.sh INSTALLER_BUILD_DIR WORK_DIR [RUNS]
# INSTALLER_BUILD_DIR holds bin/kestrokit built from bench/make_tree.py's tree
# (bench/payload_build.sh makes it).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
kestrokit="$1/bin/kestrokit"
work=$(mkdir -p "$2" && cd "$2" && pwd)
runs=${3:-7}
sample="$work/re-sample"
installed="$work/re-installed"
unpacked="$work/re-unpacked"
rm -rf "$sample" "$installed" "$unpacked" "$work/re-files.tar" "$work/re-runs"
"$top/scripts/make-sample-arduino" 1.8.19 "$sample"

# shellcheck source=bench/timing.sh
. "$top/bench/timing.sh"
# One install gives the folder that every install run starts from; tar gets
# exactly the files it wrote, over a folder that holds them already.
cp -a "$sample" "$installed"
installed_files "$kestrokit" "$installed" "$work/re-files.list" './lib/kestrokit-backup/*'
(cd "$installed" && tar -cf "$work/re-files.tar" -T "$work/re-files.list")
cp -a "$sample" "$unpacked"
tar -xf "$work/re-files.tar" -C "$unpacked"
echo "files the install writes: $(wc -l <"$work/re-files.list"), tar of them: $(wc -c <"$work/re-files.tar") bytes"

install_times=""
tar_times=""
mkdir -p "$work/re-runs"
time_install() {
  dest="$work/re-runs/ide.$1"; cp -a "$installed" "$dest"; sync
  t0=$(now); "$kestrokit" "--dir=$dest"; t1=$(now)
  [ "$1" -gt 0 ] && install_times="$install_times $(echo "$t1 - $t0" | bc)"
  rm -rf "$dest"
  return 0
}
time_tar() {
  dest="$work/re-runs/tar.$1"; cp -a "$unpacked" "$dest"; sync
  t0=$(now); tar -xf "$work/re-files.tar" -C "$dest"; t1=$(now)
  [ "$1" -gt 0 ] && tar_times="$tar_times $(echo "$t1 - $t0" | bc)"
  rm -rf "$dest"
  return 0
}
take_turns "$runs" time_install time_tar
a=$(median "$install_times")
b=$(median "$tar_times")
echo "kestrokit --dir= over an install (median of $runs): $a s   ($(spread "$install_times"))"
echo "tar -xf over the same files:                      $b s   ($(spread "$tar_times"))"
echo "ratio reinstall / tar: $(echo "scale=3; $a / $b" | bc)   (target: at most 0.8)"
rm -rf "$sample" "$installed" "$unpacked" "$work/re-runs" "$work/re-files.tar" "$work/re-files.list"
