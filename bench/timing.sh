#!/bin/sh
# Shared by the shell benchmarks (sourced, not run): a clock reading, the
# median of a list, the turn-taking between a measured command and its
# yardstick, and the list of files that one install writes.
now() { date +%s.%N; }
# median "LIST": the middle of the space-separated numbers.
median() { printf '%s\n' "$1" | tr ' ' '\n' | grep . | sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
# spread "LIST": "min .. max" of the space-separated numbers.
spread() { printf '%s\n' "$1" | tr ' ' '\n' | grep . | sort -n | awk 'NR==1 {lo=$1} {hi=$1} END {print lo " .. " hi}'; }
# take_turns RUNS FIRST SECOND: runs the two functions RUNS + 1 times, each
# going first in every other round, with the round number as their argument.
# Round 0 warms the caches; the functions leave it out of their figures.
take_turns() {
  turn=0
  while [ "$turn" -le "$1" ]; do
    if [ $((turn % 2)) -eq 0 ]; then "$2" "$turn"; "$3" "$turn"; else "$3" "$turn"; "$2" "$turn"; fi
    turn=$((turn + 1))
  done
}
# installed_files KESTROKIT IDE LIST [SKIP]: installs into IDE and writes to
# LIST the files that the install wrote there, sorted, relative to IDE,
# without those that match find's -path SKIP. The yardsticks get exactly
# these files.
installed_files() {
  touch "$3.stamp"
  sleep 0.01
  "$1" "--dir=$2"
  (cd "$2" && find . -type f -newer "$3.stamp" ! -path "${4:-}" | sort >"$3")
  rm -f "$3.stamp"
}
