#!/usr/bin/env bash
# A short exam wave against a freshly laid-out installation:
#   smoke.sh BUILD_DIR EXAM_WAVE [extra exam_wave options]
# Lays out the installation from BUILD_DIR in a temporary folder, starts
# kvxServer there on a free loopback port, plays a few pupils flat out, and
# removes everything again.
set -euo pipefail
build="$1"
wave="$2"
shift 2
root="$(mktemp -d "${TMPDIR:-/tmp}/exam_wave_smoke.XXXXXX")"
trap 'rm -rf "$root"' EXIT
cmake --install "$build" --prefix "$root" >/dev/null
cp "$root/bin/empty.dbs" "$root/bin/database.dbs"
port=""
for candidate in $(shuf -i 20000-40000 -n 20); do
  if ! (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then port="$candidate"; break; fi
done
[ -n "$port" ] || { echo "no free port" >&2; exit 1; }
export QT_QPA_PLATFORM=offscreen
status=0
"$wave" --root "$root" --server-bin "$root/bin/kvxServer" --server-log "$root/server.log" --port "$port" \
  --pupils 6 --questions 8 --answers 6 --spread 1 --max-seconds 120 --timeout 20000 "$@" || status=$?
if [ "$status" -ne 0 ]; then
  echo "--- server log" >&2
  tail -n 40 "$root/server.log" >&2 || true
fi
exit "$status"
