#!/usr/bin/env bash
# Installs what is missing, builds Pomari and starts it in the system tray.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DPOMARI_TESTS=OFF
cmake --build build-release
exec build-release/bin/pomari "$@"
