#!/usr/bin/env bash
# Installs what is missing, builds everything once with warnings as errors,
# and runs every test in parallel.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install.sh
# Includes against the allowed direction between folders fail at once.
python3 scripts/check-includes.py
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMORA_WERROR=ON >/dev/null
cmake --build build -j "$(nproc)"
ctest --test-dir build --output-on-failure -j "$(nproc)"
# The pupils' client: unit tests, and browser tests against the real server.
bash scripts/test-client.sh build
