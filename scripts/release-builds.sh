#!/usr/bin/env bash
# Builds Pomari and its tests as a packager would: Release, the default options (warnings are
# reported, never fatal), with GCC and with clang, or with the compilers named
# (scripts/release-builds.sh clang). Either compiler's warnings are printed for the developers
# to read; only a failed build fails.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
compilers=("$@")
[ ${#compilers[@]} -gt 0 ] || compilers=(gcc clang)
for compiler in "${compilers[@]}"; do
  case $compiler in
    gcc) cc=gcc cxx=g++ ;;
    clang) . scripts/clang.sh; cc=$clang_cc cxx=$clang_cxx ;;
    *) echo "unknown compiler $compiler (gcc or clang)" >&2; exit 2 ;;
  esac
  dir=build-release-$compiler
  echo "== Release build with $cxx ($("$cxx" --version | head -n 1))"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
  cmake --build "$dir" -j "$jobs"
done
