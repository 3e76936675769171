#!/bin/sh
# The download's start-up: `kestrokit --dir=/nonexistent` (load, relocate,
# refuse the folder, exit) against /bin/true, 500 starts each, taking turns.
#   bench/startup.sh KESTROKIT
set -eu
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=bench/timing.sh
. "$here/timing.sh"
exe=$1
runs=500
starts() {  # COMMAND...: seconds for $runs starts
  t0=$(now)
  n=0
  while [ $n -lt $runs ]; do "$@" >/dev/null 2>&1 || true; n=$((n + 1)); done
  t1=$(now)
  echo "$t1 - $t0" | bc
}
kk=""
tt=""
installer() { [ "$1" -eq 0 ] || kk="$kk $(starts "$exe" --dir=/nonexistent)"; }
yardstick() { [ "$1" -eq 0 ] || tt="$tt $(starts /bin/true)"; }
take_turns 5 installer yardstick
k=$(median "$kk")
t=$(median "$tt")
echo "download: $(wc -c <"$exe") bytes"
echo "start-up: kestrokit --dir=/nonexistent $(echo "scale=3; $k * 1000 / $runs" | bc) ms," \
  "/bin/true $(echo "scale=3; $t * 1000 / $runs" | bc) ms, ratio $(echo "scale=2; $k / $t" | bc)"
