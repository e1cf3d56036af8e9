#!/usr/bin/env bash
# Tests of the pupil's browser client: unit tests always; browser tests with
# Debian's chromium when it is installed. The browser tests run against the
# mock server unless LUMORA_URL (a running server) or KVX_SERVER together with
# LUMORA_ROOT (a demo installation the tests start themselves) is given.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ ! -d node_modules/playwright-core ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund
fi

node --test tests/client/*.test.mjs

if [ -x "${CHROMIUM_PATH:-/usr/bin/chromium}" ]; then
  # One file at a time: they may share one real server and its sessions.
  node --test --test-concurrency=1 tests/client/browser/*.test.mjs
else
  echo "chromium not found: browser tests skipped"
fi
