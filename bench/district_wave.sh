#!/usr/bin/env bash
# The exam wave on the district store, three ways, one after the other on
# the same machine:
#   sqlite      one kvxServer on its SQLite file
#   pg-one      one kvxServer on PostgreSQL
#   pg-two      two kvxServer processes on PostgreSQL behind nginx
#               (round robin, no sticky sessions)
#
#   bench/district_wave.sh BUILD_DIR [PUPILS] [which...]
#
# PUPILS defaults to 10000: starts spread over 10 s, 15 s think time, 4
# saves each, every pupil on a connection of his own. The PostgreSQL cluster
# is a throw-away one with fsync on (a commit costs a disk sync, as SQLite's
# does with synchronous=FULL). Reports go to $OUT (default ./district-wave)
# as JSON, one per configuration; exam_wave prints its own summary of each.
set -euo pipefail
build="$(cd "$1" && pwd)"
pupils="${2:-10000}"
shift $(( $# >= 2 ? 2 : 1 ))
which=("$@")
[ ${#which[@]} -gt 0 ] || which=(sqlite pg-one pg-two)
here="$(cd "$(dirname "$0")/.." && pwd)"
wave="$build/bench/exam_wave/exam_wave"
out="${OUT:-$PWD/district-wave}"
mkdir -p "$out"

work="$(mktemp -d "${TMPDIR:-/tmp}/lumora_district_bench.XXXXXX")"
# nginx's workers (an unprivileged user under root) reach their folders in it.
chmod 755 "$work"
pg_port=$(( 30000 + RANDOM % 5000 ))
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null || true
  bash "$here/scripts/pg-test-cluster.sh" stop "$pg_port" || true
  rm -rf "$work"
}
trap cleanup EXIT
ulimit -n 65536 2>/dev/null || true

free_port() {
  for candidate in $(shuf -i 20000-29999 -n 50); do
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then echo "$candidate"; return; fi
  done
  exit 1
}

base_url=$(bash "$here/scripts/pg-test-cluster.sh" start "$pg_port")

wave_options=(--pupils "$pupils" --spread 10 --think 15000 --answers 4 --concurrency "$pupils"
              --max-seconds 900 --timeout 60000)

# A fresh installation; its server.ini names the store when $1 is a URL.
lay_out() {
  local root="$1" url="$2"
  rm -rf "$root"
  cmake --install "$build" --prefix "$root" >/dev/null
  if [ -n "$url" ]; then
    printf '[store]\nurl=%s\n[server]\ntrusted_proxies=127.0.0.1\n' "$url" >"$root/bin/server.ini"
  else
    cp "$root/bin/empty.dbs" "$root/bin/database.dbs"
  fi
}

fresh_database() {
  local name="wave_$1_$$"
  psql "$base_url" -qAt -c "CREATE DATABASE $name" >/dev/null
  echo "${base_url%/*}/$name"
}

export QT_QPA_PLATFORM=offscreen
for config in "${which[@]}"; do
  root="$work/$config"
  port=$(free_port)
  case "$config" in
    sqlite)
      lay_out "$root" ""
      "$wave" --root "$root" --server-bin "$root/bin/kvxServer" --server-log "$work/$config.log" --port "$port" \
        "${wave_options[@]}" --json "$out/$config.json" || true
      ;;
    pg-one)
      url=$(fresh_database one)
      lay_out "$root" "$url"
      "$wave" --root "$root" --server-bin "$root/bin/kvxServer" --server-log "$work/$config.log" --port "$port" \
        --store-url "$url" "${wave_options[@]}" --json "$out/$config.json" || true
      ;;
    pg-two)
      url=$(fresh_database two)
      lay_out "$root" "$url"
      port_b=$(free_port)
      proxy=$(free_port)
      "$root/bin/kvxServer" --headless --root "$root" --port "$port_b" >"$work/$config-b.log" 2>&1 &
      pids+=($!)
      mkdir -p "$work/nginx" && chmod 777 "$work/nginx"
      cat >"$work/nginx.conf" <<EOF
daemon off;
worker_processes 1;
worker_rlimit_nofile 65536;
pid $work/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 30000; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  upstream lumora_servers {
    server 127.0.0.1:$port max_fails=1 fail_timeout=2s;
    server 127.0.0.1:$port_b max_fails=1 fail_timeout=2s;
    keepalive 256;
  }
  server {
    listen 127.0.0.1:$proxy backlog=4096;
    client_max_body_size 64m;
    location / {
      proxy_pass http://lumora_servers;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_set_header X-Real-IP \$remote_addr;
      proxy_next_upstream error timeout http_502 http_503;
      proxy_read_timeout 300s;
    }
  }
}
EOF
      nginx -c "$work/nginx.conf" -e "$work/nginx/error.log" &
      pids+=($!)
      sleep 2
      "$wave" --root "$root" --server-bin "$root/bin/kvxServer" --server-log "$work/$config.log" --port "$port" \
        --proxy-port "$proxy" --store-url "$url" "${wave_options[@]}" --json "$out/$config.json" ||
        tail -n 20 "$work/$config.log" "$work/$config-b.log" "$work/nginx/error.log" >&2 || true
      for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
      for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
      pids=()
      ;;
    *)
      echo "unknown configuration $config" >&2
      exit 2
      ;;
  esac
  echo "== $config done: $out/$config.json"
done
