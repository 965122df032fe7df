#!/usr/bin/env bash
# GET / on the bundled site (rendered on every request) against the same
# rendered bytes served by our own server as a static file: requests per
# second under load, then the server's CPU time per request for each.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
cp -r "$ROOT/site" "$WORK/site"
start_bandstand "$WORK/site"
curl -s http://127.0.0.1:8080/ > "$WORK/site/static/rendered.html"
compare "home page vs static copy" http://127.0.0.1:8080/ http://127.0.0.1:8080/static/rendered.html 64
home=$(cpu_per_request "$BANDSTAND_PID" http://127.0.0.1:8080/)
static=$(cpu_per_request "$BANDSTAND_PID" http://127.0.0.1:8080/static/rendered.html)
printf '%-28s home %6.1f us   static copy %6.1f us   ratio %.3f\n' "server CPU per request" "$home" "$static" \
  "$(echo "$static / $home" | bc -l)"
