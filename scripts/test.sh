#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer, and runs
# every test: unit and integration tests, the end-to-end run on a real desktop session, and a
# short fuzzing run of the parsers; then builds as packagers do (Release, default options) with
# GCC and with clang.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
jobs=$(nproc)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPOMARI_SANITIZE=ON -DPOMARI_WERROR=ON
cmake --build build -j "$jobs"
if [ -x scripts/fuzz.sh ]; then
  scripts/fuzz.sh
fi
ctest --test-dir build --output-on-failure -j "$jobs"
scripts/release-builds.sh
