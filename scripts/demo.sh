#!/usr/bin/env bash
# Builds the programs and shows what is there.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
echo "Built: $(cd build && ls -1 tools/kvxbase server/app/kvxServer 2>/dev/null | tr '\n' ' ')"
