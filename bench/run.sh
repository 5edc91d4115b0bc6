#!/bin/sh
# Runs the micro benchmarks, then the load benchmark: GET /version driven by wrk on loopback
# with the server pinned to core 0 and wrk (one thread) pinned to core 1, at 16 and 256
# keep-alive connections, 10 s each after a 2 s warm-up. nginx (one worker, fixed 200, same
# core) is measured in the same run as the reference for what the machine can do.
# $1 is the Release build folder (default "build").
set -eu
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
DURATION=${DURATION:-10s}
WARMUP=${WARMUP:-2s}
SERVER_CPU=${SERVER_CPU:-0}
CLIENT_CPU=${CLIENT_CPU:-1}

for b in "$build"/bench/*_bench; do
  [ -x "$b" ] || continue
  # httpserver_bench is a bare transport server for wrk, not a micro benchmark.
  [ "$(basename "$b")" = httpserver_bench ] && continue
  echo "== $(basename "$b")"
  "$b" --benchmark_min_time=0.2
done

bin=$(cd "$(dirname "$build/ardvel")" && pwd)/ardvel
[ -x "$bin" ] || { echo "missing $bin: build it first (make bench)" >&2; exit 1; }
work=$(mktemp -d)
pids=""
cleanup() {
  for p in $pids; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

freePort() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

# waitPort polls until the port accepts connections, for at most 10 s.
waitPort() {
  i=0
  while ! curl -s -o /dev/null "http://127.0.0.1:$1/"; do
    i=$((i + 1))
    [ $i -gt 200 ] && { echo "port $1 did not open" >&2; exit 1; }
    sleep 0.05
  done
}

kib() { awk -v k="$2" '$1 == k":" { print $2 }' "/proc/$1/status"; }

# load <url> <connections> [lua script]: prints "rps p50 p99" from one wrk run after a warm-up.
load() {
  script=""
  [ -n "${3:-}" ] && script="-s $here/$3"
  # shellcheck disable=SC2086
  taskset -c "$CLIENT_CPU" wrk -t1 -c"$2" -d"$WARMUP" $script "$1" >/dev/null
  # shellcheck disable=SC2086
  taskset -c "$CLIENT_CPU" wrk -t1 -c"$2" -d"$DURATION" --latency $script "$1" | awk '
    /Requests\/sec:/ { rps = $2 }
    $1 == "50%" { p50 = $2 }
    $1 == "99%" { p99 = $2 }
    END { printf "%s %s %s\n", rps, p50, p99 }'
}

report() {  # name conns "rps p50 p99"
  set -- "$1" "$2" $3
  printf "%-8s %6s %12s %10s %10s\n" "$1" "$2" "$3" "$4" "$5"
}

# ardvel with the default settings but for the address: every link of the chain on, the
# access log written to standard output, redirected to a file.
aport=$(freePort)
mkdir -p "$work/ardvel"
printf 'Name: ardvel-api\nHost: 127.0.0.1\nPort: %s\n' "$aport" >"$work/ardvel/bench.yaml"
(cd "$work/ardvel" && exec taskset -c "$SERVER_CPU" "$bin" -f bench.yaml >"$work/ardvel.out" 2>"$work/ardvel.err") &
apid=$!
pids="$pids $apid"
waitPort "$aport"
idle=$(kib "$apid" VmRSS)

# The bare routes: every link switched off, on another port, started only when measured.
bport=$(freePort)
mkdir -p "$work/bare"
{
  printf 'Name: ardvel-api\nHost: 127.0.0.1\nPort: %s\nMiddlewares:\n' "$bport"
  for m in Trace Log Prometheus MaxConns Breaker Shedding Timeout Recover Metrics MaxBytes Gunzip; do
    printf '  %s: false\n' "$m"
  done
} >"$work/bare/bench.yaml"

register() {  # port
  curl -s -o /dev/null -X POST -H 'Content-Type: application/json' \
    -d '{"device_id":"bench-device","auth_key":"bench-key-0123456789"}' "http://127.0.0.1:$1/account/update_auth_key"
}
register "$aport"

# nginx: one worker process answering a fixed 200.
nport=$(freePort)
mkdir -p "$work/nginx"
cat >"$work/nginx/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
error_log $work/nginx/error.log;
pid $work/nginx/nginx.pid;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$nport;
    location / { return 200 "ok"; }
  }
}
CONF
taskset -c "$SERVER_CPU" nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" &
npid=$!
pids="$pids $npid"
waitPort "$nport"

echo
printf "%-8s %6s %12s %10s %10s\n" server conns "requests/s" p50 p99
for c in 16 256; do
  report ardvel "$c" "$(load "http://127.0.0.1:$aport/version" "$c")"
  report nginx "$c" "$(load "http://127.0.0.1:$nport/" "$c")"
done
for c in 16 256; do
  report "tempkey" "$c" "$(load "http://127.0.0.1:$aport/account/get_temporary_auth_key" "$c" gettemporaryauthkey.lua)"
  report "update" "$c" "$(load "http://127.0.0.1:$aport/account/update_auth_key" "$c" updateauthkey.lua)"
done
peak=$(kib "$apid" VmHWM)
kill "$apid" 2>/dev/null || true

(cd "$work/bare" && exec taskset -c "$SERVER_CPU" "$bin" -f bench.yaml >"$work/bare.out" 2>"$work/bare.err") &
bpid=$!
pids="$pids $bpid"
waitPort "$bport"
register "$bport"
echo "-- every link off"
for c in 16 256; do
  report "version" "$c" "$(load "http://127.0.0.1:$bport/version" "$c")"
  report "tempkey" "$c" "$(load "http://127.0.0.1:$bport/account/get_temporary_auth_key" "$c" gettemporaryauthkey.lua)"
done

echo
echo "ardvel RSS: idle $(awk -v k="$idle" 'BEGIN { printf "%.1f", k / 1024 }') MiB, peak $(echo "$peak" | awk '{ printf "%.1f", $1 / 1024 }') MiB"
