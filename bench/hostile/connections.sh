#!/usr/bin/env bash
# Connections and uploads without the key, against a fresh installation:
#   connections.sh BUILD_DIR [SERVER_BIN] [connections.py options]
# Lays out an installation in a temporary folder (BUILD_DIR's programs, or
# SERVER_BIN in place of its kvxServer to measure another build), starts the
# server with the common inherited open-file limit of 1024 on a free port of
# every interface, and runs connections.py from this machine's first
# non-loopback address. Everything is removed again.
set -euo pipefail
build="$(cd "$1" && pwd)"
shift
server_bin="$build/server/app/kvxServer"
if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then server_bin="$(realpath "$1")"; shift; fi
here="$(cd "$(dirname "$0")" && pwd)"
source_dir="$(cd "$here/../.." && pwd)"
host="$(hostname -I 2>/dev/null | tr ' ' '\n' | grep -v '^127\.' | grep '\.' | head -n 1)"
[ -n "$host" ] || { echo "no non-loopback IPv4 address on this machine" >&2; exit 1; }
root="$(mktemp -d "${TMPDIR:-/tmp}/hostile-conn.XXXXXX")"
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$root"
}
trap cleanup EXIT
mkdir -p "$root"/{bin,bases,clients,resdata,temporary,templates}
cp -r "$source_dir/html" "$root/html"
mkdir -p "$root"/html/{results,reports,images}
cp "$server_bin" "$root/bin/kvxServer"
cp "$build/bin/empty.dbs" "$root/bin/empty.dbs"
cp "$build/bin/empty.dbs" "$root/bin/database.dbs"
port=""
for candidate in $(shuf -i 20000-40000 -n 20); do
  if ! (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then port="$candidate"; break; fi
done
[ -n "$port" ] || { echo "no free port" >&2; exit 1; }
(ulimit -Sn 1024 && exec "$root/bin/kvxServer" --headless --root "$root" --port "$port") >"$root/server.log" 2>&1 &
pid=$!
for _ in $(seq 1 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.2
done
python3 "$here/connections.py" --host "$host" --port "$port" --pid "$pid" "$@"
