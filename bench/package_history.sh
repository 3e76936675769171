#!/bin/sh
# Releases over time at full scale: the next release (kestrokit.txt at 1.58,
# one core file changed) packaged with the published 1.57 index as its
# history (--previous) and without it, in the same run. Prints the bytes a
# user downloads to upgrade from 1.57 either way, and the build times.
#   bench/package_history.sh INSTALLER_BUILD_DIR WORK_DIR [RUNS]
# INSTALLER_BUILD_DIR is the full-scale build that bench/payload_build.sh
# makes, with its package builder (bench/package_vs_tar.sh builds it); the
# next release's package builder is built beside it, in WORK_DIR.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=$1
work=$(mkdir -p "$2" && cd "$2" && pwd)
runs=${3:-5}
pkg="$build/bin/kestro_package_build"
[ -x "$pkg" ] || KESTROKIT_BUILD_TARGET=kestrokit_package "$top/scripts/build-installer" "$work/tree" "$build" \
  >"$work/package-build.log" 2>&1 || { tail -20 "$work/package-build.log" >&2; exit 1; }
common="--url=https://example.org/ --email=bench@example.org \
  --program=kestro_discovery=$build/bin/kestro_discovery --program=kestro_monitor=$build/bin/kestro_monitor"

# 1.57, as published.
rm -rf "$work/history"
mkdir -p "$work/history/1.57"
# shellcheck disable=SC2086
"$pkg" --staging="$work/tree" --out="$work/history/1.57" $common >/dev/null
index=package_kestro_index.json

# 1.58: the same tree, its version and one core file changed.
rm -rf "$work/tree-next"
cp -a "$work/tree" "$work/tree-next"
printf '1.58' >"$work/tree-next/kestrokit.txt"
printf '\n/* 1.58 */\n' >>"$work/tree-next/cores/kestro4/f00000.h"
KESTROKIT_BUILD_TARGET=kestro_package_build "$top/scripts/build-installer" "$work/tree-next" \
  "$work/installer-next" >"$work/package-next-build.log" 2>&1 ||
  { tail -20 "$work/package-next-build.log" >&2; exit 1; }
next="$work/installer-next/bin/kestro_package_build"

# shellcheck source=bench/timing.sh
. "$top/bench/timing.sh"
with_times=""
without_times=""
run_with() {
  rm -rf "$work/history/with"; mkdir -p "$work/history/with"; sync
  t0=$(now)
  # shellcheck disable=SC2086
  "$next" --staging="$work/tree-next" --out="$work/history/with" $common \
    --previous="$work/history/1.57/$index" >/dev/null
  t1=$(now)
  [ "$1" -gt 0 ] && with_times="$with_times $(echo "$t1 - $t0" | bc)"
  return 0
}
run_without() {
  rm -rf "$work/history/without"; mkdir -p "$work/history/without"; sync
  t0=$(now)
  # shellcheck disable=SC2086
  "$next" --staging="$work/tree-next" --out="$work/history/without" $common >/dev/null
  t1=$(now)
  [ "$1" -gt 0 ] && without_times="$without_times $(echo "$t1 - $t0" | bc)"
  return 0
}
take_turns "$runs" run_with run_without

# What a client installed with 1.57 fetches to have 1.58: the platform and
# every tool release it does not hold yet.
python3 - "$work/history/1.57/$index" "$work/history/without/$index" "$work/history/with/$index" <<'PY'
import json, sys
def package(f):
    return json.load(open(f))["packages"][0]
def releases(p, version):
    platform = next(x for x in p["platforms"] if x["version"] == version)
    tools = {(t["name"], t["version"]): t for t in p["tools"]}
    return platform, [tools[(d["name"], d["version"])] for d in platform["toolsDependencies"]]
old_platform, old_tools = releases(package(sys.argv[1]), "1.57")
held = {(t["name"], t["version"]) for t in old_tools}
for label, f in (("without --previous", sys.argv[2]), ("with --previous", sys.argv[3])):
    platform, tools = releases(package(f), "1.58")
    fetched = [platform] + [t for t in tools if (t["name"], t["version"]) not in held]
    size = sum(int(x["size"]) if "size" in x else int(x["systems"][0]["size"]) for x in fetched)
    print("upgrade 1.57 -> 1.58 %-19s %d archives, %d bytes" % (label + ":", len(fetched), size))
PY
w=$(median "$with_times")
o=$(median "$without_times")
echo "build of 1.58 with --previous:    median $w s ($(spread "$with_times"))"
echo "build of 1.58 without --previous: median $o s ($(spread "$without_times"))"
echo "ratio with/without: $(echo "scale=2; $w / $o" | bc)"
