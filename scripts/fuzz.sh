#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in a separate build tree and runs each one for a short
# while from its seed corpus in fuzz/corpus/<target>/. New inputs go to the build tree, never
# into the committed corpus.
#
#   scripts/fuzz.sh [build-dir]       (default: build-fuzz)
#   POMARI_FUZZ_SECONDS=60 scripts/fuzz.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$(pwd)
build_dir=${1:-build-fuzz}
seconds=${POMARI_FUZZ_SECONDS:-20}

# Coverage instrumentation and AddressSanitizer for every object of the fuzz build; the
# targets themselves add libFuzzer's main.
CC=clang-14 CXX=clang++-14 cmake -S "$source_dir" -B "$build_dir" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address -fno-omit-frame-pointer" \
  -DPOMARI_FUZZ=ON -DPOMARI_TESTS=OFF -DPOMARI_SANITIZE=OFF

targets=(feed_fuzz)
[ -f fuzz/strings_fuzz.cpp ] && targets+=(strings_fuzz)
cmake --build "$build_dir" --target "${targets[@]}"

for target in "${targets[@]}"; do
  found="$build_dir/fuzz-corpus/$target"
  mkdir -p "$found"
  seeds=()
  [ -d "fuzz/corpus/$target" ] && seeds+=("fuzz/corpus/$target")
  echo "== $target for ${seconds}s"
  # The progress lines go to a log; on a crash its end tells what was found.
  log="$build_dir/$target.log"
  if ! "$build_dir/bin/$target" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$build_dir/$target-" "$found" "${seeds[@]}" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "$target found a crash; the input is saved as $build_dir/$target-crash-*"
    exit 1
  fi
  grep -E '^Done [0-9]+ runs' "$log" || true
done
