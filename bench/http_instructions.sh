#!/usr/bin/env bash
# Instructions per request of the HTTP layer alone: bench/fixed_server (a
# small fixed body) under valgrind, sent a fixed number of requests by curl
# on one kept-alive connection, one after another. Unlike timings, the
# counts do not move with the load of a shared machine. The difference
# between 1020 and 20 requests removes start-up and shutdown work.
#
#   [BUILD=build] [PORT=18080] bench/http_instructions.sh
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build}
PORT=${PORT:-18080}
"$ROOT/scripts/bootstrap.sh" valgrind curl
SERVER=$BUILD/bench/fixed_server
[ -x "$SERVER" ] || { echo "build $SERVER first (cmake --build $BUILD --target fixed_server)" >&2; exit 1; }
OUT=$(mktemp)
trap 'rm -f "$OUT"' EXIT

count() {  # requests
  valgrind --tool=cachegrind --cache-sim=no --cachegrind-out-file=/dev/null "$SERVER" "$PORT" 2>"$OUT" >/dev/null &
  local pid=$! urls=()
  for _ in $(seq 300); do
    curl -s -o /dev/null "http://127.0.0.1:$PORT/" && break
    kill -0 "$pid" 2>/dev/null || { cat "$OUT" >&2; exit 1; }
    sleep 0.1
  done
  for _ in $(seq "$1"); do urls+=("http://127.0.0.1:$PORT/"); done
  curl -s "${urls[@]}" >/dev/null
  kill -TERM "$pid"
  wait "$pid" || true
  tr -d , <"$OUT" | awk '/I +refs/ {print $NF}'
}
i1=$(count 20)
i2=$(count 1020)
echo "instructions per request: $(( (i2 - i1) / 1000 ))"
