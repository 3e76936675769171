#!/bin/sh
# kestrokit --ide2 of the full-scale tree, timed against tar unpacking the
# package's archives into the same layout (what the Boards Manager client
# does once it has them), in the same run.
#   bench/ide2_vs_tar.sh INSTALLER_BUILD_DIR WORK_DIR [RUNS]
# INSTALLER_BUILD_DIR is the full-scale build that bench/payload_build.sh
# makes; the installer carries the package that its build made there.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=$1
work=$(mkdir -p "$2" && cd "$2" && pwd)
runs=${3:-7}
kestrokit="$build/bin/kestrokit"
package="$build/installer/package/kestrokit_ide2_files/package"
record="$build/installer/package/kestrokit_ide2_files/installed.json"
[ -f "$record" ] || { echo "bench/ide2_vs_tar.sh: no package in $build (run bench/payload_build.sh)" >&2; exit 1; }

# Where each archive goes: the record names the release and each tool's
# version, as the client reads them from the index.
python3 - "$record" "$package" >"$work/ide2-archives.txt" <<'PY'
import json, sys
p = json.load(open(sys.argv[1]))["packages"][0]
platform = p["platforms"][0]
print(sys.argv[2] + "/" + platform["archiveFileName"],
      "packages/%s/hardware/%s/%s" % (p["name"], platform["architecture"], platform["version"]))
for t in p["tools"]:
    s = [s for s in t["systems"] if s["host"] == "x86_64-linux-gnu"][0]
    print(sys.argv[2] + "/" + s["archiveFileName"], "packages/%s/tools/%s/%s" % (p["name"], t["name"], t["version"]))
PY
echo "archives: $(wc -l <"$work/ide2-archives.txt"), $(cat "$package"/*.tar.gz | wc -c) bytes"

# shellcheck source=bench/timing.sh
. "$top/bench/timing.sh"
ide2_times=""
tar_times=""
rm -rf "$work/ide2-runs"
mkdir -p "$work/ide2-runs"
# The udev check at the end writes /tmp/00-kestro.rules: a /tmp of the
# benchmark's own takes it. Both sides pay for the namespace.
private() { unshare -m sh -c 'mount -t tmpfs t /tmp && exec "$@"' sh "$@"; }
time_ide2() {
  dest="$work/ide2-runs/k.$1"; sync
  t0=$(now); private "$kestrokit" "--ide2=$dest" >"$work/ide2-run.log" 2>&1; t1=$(now)
  [ "$1" -gt 0 ] && ide2_times="$ide2_times $(echo "$t1 - $t0" | bc)"
  return 0
}
time_tar() {
  dest="$work/ide2-runs/t.$1"; sync
  t0=$(now)
  private sh -c 'while read -r archive dir; do
      mkdir -p "$1/$dir" && tar -xzf "$archive" --strip-components=1 -C "$1/$dir"
    done <"$2"' sh "$dest" "$work/ide2-archives.txt"
  t1=$(now)
  [ "$1" -gt 0 ] && tar_times="$tar_times $(echo "$t1 - $t0" | bc)"
  return 0
}
take_turns "$runs" time_ide2 time_tar
# The two layouts are the same files (kestrokit adds installed.json).
diff -r -x installed.json "$work/ide2-runs/k.1/packages" "$work/ide2-runs/t.1/packages" >/dev/null ||
  { echo "bench/ide2_vs_tar.sh: kestrokit and tar laid out different files" >&2; exit 1; }
rm -rf "$work/ide2-runs"
a=$(median "$ide2_times")
b=$(median "$tar_times")
echo "kestrokit --ide2 (median of $runs): $a s   ($(spread "$ide2_times"))"
echo "tar -xzf of the package's archives:  $b s   ($(spread "$tar_times"))"
echo "ratio --ide2 / tar: $(echo "scale=3; $a / $b" | bc)   (target: at most 0.5)"
