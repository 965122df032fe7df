#!/usr/bin/env bash
# GET /static/ of 1 KiB, 64 KiB and 1 MiB files: ours against nginx
# (sendfile on, no access log, same worker count) and Debian's h2o, all
# serving the same directory in the same run.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
mkdir -p "$WORK/site/static"
head -c 1024 /dev/urandom > "$WORK/site/static/1k.bin"
head -c 65536 /dev/urandom > "$WORK/site/static/64k.bin"
head -c 1048576 /dev/urandom > "$WORK/site/static/1m.bin"
start_bandstand "$WORK/site"
start_nginx 18081 "location /static/ { }" "$WORK/site"
if command -v h2o >/dev/null; then
  start_h2o /static "$WORK/site/static"
fi
for f in 1k 64k 1m; do
  compare "static $f vs nginx" "http://127.0.0.1:8080/static/$f.bin" "http://127.0.0.1:18081/static/$f.bin" 64
  if command -v h2o >/dev/null; then
    compare "static $f vs h2o" "http://127.0.0.1:8080/static/$f.bin" "http://127.0.0.1:18084/static/$f.bin" 64
  fi
done
