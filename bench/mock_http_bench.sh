#!/usr/bin/env bash
# HTTP throughput of a mock server route against nginx serving the same bytes,
# measured by wrk with the same threads, connections and duration, in one run.
#
#   bench/mock_http_bench.sh [BUILD_DIR]      (default: build)
#   THREADS=4 CONNECTIONS=64 DURATION=10s ROUNDS=3 bench/mock_http_bench.sh
#
# nginx runs as many workers as the engine has (one per processor). With
# ROUNDS > 1 the two servers are measured in turn, round after round, and
# each round's ratio is printed, then the median ratio.
#
# Needs wrk and nginx (apt-get install wrk nginx-light; they are not part of
# the project's own dependencies). Everything listens on 127.0.0.1 only.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
threads=${THREADS:-4}
connections=${CONNECTIONS:-64}
duration=${DURATION:-10s}
rounds=${ROUNDS:-1}
workers=$(nproc)
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
command -v wrk >/dev/null || { echo "wrk is not installed" >&2; exit 2; }
[ -x "$nginx_bin" ] || { echo "nginx is not installed" >&2; exit 2; }

body='{"id":7,"name":"Ada Lovelace","email":"ada@example.test","roles":["admin","dev"],"active":true}'
tmp=$(mktemp -d)
engine_pid=""
nginx_pid=""
cleanup() {
  exec 3>&- 2>/dev/null || true
  [ -n "$engine_pid" ] && kill "$engine_pid" 2>/dev/null || true
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

free_port() {
  node -e 'const s=require("net").createServer();s.listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})'
}

# The engine, with one mock route answering the body. Hit events go to a file.
mkfifo "$tmp/in"
VELKIN_ENGINE_MODE=stdio "$build/velkin" --data-dir "$tmp/data" <"$tmp/in" >"$tmp/out" 2>"$tmp/err" &
engine_pid=$!
exec 3>"$tmp/in"
start=$(BODY="$body" node -e '
  const routes = [{method: "GET", path: "/users/:id", status: 200,
                   headers: [["content-type", "application/json"]], body: process.env.BODY}];
  console.log(JSON.stringify({id: 1, method: "mock.start", params: {id: "bench", port: 0, routes}}));')
printf '%s\n' "$start" >&3
mock_port=""
for _ in $(seq 100); do
  mock_port=$(head -n 1 "$tmp/out" | sed -n 's/.*"port":\([0-9]*\).*/\1/p')
  [ -n "$mock_port" ] && break
  sleep 0.05
done
[ -n "$mock_port" ] || { echo "the mock server did not start: $(cat "$tmp/out" "$tmp/err")" >&2; exit 1; }

# nginx with the same response from memory.
nginx_port=$(free_port)
mkdir -p "$tmp/nginx"
cat >"$tmp/nginx/nginx.conf" <<EOF
daemon off;
worker_processes $workers;
pid $tmp/nginx/nginx.pid;
error_log $tmp/nginx/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  server_tokens off;
  server {
    listen 127.0.0.1:$nginx_port;
    location / { default_type application/json; return 200 '$body'; }
  }
}
EOF
"$nginx_bin" -p "$tmp/nginx" -c "$tmp/nginx/nginx.conf" &
nginx_pid=$!
for _ in $(seq 100); do
  curl -s -o /dev/null "http://127.0.0.1:$nginx_port/users/7" && break
  sleep 0.05
done

same_bytes() { curl -s "http://127.0.0.1:$1/users/7"; }
[ "$(same_bytes "$mock_port")" = "$(same_bytes "$nginx_port")" ] || { echo "the two servers answer different bodies" >&2; exit 1; }

# CPU time (user + system, clock ticks) of a process and its children's threads so far.
cpu_ticks() {
  local total=0 p
  for p in "$@"; do
    [ -r "/proc/$p/stat" ] || continue
    total=$((total + $(awk '{ print $14 + $15 }' "/proc/$p/stat")))
  done
  echo "$total"
}
server_pids() { echo "$1 $(pgrep -P "$1" | tr '\n' ' ')"; }

# Prints "requests/s CPU-microseconds-per-request".
measure() {
  local pids before after
  pids=$(server_pids "$3")
  before=$(cpu_ticks $pids)
  wrk -t"$threads" -c"$connections" -d"$duration" "http://127.0.0.1:$1/users/7" | tee "$tmp/wrk-$2.txt" >&2
  after=$(cpu_ticks $pids)
  awk -v t=$((after - before)) -v hz="$(getconf CLK_TCK)" '
    /^Requests\/sec:/ { rps = $2 } / requests in / { n = $1 }
    END { printf "%s %.2f\n", rps, t / hz * 1e6 / n }' "$tmp/wrk-$2.txt"
}

echo "wrk -t$threads -c$connections -d$duration, body ${#body} bytes, $workers workers each, load: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
for port in "$mock_port" "$nginx_port"; do  # warm-up
  wrk -t"$threads" -c"$connections" -d2s "http://127.0.0.1:$port/users/7" >/dev/null
done
ratios=()
for round in $(seq "$rounds"); do
  echo "--- round $round: mock server" >&2
  read -r mock_rps mock_cpu < <(measure "$mock_port" mock "$engine_pid")
  echo "--- round $round: nginx" >&2
  read -r nginx_rps nginx_cpu < <(measure "$nginx_port" nginx "$nginx_pid")
  printf 'mock server  %12.0f req/s  %6.2f us CPU per request\n' "$mock_rps" "$mock_cpu"
  printf 'nginx        %12.0f req/s  %6.2f us CPU per request\n' "$nginx_rps" "$nginx_cpu"
  ratio=$(awk -v m="$mock_rps" -v n="$nginx_rps" 'BEGIN { printf "%.2f", m / n }')
  printf 'ratio        %12s (mock / nginx, load %s)\n' "$ratio" "$(cut -d' ' -f1 /proc/loadavg)"
  ratios+=("$ratio")
done
hits=$(grep -c '"type":"hit"' "$tmp/out" || true)
echo "hit events   $hits"
if [ "$rounds" -gt 1 ]; then
  printf '%s\n' "${ratios[@]}" | sort -n | awk '{ r[NR] = $1 } END { printf "median ratio %12s over %d rounds\n", r[int((NR + 1) / 2)], NR }'
fi
