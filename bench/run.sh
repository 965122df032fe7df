#!/usr/bin/env bash
# Every load benchmark, one after another. Needs wrk, nginx, h2o and
# libcpp-httplib-dev (installed here when missing) and a Release build.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/bootstrap.sh wrk nginx-light h2o libcpp-httplib-dev bc curl
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build
for b in http_fixed http_connections http_latency api static home; do
  ./bench/$b.sh
done
