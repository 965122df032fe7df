#!/usr/bin/env bash
# The tail at 1,000 kept-alive connections: wrk -t2 -c1000 on GET
# /api/artists against our server, nginx returning the same bytes, and h2o
# serving them as a file where it is installed, in interleaved rounds.
# Prints, per server, the medians over the rounds of the rate and of the
# 50th and 99th percentile latencies, then our p99 and rate over nginx's.
set -euo pipefail
DURATION=${DURATION:-8}
source "$(dirname "$0")/lib.sh"
CONNS=${CONNS:-1000}
ulimit -n "$(ulimit -Hn)"
mkdir -p "$WORK/site" "$WORK/h2o/api"
start_bandstand "$WORK/site"
body=$(curl -s http://127.0.0.1:8080/api/artists)
start_nginx 18081 "location / { default_type 'application/json; charset=utf-8'; return 200 '$body
'; }"
servers=(ours nginx)
urls=(http://127.0.0.1:8080/api/artists http://127.0.0.1:18081/api/artists)
if command -v h2o >/dev/null; then
  printf '%s\n' "$body" > "$WORK/h2o/api/artists"
  start_h2o / "$WORK/h2o"
  servers+=(h2o)
  urls+=(http://127.0.0.1:18084/api/artists)
fi

# to_ms VALUE: a wrk latency ("812.00us", "3.41ms", "1.02s") in ms.
to_ms() {
  awk -v v="$1" 'BEGIN {
    n = v + 0
    if (v ~ /us$/) n /= 1000; else if (v ~ /ms$/) n = n; else if (v ~ /s$/) n *= 1000
    print n }'
}

# run URL: "rate p50 p99" of one wrk run.
run() {
  local out
  out=$("${WRK[@]}" -t2 -c"$CONNS" -d"${DURATION}s" --latency "$1" 2>&1)
  echo "$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")" \
       "$(to_ms "$(awk '$1 == "50%" {print $2}' <<<"$out")")" \
       "$(to_ms "$(awk '$1 == "99%" {print $2}' <<<"$out")")"
}

declare -A rate p50 p99
for round in $(seq "$ROUNDS"); do
  for i in "${!servers[@]}"; do
    read -r r a b <<<"$(run "${urls[$i]}")"
    s=${servers[$i]}
    rate[$s]+="$r "
    p50[$s]+="$a "
    p99[$s]+="$b "
    printf 'round %d %-6s %10.0f req/s   p50 %7.2f ms   p99 %7.2f ms\n' "$round" "$s" "$r" "$a" "$b"
  done
done
med() { printf '%s\n' $1 | median; }
for s in "${servers[@]}"; do
  printf '%-28s %10.0f req/s   p50 %7.2f ms   p99 %7.2f ms   (medians of %d rounds)\n' \
    "GET /api/artists, $CONNS conns, $s" "$(med "${rate[$s]}")" "$(med "${p50[$s]}")" "$(med "${p99[$s]}")" "$ROUNDS"
done
printf '%-28s p99 ratio %.2f   rate ratio %.3f\n' "ours / nginx" \
  "$(echo "$(med "${p99[ours]}") / $(med "${p99[nginx]}")" | bc -l)" \
  "$(echo "$(med "${rate[ours]}") / $(med "${rate[nginx]}")" | bc -l)"
