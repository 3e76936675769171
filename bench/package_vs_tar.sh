#!/bin/sh
# The Boards Manager package build of the full-scale tree, timed against
# tar writing the same files into the same number of gzip archives at the
# same level (gzip -6, tar -z's default), in the same run.
#   bench/package_vs_tar.sh INSTALLER_BUILD_DIR WORK_DIR [RUNS]
# INSTALLER_BUILD_DIR is the full-scale build that bench/payload_build.sh
# makes; the package builder is built there too.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=$1
work=$(mkdir -p "$2" && cd "$2" && pwd)
runs=${3:-5}
KESTROKIT_BUILD_TARGET=kestrokit_package "$top/scripts/build-installer" "$work/tree" "$build" \
  >"$work/package-build.log" 2>&1 || { tail -20 "$work/package-build.log" >&2; exit 1; }
pkg="$build/installer/package/kestro_package_build"
[ -x "$pkg" ] || pkg="$build/bin/kestro_package_build"
args="--staging=$work/tree --url=https://example.org/ --email=bench@example.org \
  --program=kestro_discovery=$build/bin/kestro_discovery --program=kestro_monitor=$build/bin/kestro_monitor"

# One build tells what the archives hold; tar gets exactly those files.
rm -rf "$work/package" "$work/unpacked"
mkdir -p "$work/package" "$work/unpacked"
# shellcheck disable=SC2086
"$pkg" --out="$work/package" $args >"$work/package.list"
for a in "$work/package/"*.tar.gz; do
  name=$(basename "$a" .tar.gz)
  mkdir -p "$work/unpacked/$name"
  tar -xzf "$a" -C "$work/unpacked/$name"
done
echo "package of the full-scale tree:"
sed 's/^/  /' "$work/package.list"
echo "  files: $(find "$work/unpacked" -type f | wc -l), $(du -sb "$work/unpacked" | cut -f1) bytes unpacked"

# shellcheck source=bench/timing.sh
. "$top/bench/timing.sh"
package_times=""
tar_times=""
run_package() {
  rm -rf "$work/out.p"; mkdir -p "$work/out.p"; sync
  t0=$(now)
  # shellcheck disable=SC2086
  "$pkg" --out="$work/out.p" $args >/dev/null
  t1=$(now)
  [ "$1" -gt 0 ] && package_times="$package_times $(echo "$t1 - $t0" | bc)"
  return 0
}
run_tar() {
  rm -rf "$work/out.t"; mkdir -p "$work/out.t"; sync
  t0=$(now)
  for d in "$work/unpacked/"*; do
    (cd "$d" && tar -czf "$work/out.t/$(basename "$d").tar.gz" ./*)
  done
  t1=$(now)
  [ "$1" -gt 0 ] && tar_times="$tar_times $(echo "$t1 - $t0" | bc)"
  return 0
}
take_turns "$runs" run_package run_tar
p=$(median "$package_times")
t=$(median "$tar_times")
echo "package build: median $p s of [$package_times ]"
echo "tar -czf:      median $t s of [$tar_times ]"
echo "ratio package/tar: $(echo "scale=2; $p / $t" | bc) (the package build also hashes each archive; it compresses the archives on every core, tar on one)"
