#!/usr/bin/env bash
# 10,000 concurrent kept-alive connections, each sending a request every 3 s
# (the idle limit is 5 s), for 20 s; reports the server's resident memory.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
CONNS=${CONNS:-10000}
ulimit -n "$(ulimit -Hn)"  # the server and the client each need one descriptor per connection
"$BUILD/bench/fixed_server" 18082 2>/dev/null &
SERVER=$!
PIDS+=($SERVER)
wait_port 18082
"$BUILD/bench/hold_connections" 18082 "$CONNS" 3 20 &
CLIENT=$!
sleep 15
rss=$(awk '/VmRSS/ {print $2}' /proc/$SERVER/status)
hwm=$(awk '/VmHWM/ {print $2}' /proc/$SERVER/status)
wait $CLIENT && ok=yes || ok=no
printf '%-28s %d connections held: %s   server RSS %.1f MiB (peak %.1f MiB)\n' "kept-alive connections" "$CONNS" "$ok" "$(echo "$rss/1024" | bc -l)" "$(echo "$hwm/1024" | bc -l)"
