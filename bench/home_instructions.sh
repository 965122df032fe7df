#!/usr/bin/env bash
# Instructions and simulated branch mispredictions per home page request
# (or per render with "render", per decode of the data file with "decode", per
# parse and analysis of the template with "compile"),
# counted by valgrind: unlike timings, the counts do not move with the load
# of a shared machine. The difference between 220 and 20 runs removes
# start-up work.
#
#   bench/home_instructions.sh [render|decode|compile]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build}
"$ROOT/scripts/bootstrap.sh" valgrind
DRIVER=$BUILD/bench/home_driver
[ -x "$DRIVER" ] || { echo "build $DRIVER first (cmake --build $BUILD --target home_driver)" >&2; exit 1; }
count() {
  valgrind --tool=cachegrind --cache-sim=no --branch-sim=yes --cachegrind-out-file=/dev/null \
    "$DRIVER" "$ROOT/site" "$1" ${2:-} 2>&1 >/dev/null | tr -d , | awk '/I +refs/ {ir=$NF} /Mispredicts:/ {mp=$3} END {print ir, mp}'
}
read -r i1 m1 < <(count 20 "${1:-}")
read -r i2 m2 < <(count 220 "${1:-}")
echo "instructions per ${1:-request}: $(( (i2 - i1) / 200 ))   mispredicted branches: $(( (m2 - m1) / 200 ))"
