#!/usr/bin/env bash
# Installs every Debian package the project builds, tests and runs with.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
  build-essential cmake pkg-config ninja-build
  nlohmann-json3-dev libssl-dev libsqlite3-dev sqlite3 zlib1g-dev
  libpq-dev postgresql
  libgtest-dev libgmock-dev libbenchmark-dev
  libboost-dev
  qt6-base-dev qt6-translations-l10n qt6-svg-dev libgl-dev libemf2svg-dev qtkeychain-qt6-dev
  xvfb xauth
  chromium fonts-dejavu-core
  wrk nginx
  libreoffice-writer-nogui libreoffice-math-nogui libreoffice-calc-nogui
  libzip-dev libpugixml-dev qt6-charts-dev libqt6opengl6-dev python3-openpyxl poppler-utils
  dpkg-dev systemd desktop-file-utils
  qt6-translations-l10n
)

# Node.js and npm for the client tests, from Debian unless the machine has them.
if ! command -v npm >/dev/null 2>&1; then packages+=(nodejs npm); fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm packages of the client tests (playwright-core drives Debian's chromium;
# no browser is downloaded).
cd "$(dirname "$0")/.."
if [ ! -d node_modules/playwright-core ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund
fi
