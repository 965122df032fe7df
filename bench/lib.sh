# Shared helpers for the load benchmarks: start servers, run wrk, take medians.
# Every server listens on loopback only and is stopped when the script exits.

BENCH_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$BENCH_DIR/.." && pwd)
BUILD=${BUILD:-$ROOT/build}
WORK=$(mktemp -d /tmp/bandstand-bench-XXXXXX)
chmod 755 "$WORK"  # nginx and h2o workers run as nobody
PIDS=()
DURATION=${DURATION:-5}
ROUNDS=${ROUNDS:-5}
THREADS=${THREADS:-2}
# wrk shares the servers' cores. Scheduled as a batch task it does not
# preempt the server each time a response wakes it, but runs in its turn, as
# a load generator on its own cores would; otherwise every response of the
# slower side also pays a context switch pair that is the machine's, not the
# server's. WRK_SCHED=normal runs it as an ordinary task.
if [ "${WRK_SCHED:-batch}" = batch ] && command -v chrt >/dev/null; then
  WRK=(chrt --batch 0 wrk)
else
  WRK=(wrk)
fi

cleanup() {
  set +e
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

wait_port() {  # port
  for _ in $(seq 100); do
    (exec 3<>/dev/tcp/127.0.0.1/"$1") 2>/dev/null && return 0
    sleep 0.05
  done
  echo "nothing listening on $1" >&2
  return 1
}

# start_h2o PATH DIR: Debian's h2o on port 18084, serving the files of DIR
# under the URL path PATH, with as many threads as ours.
start_h2o() {
  local path=$1 dir=$2
  cat > "$WORK/h2o.conf" <<CONF
listen:
  host: 127.0.0.1
  port: 18084
num-threads: $THREADS
access-log: /dev/null
file.mime.addtypes:
  "application/json": .json
hosts:
  default:
    paths:
      $path:
        file.dir: $dir
CONF
  h2o -c "$WORK/h2o.conf" >/dev/null 2>&1 &
  PIDS+=($!)
  wait_port 18084
}

# start_nginx PORT LOCATION_BLOCK [ROOT]: nginx in the foreground, as many
# workers as our server has event loops, no access log.
start_nginx() {
  local port=$1 location=$2 root=${3:-$WORK}
  mkdir -p "$WORK/nginx-$port"
  cat > "$WORK/nginx-$port/nginx.conf" <<CONF
worker_processes $THREADS;
daemon off;
pid $WORK/nginx-$port/nginx.pid;
error_log $WORK/nginx-$port/error.log warn;
events { worker_connections 20000; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000000;
  client_body_temp_path $WORK/nginx-$port;
  proxy_temp_path $WORK/nginx-$port;
  fastcgi_temp_path $WORK/nginx-$port;
  uwsgi_temp_path $WORK/nginx-$port;
  scgi_temp_path $WORK/nginx-$port;
  include /etc/nginx/mime.types;
  server {
    listen 127.0.0.1:$port;
    root $root;
    $location
  }
}
CONF
  nginx -c "$WORK/nginx-$port/nginx.conf" -e "$WORK/nginx-$port/error.log" &
  PIDS+=($!)
  wait_port "$port"
}

# wrk_rps URL [CONNECTIONS] [SCRIPT]: requests per second of one run.
wrk_rps() {
  local url=$1 conns=${2:-64} script=${3:-}
  local args=(-t2 -c"$conns" -d"${DURATION}s" --latency)
  [ -n "$script" ] && args+=(-s "$script")
  "${WRK[@]}" "${args[@]}" "$url" 2>&1 | awk '/^Requests\/sec:/ {print $2}'
}

median() { sort -g | awk '{a[NR]=$1} END {if (NR==0) print 0; else if (NR%2) print a[(NR+1)/2]; else print (a[NR/2]+a[NR/2+1])/2}'; }

# compare NAME URL_OURS URL_THEIRS [CONNECTIONS] [SCRIPT]: interleaved
# rounds, prints the medians and the ratio ours/theirs; then, as the
# machine's speed drifts between rounds, the ratio of each round's two
# runs: their median and range.
compare() {
  local name=$1 ours=$2 theirs=$3 conns=${4:-64} script=${5:-}
  local a=() b=() r=()
  for _ in $(seq "$ROUNDS"); do
    a+=("$(wrk_rps "$ours" "$conns" "$script")")
    b+=("$(wrk_rps "$theirs" "$conns" "$script")")
    r+=("$(echo "${a[-1]} / ${b[-1]}" | bc -l)")
  done
  local ma mb mr lo hi
  ma=$(printf '%s\n' "${a[@]}" | median)
  mb=$(printf '%s\n' "${b[@]}" | median)
  mr=$(printf '%s\n' "${r[@]}" | median)
  lo=$(printf '%s\n' "${r[@]}" | sort -g | head -1)
  hi=$(printf '%s\n' "${r[@]}" | sort -g | tail -1)
  printf '%-28s ours %10.0f req/s   reference %10.0f req/s   ratio %.3f   (by round: median %.3f, %.3f to %.3f)\n' \
    "$name" "$ma" "$mb" "$(echo "$ma / $mb" | bc -l)" "$mr" "$lo" "$hi"
}

# start_bandstand DIR: the product binary on :8080 with DIR as its working
# directory. Prints nothing; stop it with stop_bandstand.
start_bandstand() {
  (cd "$1" && exec "$BUILD/bandstand" 2>/dev/null) &
  BANDSTAND_PID=$!
  PIDS+=($BANDSTAND_PID)
  wait_port 8080
}
stop_bandstand() {
  kill "$BANDSTAND_PID" 2>/dev/null || true
  wait "$BANDSTAND_PID" 2>/dev/null || true
  for _ in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/8080) 2>/dev/null || return 0; sleep 0.05; done
}

# compare_fresh NAME DIR URL_PATH THEIRS_URL [CONNS] [SCRIPT]: like compare,
# but restarts our server before each of its runs (so each run starts from
# the seeded catalogue).
compare_fresh() {
  local name=$1 dir=$2 path=$3 theirs=$4 conns=${5:-64} script=${6:-}
  local a=() b=()
  for _ in $(seq "$ROUNDS"); do
    start_bandstand "$dir"
    a+=("$(wrk_rps "http://127.0.0.1:8080$path" "$conns" "$script")")
    stop_bandstand
    b+=("$(wrk_rps "$theirs" "$conns" "$script")")
  done
  local ma mb
  ma=$(printf '%s\n' "${a[@]}" | median)
  mb=$(printf '%s\n' "${b[@]}" | median)
  printf '%-28s ours %10.0f req/s   reference %10.0f req/s   ratio %.3f\n' "$name" "$ma" "$mb" "$(echo "$ma / $mb" | bc -l)"
}

# rps_fresh DIR URL_PATH [CONNS] [SCRIPT]: median req/s of our server alone,
# restarted for every round.
rps_fresh() {
  local dir=$1 path=$2 conns=${3:-64} script=${4:-}
  local a=()
  for _ in $(seq "$ROUNDS"); do
    start_bandstand "$dir"
    a+=("$(wrk_rps "http://127.0.0.1:8080$path" "$conns" "$script")")
    stop_bandstand
  done
  printf '%s\n' "${a[@]}" | median
}

# cpu_per_request PID URL [CONNS]: microseconds of CPU (user + system) the
# process PID spends per request while wrk loads URL for DURATION seconds.
cpu_per_request() {
  local pid=$1 url=$2 conns=${3:-64}
  local before after count
  before=$(awk '{print $14 + $15}' "/proc/$pid/stat")
  count=$("${WRK[@]}" -t2 -c"$conns" -d"${DURATION}s" "$url" 2>&1 | awk '/requests in/ {print $1}')
  after=$(awk '{print $14 + $15}' "/proc/$pid/stat")
  echo "($after - $before) * 1000000 / $(getconf CLK_TCK) / $count" | bc -l
}
