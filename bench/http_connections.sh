#!/usr/bin/env bash
# 10,000 concurrent kept-alive connections, each sending a request every 3 s
# (the idle limit is 5 s), for 20 s, to our fixed-body server and then to
# nginx returning the same body (as many workers as we have event loops);
# reports each one's resident memory, all of its processes together, 15 s
# in, and the peak.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
CONNS=${CONNS:-10000}
ulimit -n "$(ulimit -Hn)"  # the server and the client each need one descriptor per connection

# rss_kib PID...: resident KiB of the processes together, now and at peak.
rss_kib() {
  local now=0 peak=0 p
  for p in "$@"; do
    now=$((now + $(awk '/VmRSS/ {print $2}' "/proc/$p/status")))
    peak=$((peak + $(awk '/VmHWM/ {print $2}' "/proc/$p/status")))
  done
  echo "$now $peak"
}

# hold NAME PORT PID...: holds the connections and prints the memory.
hold() {
  local name=$1 port=$2
  shift 2
  local client mem ok
  "$BUILD/bench/hold_connections" "$port" "$CONNS" 3 20 >/dev/null &
  client=$!
  sleep 15
  mem=$(rss_kib "$@")
  wait $client && ok=yes || ok=no
  read -r now peak <<<"$mem"
  printf '%-28s %d connections held: %s   resident %.1f MiB (peak %.1f MiB)\n' \
    "$name" "$CONNS" "$ok" "$(echo "$now/1024" | bc -l)" "$(echo "$peak/1024" | bc -l)"
}

"$BUILD/bench/fixed_server" 18082 2>/dev/null &
SERVER=$!
PIDS+=($SERVER)
wait_port 18082
hold "ours, kept-alive" 18082 "$SERVER"
kill "$SERVER"

start_nginx 18083 'location / { default_type text/plain; return 200 "hello, world\n"; }'
NGINX=${PIDS[-1]}
hold "nginx, kept-alive" 18083 "$NGINX" $(pgrep -P "$NGINX")
