#!/usr/bin/env bash
# GET /api/artists on the seeded catalogue against nginx returning the same
# bytes, and POST (paired with DELETE) on its own. Our server is restarted
# for every run so each starts from the seeded catalogue.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
mkdir -p "$WORK/site"
start_bandstand "$WORK/site"
body=$(curl -s http://127.0.0.1:8080/api/artists)
stop_bandstand
# The same bytes from nginx (the listing holds no quote or dollar sign that
# would need escaping in nginx's single-quoted string).
start_nginx 18081 "location / { default_type 'application/json; charset=utf-8'; return 200 '$body
'; }"
compare_fresh "GET /api/artists" "$WORK/site" /api/artists http://127.0.0.1:18081/api/artists 64
post=$(rps_fresh "$WORK/site" /api/artists 64 "$BENCH_DIR/post_delete.lua")
printf '%-28s ours %10.0f req/s\n' "POST+DELETE /api/artists" "$post"
if [ -x "$BUILD/bench/httplib_server" ]; then
  "$BUILD/bench/httplib_server" 18083 "$body" &
  PIDS+=($!)
  wait_port 18083
  # It serves one kept-alive connection per pool thread at a time, so it is
  # measured at 64 connections like the others and at 8.
  compare_fresh "GET /api/artists vs httplib" "$WORK/site" /api/artists http://127.0.0.1:18083/api/artists 64
  compare_fresh "  same, 8 connections" "$WORK/site" /api/artists http://127.0.0.1:18083/api/artists 8
fi
