#!/usr/bin/env bash
# Draws the pictures of the statistics window in docs/ again, from the build in build/ (made by
# scripts/test.sh or scripts/run.sh), with a fixed week of figures and no display needed.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --build build --target statsview_screenshots
QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0 POMARI_SCREENSHOT_DIR="$PWD/docs" \
  build/bin/statsview_screenshots
