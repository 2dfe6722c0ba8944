#!/usr/bin/env bash
# Benchmarks of platform-webserver, measured with wrk against a baseline in the same run:
#  (a) keep-alive GET of a 2400-byte file served by the test app through
#      platform-webserver, against nginx (one worker) serving the same bytes
#      from disk; both with wrk, one thread, the same connections and time;
#  (b) websocket echo round trips through platform-webserver and the test app
#      with 50 concurrent clients (node and ws).
# Prints requests per second and p50/p99 latency of each, and the ratio of (a).
# Builds a release build in build-bench/. BENCH_SECONDS sets the time of each run.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/common.sh

ensure_packages "${BUILD_PACKAGES[@]}" wrk nginx zlib1g-dev
command -v node >/dev/null && command -v npm >/dev/null || ensure_packages nodejs npm
seconds=${BENCH_SECONDS:-10}
connections=50

cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DMESSAGES_TESTS=ON -DMESSAGES_BENCH=OFF >/dev/null
cmake --build build-bench --target platform-webserver webserver-test-app
node_dir=tests/platform/webserver/node
[ -d "$node_dir/node_modules/ws" ] || npm ci --silent --prefix "$node_dir"

work=$(mktemp -d /tmp/webserver-bench.XXXXXX)
chmod 755 "$work"  # nginx workers run as an unprivileged user
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
wait_for() {  # url
    for _ in $(seq 100); do curl -sf -o /dev/null "$1" && return 0; sleep 0.1; done
    echo "no answer from $1" >&2
    return 1
}

# The file of the test app, byte for byte: "a" to "z" repeated over 2400 bytes.
mkdir -p "$work/www"
python3 -c 'import sys; sys.stdout.write("".join(chr(97 + i % 26) for i in range(2400)))' >"$work/www/file"

web_port=$(free_port)
build-bench/platform/webserver/platform-webserver --listen "127.0.0.1:$web_port" --plugin "$work/webserver" \
    >"$work/webserver.log" 2>&1 &
pids+=($!)
sleep 0.3
build-bench/tests/platform/webserver/app/webserver-test-app "$work/webserver" /test >"$work/app.log" 2>&1 &
pids+=($!)
wait_for "http://127.0.0.1:$web_port/test/file"
cmp -s <(curl -s "http://127.0.0.1:$web_port/test/file") "$work/www/file" || { echo "the app's file differs" >&2; exit 1; }

nginx_port=$(free_port)
cat >"$work/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 1024; }
http {
    access_log off;
    keepalive_requests 1000000;
    default_type text/plain;
    client_body_temp_path $work/body;
    proxy_temp_path $work/proxy;
    fastcgi_temp_path $work/fastcgi;
    uwsgi_temp_path $work/uwsgi;
    scgi_temp_path $work/scgi;
    server {
        listen 127.0.0.1:$nginx_port;
        root $work/www;
    }
}
CONF
nginx -c "$work/nginx.conf" &
pids+=($!)
wait_for "http://127.0.0.1:$nginx_port/file"

# Requests per second and the 50% and 99% latencies of one wrk run.
measure() {  # name url
    local out
    out=$(wrk -t1 -c"$connections" -d"${seconds}s" --latency "$2")
    local rps p50 p99
    rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
    p50=$(awk '$1 == "50%" {print $2}' <<<"$out")
    p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
    local errors
    errors=$(grep -E "Non-2xx|Socket errors" <<<"$out" || true)
    echo "$1: $rps requests/s, p50 $p50, p99 $p99 ${errors:+($errors)}" >&2
    echo "$rps"
}

echo "keep-alive GET of 2400 bytes, $connections connections, ${seconds}s each:" >&2
ours=$(measure "platform-webserver + test app" "http://127.0.0.1:$web_port/test/file")
theirs=$(measure "nginx, one worker, from disk" "http://127.0.0.1:$nginx_port/file")
python3 -c "print('ratio platform-webserver / nginx: %.2f (goal >= 0.5)' % ($ours / $theirs))" >&2

node bench/webserver_websocket_echo.js "ws://127.0.0.1:$web_port/test/ws" 50 "$seconds" >&2
