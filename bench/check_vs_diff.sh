#!/bin/sh
# kestrokit --check of a full-scale install, timed against diff -r of the
# same folder and an unpacked copy of the files the install placed, in the
# same run, both reading from a warm page cache.
#   bench/check_vs_diff.sh INSTALLER_BUILD_DIR WORK_DIR [RUNS]
# PIN="taskset -c 0" runs both on one core (the check uses every core).
# INSTALLER_BUILD_DIR holds bin/kestrokit built from bench/make_tree.py's tree
# (bench/payload_build.sh makes it).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
kestrokit="$1/bin/kestrokit"
work=$(mkdir -p "$2" && cd "$2" && pwd)
runs=${3:-7}
ide="$work/check-ide"
copy="$work/check-copy"
rm -rf "$ide" "$copy"
"$top/scripts/make-sample-arduino" 1.8.19 "$ide"
# shellcheck source=bench/timing.sh
. "$top/bench/timing.sh"
# The copy holds what the install placed (the jars whole), not its backup.
installed_files "$kestrokit" "$ide" "$work/check-files.list" './lib/kestrokit-backup/*'
mkdir -p "$copy"
(cd "$ide" && tar -cf - -T "$work/check-files.list" | tar -xf - -C "$copy")
echo "files the install placed: $(find "$copy" -type f | wc -l), $(du -sb "$copy" | cut -f1) bytes"
"$kestrokit" --check "--dir=$ide" | tail -n 1
if diff -r "$copy" "$ide" >/dev/null; then :; fi  # only in the folder: the IDE's own files

check_times=""
diff_times=""
time_check() {
  t0=$(now); ${PIN:-} "$kestrokit" --check "--dir=$ide" >/dev/null; t1=$(now)
  [ "$1" -gt 0 ] && check_times="$check_times $(echo "$t1 - $t0" | bc)"
  return 0
}
time_diff() {
  t0=$(now); ${PIN:-} diff -r "$copy" "$ide" >/dev/null || true; t1=$(now)
  [ "$1" -gt 0 ] && diff_times="$diff_times $(echo "$t1 - $t0" | bc)"
  return 0
}
take_turns "$runs" time_check time_diff
a=$(median "$check_times")
b=$(median "$diff_times")
echo "kestrokit --check (median of $runs): $a s   ($(spread "$check_times"))"
echo "diff -r with the unpacked copy:     $b s   ($(spread "$diff_times"))"
echo "ratio check / diff: $(echo "scale=3; $a / $b" | bc)   (target: at most 0.5)"
rm -rf "$ide" "$copy" "$work/check-files.list"
