#!/usr/bin/env bash
# Builds everything, lays out a demo installation in demo/ (ignored by git)
# and starts the testing server on port 8080 there.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
cmake --install build --prefix demo >/dev/null
if [ ! -f demo/bin/database.dbs ]; then
  cp demo/bin/empty.dbs demo/bin/database.dbs
  build/tools/demo/kvxdemo demo
fi
port="${LUMORA_DEMO_PORT:-8080}"
echo "Pupils' page: http://localhost:${port}/"
exec demo/bin/kvxServer --headless --root "$PWD/demo" --port "$port"
