#!/usr/bin/env bash
# Installs what building and running need and is missing (scripts/packages-run.txt, not the
# test tools), builds Pomari and starts it in the system tray.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh scripts/packages-run.txt
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DPOMARI_TESTS=OFF
cmake --build build-release
exec build-release/bin/pomari "$@"
