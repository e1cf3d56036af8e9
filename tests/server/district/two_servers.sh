#!/usr/bin/env bash
# Two kvxServer processes on one installation folder and one PostgreSQL
# database, behind nginx without sticky sessions:
#   1. one pupil whose requests alternate between the servers takes a whole
#      test and gets exactly one result, with the score he earned;
#   2. a wave of pupils through nginx, one server killed with SIGKILL in the
#      middle of it and started again: no save answered OK is lost and every
#      pupil has exactly one right result (exam_wave checks both).
#
#   two_servers.sh BUILD_DIR EXAM_WAVE POSTGRES_URL [PUPILS]
#
# POSTGRES_URL names a server where this script may create a database (the
# test cluster of scripts/pg-test-cluster.sh). Everything it starts is
# stopped at the end, also on failure.
set -euo pipefail
build="$1"
wave="$2"
base_url="$3"
pupils="${4:-40}"

work="$(mktemp -d "${TMPDIR:-/tmp}/lumora_district.XXXXXX")"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [ -f "$work/nginx.pid" ]; then kill "$(cat "$work/nginx.pid")" 2>/dev/null || true; fi
  sleep 0.5
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  for candidate in $(shuf -i 20000-40000 -n 50); do
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then echo "$candidate"; return; fi
  done
  echo "no free port" >&2
  exit 1
}

# A database of its own for this run.
db="district_$$_$RANDOM"
psql "$base_url" -qAt -c "CREATE DATABASE $db" >/dev/null
url="${base_url%/*}/$db"

root="$work/root"
cmake --install "$build" --prefix "$root" >/dev/null
cat >"$root/bin/server.ini" <<EOF
[store]
url=$url
[server]
trusted_proxies=127.0.0.1
EOF

port_a=$(free_port)
port_b=$(free_port)
while [ "$port_b" = "$port_a" ]; do port_b=$(free_port); done
proxy=$(free_port)

export QT_QPA_PLATFORM=offscreen
# Server B runs for the whole script; exam_wave starts, kills and restarts A.
"$root/bin/kvxServer" --headless --root "$root" --port "$port_b" >"$work/server_b.log" 2>&1 &
pids+=($!)

# nginx's workers run as an unprivileged user under root: they must reach
# their temporary folders inside the work folder.
chmod 755 "$work"
mkdir -p "$work/nginx"
chmod 777 "$work/nginx"
cat >"$work/nginx.conf" <<EOF
daemon off;
worker_processes 1;
pid $work/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 4096; }
http {
  log_format upstream '\$remote_addr \$upstream_addr "\$request" \$status';
  access_log $work/nginx/access.log upstream;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  upstream lumora_servers {
    server 127.0.0.1:$port_a max_fails=1 fail_timeout=2s;
    server 127.0.0.1:$port_b max_fails=1 fail_timeout=2s;
    keepalive 64;
  }
  server {
    listen 127.0.0.1:$proxy;
    client_max_body_size 64m;
    location / {
      proxy_pass http://lumora_servers;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_set_header Host \$host;
      proxy_set_header X-Real-IP \$remote_addr;
      proxy_next_upstream error timeout http_502 http_503;
      proxy_next_upstream_tries 2;
      proxy_connect_timeout 2s;
      proxy_read_timeout 300s;
    }
  }
}
EOF
nginx -c "$work/nginx.conf" -e "$work/nginx/error.log" &
pids+=($!)

for _ in $(seq 1 200); do
  if (exec 3<>"/dev/tcp/127.0.0.1/$proxy") 2>/dev/null && (exec 3<>"/dev/tcp/127.0.0.1/$port_b") 2>/dev/null; then break; fi
  sleep 0.1
done

status=0
echo "== one pupil, requests alternating between the servers"
"$wave" --root "$root" --server-bin "$root/bin/kvxServer" --server-log "$work/server_a.log" --port "$port_a" \
  --proxy-port "$proxy" --store-url "$url" --pupils 1 --concurrency 1 --questions 8 --answers 0 \
  --no-static --max-seconds 120 --timeout 20000 --json "$work/one.json" || status=$?
# Both servers answered the pupil's own requests.
served=$(grep -E '(gettest|getresult|checkauth)' "$work/nginx/access.log" | awk '{print $2}' | sort -u | wc -l)
echo "servers that answered the pupil's requests: $served"
if [ "$served" -lt 2 ]; then echo "FAIL: the pupil's requests did not alternate between the servers" >&2; status=1; fi

if [ "$status" -eq 0 ]; then
  echo "== $pupils pupils through nginx, server A killed with SIGKILL mid-wave"
  "$wave" --root "$root" --server-bin "$root/bin/kvxServer" --server-log "$work/server_a2.log" --port "$port_a" \
    --proxy-port "$proxy" --store-url "$url" --pupils "$pupils" --spread 2 --questions 10 --answers 6 --think 300 \
    --kill-after 3 --down 2 --no-static --max-seconds 240 --timeout 30000 --json "$work/wave.json" || status=$?
fi

if [ "$status" -ne 0 ]; then
  for f in server_a.log server_a2.log server_b.log nginx/error.log; do
    echo "--- $f" >&2
    tail -n 30 "$work/$f" >&2 2>/dev/null || true
  done
fi
psql "$base_url" -qAt -c "DROP DATABASE IF EXISTS $db WITH (FORCE)" >/dev/null 2>&1 || true
exit "$status"
