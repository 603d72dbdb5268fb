#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in a separate build tree and runs each one for the
# given number of seconds from its seed corpus in fuzz/corpus/<target>/. New inputs go to the
# build tree, never into the committed corpus. Ends with one line of figures per target.
#
#   scripts/fuzz.sh [seconds-per-target] [build-dir]     (defaults: 15, build-fuzz)
#   scripts/fuzz.sh 600                                  (the long run: ten minutes a target)
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$(pwd)
seconds=${1:-${POMARI_FUZZ_SECONDS:-15}}
build_dir=${2:-build-fuzz}
case $seconds in
  '' | *[!0-9]*) echo "usage: scripts/fuzz.sh [seconds-per-target] [build-dir]" >&2; exit 2 ;;
esac

# Coverage instrumentation and AddressSanitizer for every object of the fuzz build; the
# targets themselves add libFuzzer's main.
. scripts/clang.sh
CC=$clang_cc CXX=$clang_cxx cmake -S "$source_dir" -B "$build_dir" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address -fno-omit-frame-pointer" \
  -DPOMARI_FUZZ=ON -DPOMARI_TESTS=OFF -DPOMARI_SANITIZE=OFF >/dev/null

targets=(feed_fuzz format_fuzz defaults_fuzz xsettings_fuzz)
[ -f fuzz/strings_fuzz.cpp ] && targets+=(strings_fuzz)
cmake --build "$build_dir" --target "${targets[@]}"

summary=()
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
  # "#123456 DONE cov: 812 ft: 2301 corp: 340/25Kb ..." and "stat::number_of_executed_units: N"
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -n 1 || true)
  cov=$(sed -E -n 's/.* cov: ([0-9]+).*/\1/p' <<<"$done_line")
  ft=$(sed -E -n 's/.* ft: ([0-9]+).*/\1/p' <<<"$done_line")
  corp=$(sed -E -n 's/.* corp: ([0-9]+).*/\1/p' <<<"$done_line")
  summary+=("$target: ${runs:-?} runs in ${seconds}s, coverage ${cov:-?} edges / ${ft:-?} features, corpus ${corp:-?}, crashes 0")
done
printf '%s\n' "${summary[@]}"
