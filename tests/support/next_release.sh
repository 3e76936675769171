#!/bin/sh
# next_release.sh SAMPLE_TREE OUT VERSION: the sample add-on's next release
# as a vendor would make it: the same tree with kestrokit.txt at VERSION, one
# core file changed and the Servo library dropped, the rest byte for byte
# (links stay links). Written beside OUT and renamed into place, so a build
# never scans half a tree.
set -eu
rm -rf "$2.new"
mkdir -p "$(dirname "$2")"
cp -a "$1" "$2.new"
printf '%s' "$3" >"$2.new/kestrokit.txt"
printf '\n// Release %s: the main loop yields between passes.\n' "$3" >>"$2.new/cores/kestro4/main.cpp"
rm -rf "$2.new/libraries/Servo" "$2.new/libraries/Servo.txt" "$2.new/libraries/Servo.png"
rm -rf "$2"
mv "$2.new" "$2"
