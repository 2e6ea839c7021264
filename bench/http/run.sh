#!/usr/bin/env bash
# Load figures of the control server on loopback, beside nginx serving the same answer.
#
#   bench/http/run.sh [build-dir]
#
# 1. Requests per second of POST /ping with a new connection for every request
#    ("Connection: close"), from wrk, against the control server and against an nginx of
#    our own (temporary prefix, unprivileged port, keep-alive off) that answers the same
#    11-byte JSON; both in the same run, one after the other, twice.
# 2. Threads, memory (RSS) and descriptors of the control server at rest, right after the
#    load, with 500 idle connections open, and after those have timed out.
#
# Environment: DURATION (seconds per wrk run, default 10), CONNECTIONS (default 32),
# WRK_THREADS (default 2), IDLE (idle connections, default 500).
# Figures only: nothing here passes or fails on speed.
set -euo pipefail
cd "$(dirname "$0")/../.."

build_dir=${1:-build/default}
server=$build_dir/server/vantoric-control-server
duration=${DURATION:-10}
connections=${CONNECTIONS:-32}
wrk_threads=${WRK_THREADS:-2}
idle=${IDLE:-500}

if [[ ! -x $server ]]; then
  echo "no $server: build it first (cmake --build $build_dir --target vantoric-control-server)" >&2
  exit 1
fi
need=()
command -v wrk >/dev/null 2>&1 || need+=(wrk)
command -v nginx >/dev/null 2>&1 || [[ -x /usr/sbin/nginx ]] || need+=(nginx-light)
if ((${#need[@]})); then
  sudo=()
  [[ $(id -u) -ne 0 ]] && sudo=(sudo)
  echo "Installing: ${need[*]}"
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

work=$(mktemp -d "${TMPDIR:-/tmp}/vl-bench-http.XXXXXX")
server_pid=
nginx_pid=
cleanup() {
  set +e  # every step runs, whatever the one before gave
  for pid in $server_pid $nginx_pid; do
    kill "$pid" 2>/dev/null
  done
  for pid in $server_pid $nginx_pid; do
    wait "$pid" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# The control server, its log in the work directory.
mkdir -p "$work/program"
TMPDIR=$work "$server" --port 0 --program-dir "$work/program" >"$work/port" 2>"$work/server.err" &
server_pid=$!
for _ in $(seq 100); do
  [[ -s $work/port ]] && break
  sleep 0.05
done
server_port=$(head -n1 "$work/port")
[[ -n $server_port ]] || { echo "the control server did not start" >&2; cat "$work/server.err" >&2; exit 1; }

# nginx with its own prefix, in the foreground of this script's child.
nginx_port=$(free_port)
mkdir -p "$work/nginx/logs"
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes auto;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_timeout 0;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    location = /ping {
      default_type application/json;
      return 200 '{"ok":true}';
    }
  }
}
CONF
"$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/logs/error.log" &
nginx_pid=$!

cat >"$work/post.lua" <<'LUA'
wrk.method = "POST"
wrk.headers["Connection"] = "close"
wrk.headers["Content-Type"] = "application/json"
wrk.body = "{}"
done = function(summary, latency, requests)
  local e = summary.errors
  io.write(string.format("RESULT %d %.1f %d %d %d %d %d %d\n", summary.requests,
    summary.requests / (summary.duration / 1e6), e.connect, e.read, e.write, e.status,
    e.timeout, latency:percentile(99)))
end
LUA

for port in "$server_port" "$nginx_port"; do
  for _ in $(seq 100); do
    curl -s -o /dev/null -X POST "http://127.0.0.1:$port/ping" && break
    sleep 0.05
  done
  answer=$(curl -s -X POST "http://127.0.0.1:$port/ping")
  [[ $answer == '{"ok":true}' ]] || { echo "port $port answers '$answer'" >&2; exit 1; }
done

proc_figures() {
  local pid=$1
  local threads rss fds
  threads=$(awk '/^Threads:/ {print $2}' "/proc/$pid/status")
  rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status")
  fds=$(ls "/proc/$pid/fd" | wc -l)
  printf 'threads %3d   RSS %6d KiB   descriptors %4d' "$threads" "$rss" "$fds"
}

echo "== POST /ping, one connection per request: wrk -t$wrk_threads -c$connections -d${duration}s, $(nproc) cores"
printf '   control server at rest: %s\n' "$(proc_figures "$server_pid")"
declare -A best
run_wrk() {
  local name=$1 port=$2 line
  line=$(wrk -t"$wrk_threads" -c"$connections" -d"${duration}s" -s "$work/post.lua" \
    "http://127.0.0.1:$port/ping" | grep '^RESULT')
  read -r _ requests rate connect read write status timeout p99 <<<"$line"
  printf '   %-15s %9.1f req/s  (%d requests; errors: connect %d, read %d, write %d, non-2xx %d, timeout %d; p99 latency %d us)\n' \
    "$name" "$rate" "$requests" "$connect" "$read" "$write" "$status" "$timeout" "$p99"
  local prev=${best[$name]:-0}
  best[$name]=$(python3 -c "print(max($prev, $rate))")
}
for round in 1 2; do
  run_wrk "control server" "$server_port"
  printf '   %-15s right after: %s\n' "" "$(proc_figures "$server_pid")"
  run_wrk "nginx" "$nginx_port"
done
ratio=$(python3 -c "print(f'{100 * ${best[control server]} / ${best[nginx]}:.0f}')")
echo "   best of two: control server ${best[control server]} req/s, nginx ${best[nginx]} req/s: ${ratio}% of nginx"
sleep 11
printf '   control server 11 s later (idle workers ended): %s\n' "$(proc_figures "$server_pid")"

echo "== $idle idle connections (nothing sent) to the control server"
python3 - "$server_port" "$idle" "$server_pid" <<'PY'
import os, socket, sys, time

port, count, pid = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])

def figures():
    status = dict(line.split(":", 1) for line in open(f"/proc/{pid}/status"))
    return "threads %3d   RSS %6d KiB   descriptors %4d" % (
        int(status["Threads"]), int(status["VmRSS"].split()[0]), len(os.listdir(f"/proc/{pid}/fd")))

socks = []
for _ in range(count):
    s = socket.create_connection(("127.0.0.1", port))
    socks.append(s)
time.sleep(1.0)
print(f"   with {count} open:      {figures()}")
start = time.monotonic()
answers = {}
for s in socks:
    s.settimeout(30)
    data = b""
    try:
        while True:
            chunk = s.recv(4096)
            if not chunk:
                break
            data += chunk
    except OSError:
        pass
    status = data[9:12].decode() if data.startswith(b"HTTP/1.1 ") else "none"
    answers[status] = answers.get(status, 0) + 1
    s.close()
waited = time.monotonic() - start
time.sleep(0.5)
print(f"   after they timed out: {figures()}")
print("   answers: " + ", ".join(f"{n} x {k}" for k, n in sorted(answers.items())) +
      f" (all within {waited + 1.0:.1f} s of opening)")
PY
