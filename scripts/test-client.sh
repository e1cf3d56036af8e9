#!/usr/bin/env bash
# Tests of the pupil's browser client.
#
#   scripts/test-client.sh [BUILD_DIR]
#
# Unit tests always. Browser tests with Debian's chromium when it is there:
#   - LUMORA_URL (a running server) or KVX_SERVER with LUMORA_ROOT (a demo
#     installation) in the environment: against that server;
#   - otherwise, when BUILD_DIR holds a built kvxServer: against it, in a
#     fresh demo installation laid out from BUILD_DIR in a temporary folder;
#   - otherwise against the mock server in tests/client.
set -euo pipefail
cd "$(dirname "$0")/.."

build="${1:-}"
if [ -n "$build" ]; then build="$(cd "$build" && pwd)"; fi

if [ ! -d node_modules/playwright-core ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund
fi

node --test tests/client/*.test.mjs

if [ ! -x "${CHROMIUM_PATH:-/usr/bin/chromium}" ]; then
  echo "chromium not found: browser tests skipped"
  exit 0
fi

work=""
cleanup() { if [ -n "$work" ]; then rm -rf "$work"; fi; }
trap cleanup EXIT

given=""
if [ -n "${LUMORA_URL:-}" ] || { [ -n "${KVX_SERVER:-}" ] && [ -n "${LUMORA_ROOT:-}" ]; }; then given=1; fi

if [ -z "$given" ] && [ -n "$build" ] && [ -x "$build/server/app/kvxServer" ]; then
  # The installed page is built from html/: configure again (esbuild may have
  # come with npm ci above only now) and bring it up to date with the sources.
  cmake "$build" >/dev/null
  cmake --build "$build" --target lumora_client
  work="$(mktemp -d "${TMPDIR:-/tmp}/lumora-client.XXXXXX")"
  root="$work/root"
  cmake --install "$build" --prefix "$root" >/dev/null
  cp "$root/bin/empty.dbs" "$root/bin/database.dbs"
  "$build/tools/demo/kvxdemo" "$root"
  export KVX_SERVER="$root/bin/kvxServer" LUMORA_ROOT="$root" KVX_BASE="$root/bin/kvxbase"
  echo "browser tests against kvxServer in $root"
elif [ -n "$given" ]; then
  echo "browser tests against ${LUMORA_URL:-$KVX_SERVER}"
else
  echo "browser tests against the mock server"
fi

# One file at a time: each brings up its own server and its own browsers,
# and two cores are often all there is.
if node --test-concurrency=1 -e 0 >/dev/null 2>&1; then
  node --test --test-concurrency=1 tests/client/browser/*.test.mjs
else
  # Older Node has no --test-concurrency: one run per file.
  failed=0
  for f in tests/client/browser/*.test.mjs; do node --test "$f" || failed=1; done
  exit "$failed"
fi
