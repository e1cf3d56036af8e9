#!/usr/bin/env bash
# Serves the browser client's static files from kvxServer and from nginx on
# loopback, loads both with wrk in the same run, and prints the ratio.
#
#   bench/static_vs_nginx.sh [BUILD_DIR] [SECONDS] [CONNECTIONS]
#
# First it measures a pupil's first load: the bytes of the page and its
# files with and without gzip, and the time they take on a slow link.
# The load then asks for gzip (Accept-Encoding), as browsers do; nginx
# serves the same files precompressed (gzip_static), as kvxServer does.
#
# BUILD_DIR (build) must hold a built kvxServer; the installation is laid out
# from it in a temporary folder. nginx runs from its own configuration in that
# folder, with as many worker processes as cores. wrk cycles through the page
# and every file it loads, over keep-alive connections.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
seconds="${2:-10}"
connections="${3:-64}"
command -v wrk >/dev/null && command -v nginx >/dev/null || { echo "needs wrk and nginx: scripts/install.sh" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/static_vs_nginx.XXXXXX")"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work"  # nginx's workers run as another user and read html/ from here

cmake --install "$build" --prefix "$work/root" >/dev/null
cp "$work/root/bin/empty.dbs" "$work/root/bin/database.dbs"
chmod -R a+rX "$work/root/html"

free_port() {
  for candidate in $(shuf -i 20000-40000 -n 50); do
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then echo "$candidate"; return; fi
  done
  return 1
}
wait_port() {
  for _ in $(seq 100); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  echo "nothing listens on port $1" >&2
  return 1
}

kvx_port="$(free_port)"
QT_QPA_PLATFORM=offscreen "$work/root/bin/kvxServer" --headless --root "$work/root" --port "$kvx_port" \
  >"$work/kvxServer.log" 2>&1 &
pids+=($!)
wait_port "$kvx_port"

nginx_port="$(free_port)"
mkdir -p "$work/nginx"
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes auto;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 4096; }
http {
  include /etc/nginx/mime.types;
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 1000000;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/root/html;
    index index.html;
    gzip_static on;
    gzip_vary on;
  }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' &
pids+=($!)
wait_port "$nginx_port"

# The files a pupil's browser loads: the page and what it names.
paths=("/")
while read -r p; do paths+=("$p"); done < <(grep -oE '(src|href)="/[^"]+"' "$work/root/html/index.html" | sed -E 's/^[a-z]+="(.*)"$/\1/' | sort -u)
{
  echo "local paths = {"
  for p in "${paths[@]}"; do echo "  \"$p\","; done
  echo "}"
  echo 'local i = 0'
  echo 'request = function() i = i % #paths + 1; return wrk.format("GET", paths[i], {["Accept-Encoding"] = "gzip"}) end'
} >"$work/paths.lua"

# nginx's precompressed copies, made as kvxServer makes its own (level 9).
for p in "${paths[@]}"; do
  f="$work/root/html${p%/}"
  [ -d "$f" ] && f="$f/index.html"
  case "$f" in *.html|*.js|*.mjs|*.css|*.json|*.txt|*.svg) gzip -9 -k -f "$f"; chmod a+r "$f.gz";; esac
done

for p in "${paths[@]}"; do
  for flag in "" "--compressed"; do
    a="$(curl -s $flag "http://127.0.0.1:$kvx_port$p" | md5sum)"
    b="$(curl -s $flag "http://127.0.0.1:$nginx_port$p" | md5sum)"
    [ "$a" = "$b" ] || { echo "kvxServer and nginx serve different bytes for $p ($flag)" >&2; exit 1; }
  done
done

# curl's own rate limit does not hold back transfers this small, so the time
# on a slow link is worked out from the bytes: RATE bytes per second (51200,
# about a "slow 3G" link), one file after another, latency left out.
rate="${RATE:-51200}"
first_load() {  # curl flag -> bytes of the page and its files
  local bytes=0
  for p in "${paths[@]}"; do
    bytes=$((bytes + $(curl -s $1 -o /dev/null -w '%{size_download}' "http://127.0.0.1:$kvx_port$p")))
  done
  echo "$bytes"
}
plain="$(first_load "")"
packed="$(first_load "--compressed")"
echo "first load, ${#paths[@]} files, at $rate bytes/s:" >&2
awk -v p="$plain" -v c="$packed" -v r="$rate" 'BEGIN {
  printf "    plain      %7d bytes  %6.2f s\n    compressed %7d bytes  %6.2f s\n", p, p / r, c, c / r }' >&2

rate() {  # port -> requests per second
  local out
  out="$(wrk -t1 -c"$connections" -d"${seconds}s" --latency -s "$work/paths.lua" "http://127.0.0.1:$1")"
  echo "$out" | sed 's/^/    /' >&2
  if echo "$out" | grep -qE 'Non-2xx|Socket errors'; then echo "errors under load on port $1" >&2; fi
  echo "$out" | awk '/^Requests\/sec:/ { print $2 }'
}

echo "${#paths[@]} files, wrk 1 thread, $connections connections, ${seconds} s each, kvxServer then nginx" >&2
echo "kvxServer:" >&2
kvx="$(rate "$kvx_port")"
echo "nginx ($(nproc) workers):" >&2
ngx="$(rate "$nginx_port")"
awk -v k="$kvx" -v n="$ngx" 'BEGIN { printf "kvxServer %.0f req/s, nginx %.0f req/s, ratio %.2f\n", k, n, k / n }'
