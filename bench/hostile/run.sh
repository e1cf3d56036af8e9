#!/usr/bin/env bash
# The hostile pupil's scenarios against a fresh demo installation:
#   run.sh BUILD_DIR [SERVER_BIN] [hostile.py options]
# Lays out an installation in a temporary folder (the programs of BUILD_DIR,
# or SERVER_BIN in place of its kvxServer to measure another build; html/
# and templates/ from the source tree), installs the demo class and test
# with kvxdemo, adds the pupils and the one-attempt test the scenarios use,
# starts the server on a free loopback port and prints the figures.
# Everything is removed again.
set -euo pipefail
build="$(cd "$1" && pwd)"
shift
server_bin="$build/server/app/kvxServer"
if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then server_bin="$(realpath "$1")"; shift; fi
here="$(cd "$(dirname "$0")" && pwd)"
source_dir="$(cd "$here/../.." && pwd)"
root="$(mktemp -d "${TMPDIR:-/tmp}/hostile.XXXXXX")"
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$root"
}
trap cleanup EXIT
mkdir -p "$root"/{bin,bases,clients,resdata,temporary}
cp -r "$source_dir/html" "$root/html"
mkdir -p "$root"/html/{results,reports,images}
cp -r "$source_dir/templates" "$root/templates"
cp "$server_bin" "$root/bin/kvxServer"
cp "$build/bin/empty.dbs" "$root/bin/empty.dbs"
cp "$build/bin/empty.dbs" "$root/bin/database.dbs"
export QT_QPA_PLATFORM=offscreen
"$build/tools/demo/kvxdemo" "$root" >/dev/null
python3 "$here/hostile.py" --root "$root" --prepare
port=""
for candidate in $(shuf -i 20000-40000 -n 20); do
  if ! (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then port="$candidate"; break; fi
done
[ -n "$port" ] || { echo "no free port" >&2; exit 1; }
"$root/bin/kvxServer" --headless --root "$root" --port "$port" >"$root/server.log" 2>&1 &
pid=$!
for _ in $(seq 1 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.2
done
python3 "$here/hostile.py" --root "$root" --port "$port" --kvxbase "$build/tools/kvxbase" "$@"
