#!/usr/bin/env bash
# Small fixed response: our HTTP layer against nginx's `return 200`, at 64
# connections, medians of interleaved rounds.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
"$BUILD/bench/fixed_server" 18080 2>/dev/null &
PIDS+=($!)
wait_port 18080
start_nginx 18081 'location / { default_type text/plain; return 200 "hello, world\n"; }'
compare "fixed body, 64 conns" http://127.0.0.1:18080/ http://127.0.0.1:18081/ 64
