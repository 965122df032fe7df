#!/usr/bin/env bash
# bandstand behind Debian's nginx, configured with deploy/nginx/bandstand.conf
# (the documented site, its TLS lines swapped for a plain loopback listener),
# checked through the proxy with curl.
#
#   nginx_proxy_test.sh BANDSTAND_BINARY SOURCE_DIR
#
# The service always listens on :8080: the test runs in a network namespace
# of its own when it may make one (ctest also holds the port8080 lock).
set -euo pipefail
BIN=$(realpath "$1")
SRC=$(realpath "$2")

if [ -z "${BANDSTAND_OWN_NETNS:-}" ] && unshare -n true 2>/dev/null; then
  exec env BANDSTAND_OWN_NETNS=1 unshare -n "$0" "$@"
fi
[ -n "${BANDSTAND_OWN_NETNS:-}" ] && ip link set lo up

command -v nginx >/dev/null || { echo "nginx is not installed (make test installs it)"; exit 1; }

PORT=18443
P=http://127.0.0.1:$PORT
W=$(mktemp -d)
chmod 755 "$W"
mkdir -m 777 "$W/temp"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$W"
}
trap cleanup EXIT

# The documented site, mechanically: drop the TLS lines, listen on loopback.
sed -e '/# tls$/d' -e "s|^\( *\)server_name .*|&\n\1listen 127.0.0.1:$PORT;|" \
  "$SRC/deploy/nginx/bandstand.conf" > "$W/site.conf"
if grep -q 'ssl' "$W/site.conf"; then echo "TLS lines left in the tested config"; exit 1; fi
cat > "$W/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $W/nginx.pid;
error_log $W/error.log warn;
events { worker_connections 256; }
http {
  access_log $W/access.log;
  client_body_temp_path $W/temp/body;
  proxy_temp_path $W/temp/proxy;
  fastcgi_temp_path $W/temp/fastcgi;
  uwsgi_temp_path $W/temp/uwsgi;
  scgi_temp_path $W/temp/scgi;
  include $W/site.conf;
}
CONF

# The documented file as it stands, TLS lines included, passes nginx's own
# check once its certificate paths name a throwaway certificate.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=bandstand.example \
  -keyout "$W/tls.key" -out "$W/tls.pem" 2>/dev/null
sed -e "s|ssl_certificate .*;|ssl_certificate $W/tls.pem;|" -e "s|ssl_certificate_key .*;|ssl_certificate_key $W/tls.key;|" \
  "$SRC/deploy/nginx/bandstand.conf" > "$W/site-tls.conf"
sed "s|include $W/site.conf;|include $W/site-tls.conf;|" "$W/nginx.conf" > "$W/nginx-tls.conf"
nginx -t -q -c "$W/nginx-tls.conf" -e "$W/error.log" || { echo "the documented site fails nginx -t"; exit 1; }

waitFor() {  # URL: until it answers, at most 5 s
  for _ in $(seq 50); do
    curl -s -o /dev/null "$1" && return 0
    sleep 0.1
  done
  echo "no answer from $1"
  exit 1
}

(cd "$SRC/site" && exec "$BIN") 2> "$W/bandstand.err" &
pids+=($!)
waitFor http://127.0.0.1:8080/api
nginx -c "$W/nginx.conf" -e "$W/error.log" &
pids+=($!)
waitFor "$P/api"

failures=0
check() {  # NAME EXPECTED ACTUAL
  if [ "$2" == "$3" ]; then
    echo "ok    $1"
  else
    echo "FAIL  $1: expected [$2], got [${3:0:300}]"
    failures=$((failures + 1))
  fi
}
req() {  # CURL_ARGS...: headers in $W/h, body in $W/body; prints the status
  rm -f "$W/h" "$W/body"
  curl -s -D "$W/h" -o "$W/body" -w '%{http_code}' "$@"
  touch "$W/body"
}
header() {  # NAME FILE: the value of one response header, CR removed
  grep -i "^$1:" "$2" | head -n 1 | cut -d' ' -f2- | tr -d '\r'
}

CSS=$SRC/site/static/css/site.css
SIZE=$(stat -c %s "$CSS")

code=$(req "$P/")
check "home page" "200 yes" "$code $(grep -qi '<!doctype html' "$W/body" && echo yes || echo no)"

req "$P/static/css/site.css" >/dev/null
lastModified=$(header Last-Modified "$W/h")
code=$(req -H "If-Modified-Since: $lastModified" "$P/static/css/site.css")
check "conditional request" "304 0" "$code $(stat -c %s "$W/body")"

code=$(req -H 'Range: bytes=10-19' "$P/static/css/site.css")
check "byte range" "206 bytes 10-19/$SIZE same" \
  "$code $(header Content-Range "$W/h") $(cmp -s "$W/body" <(tail -c +11 "$CSS" | head -c 10) && echo same)"

code=$(req -H 'Range: bytes=0-4,20-24' "$P/static/css/site.css")
boundary=$(header Content-Type "$W/h" | sed -n 's|^multipart/byteranges; boundary=||p')
parts=$(grep -c "^Content-Range: bytes \(0-4\|20-24\)/$SIZE" "$W/body" || true)
check "multipart range" "206 2 closed" \
  "$code $parts $([ -n "$boundary" ] && grep -q -- "--$boundary--" "$W/body" && echo closed)"

code=$(req -X OPTIONS -H 'Origin: https://elsewhere.example' \
  -H 'Access-Control-Request-Method: POST' "$P/api/artists")
check "CORS preflight" "204 * GET,POST,PUT,DELETE,OPTIONS 0" \
  "$code $(header Access-Control-Allow-Origin "$W/h") $(header Access-Control-Allow-Methods "$W/h") $(stat -c %s "$W/body")"

post() {  # BODY_FILE: POST it to the catalogue; prints the status
  req -H 'Content-Type: application/json' --data-binary "@$1" "$P/api/artists"
}
printf '{"name":"Proxied Band","members":["Ann"],"creationDate":1999}' > "$W/artist.json"
code=$(post "$W/artist.json")
id=$(grep -o '"id":[0-9]*' "$W/body" | cut -d: -f2)
check "POST to the catalogue" "201" "$code"
code=$(req "$P/api/artists/$id")
check "GET of the new record" "200 yes" "$code $(grep -q '"name":"Proxied Band"' "$W/body" && echo yes || echo no)"

code=$(req "$P/static/no-such-file")
check "not found" "404 404 page not found" "$code $(cat "$W/body")"

# bandstand redirects to an absolute path: resolved against the proxy's URL.
out=$(curl -s -D "$W/h" -o /dev/null -w '%{http_code} %{redirect_url}' "$P/static")
check "redirect" "301 $P/static/ /static/" "$out $(header Location "$W/h")"

# After more idleness than bandstand's 5 s idle close, a POST (which nginx
# never retries) still finds a live upstream connection.
curl -s -o /dev/null "$P/api"
sleep 6
code=$(post "$W/artist.json")
check "POST after 6 s of upstream idleness" "201" "$code"

# 2 MiB of JSON: over bandstand's 1 MiB body limit, under nginx's 4 MiB.
# Needs the body limit of the HTTP layer; fails on a service without it.
{ printf '{"name":"'; head -c $((2 * 1024 * 1024)) /dev/zero | tr '\0' a; printf '"}'; } > "$W/big.json"
code=$(post "$W/big.json")
check "2 MiB POST gets the service's 413 (needs the body limit)" \
  '413 application/json; charset=utf-8 {"error":"request body too large"}' \
  "$code $(header Content-Type "$W/h") $(cat "$W/body")"

if [ "$failures" -ne 0 ]; then
  echo "--- nginx error log"; cat "$W/error.log"
  echo "--- bandstand stderr"; cat "$W/bandstand.err"
  exit 1
fi
