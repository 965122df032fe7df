#!/usr/bin/env bash
# Two builds of the server on the bundled site, run alternately in both
# orders: for each, GET / and the same rendered bytes as a static file, in
# requests per second and server CPU per request. On a shared machine the
# static figure moves a lot from run to run; comparing two builds this way,
# round by round, shows what a change did to the page.
#
#   bench/home_ab.sh OLD_BINARY NEW_BINARY    (ROUNDS pairs, DURATION seconds each)
set -euo pipefail
source "$(dirname "$0")/lib.sh"
[ $# -eq 2 ] || { echo "usage: $0 OLD_BINARY NEW_BINARY" >&2; exit 2; }
cp -r "$ROOT/site" "$WORK/site"

# measure BINARY: one line for the page and its static copy.
measure() {
  (cd "$WORK/site" && exec "$1" 2>/dev/null) &
  local pid=$!
  PIDS+=($pid)
  wait_port 8080
  curl -s http://127.0.0.1:8080/ > "$WORK/site/static/rendered.html"
  local home static home_cpu static_cpu
  home=$(wrk_rps http://127.0.0.1:8080/)
  static=$(wrk_rps http://127.0.0.1:8080/static/rendered.html)
  home_cpu=$(cpu_per_request "$pid" http://127.0.0.1:8080/)
  static_cpu=$(cpu_per_request "$pid" http://127.0.0.1:8080/static/rendered.html)
  kill "$pid"; wait "$pid" 2>/dev/null || true
  for _ in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/8080) 2>/dev/null || break; sleep 0.05; done
  printf '%-4s home %8.0f req/s %6.1f us   static %8.0f req/s %6.1f us   ratio %.3f\n' \
    "$2" "$home" "$home_cpu" "$static" "$static_cpu" "$(echo "$home / $static" | bc -l)"
}

for r in $(seq "$ROUNDS"); do
  if [ $((r % 2)) -eq 1 ]; then measure "$1" old; measure "$2" new; else measure "$2" new; measure "$1" old; fi
done
