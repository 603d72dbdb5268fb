#!/usr/bin/env bash
# Kills a writer of the defaults store at random moments while it changes settings and records
# focus periods (tests/stats/crash_driver.cpp, built from the same libraries as Pomari), checks
# the store after every kill as the next launch would find it, and counts:
#   stores that failed to parse, periods recorded by half (minutes without their period or the
#   reverse), temporary files still there after a later launch, copies moved aside.
# All must be 0. Takes a few minutes; not part of scripts/test.sh.
#
#   scripts/crash-safety.sh [kills] [build-dir]     (defaults: 200, build)
set -euo pipefail
cd "$(dirname "$0")/.."
kills=${1:-200}
build_dir=${2:-build}
case $kills in
  '' | *[!0-9]*) echo "usage: scripts/crash-safety.sh [kills] [build-dir]" >&2; exit 2 ;;
esac

if [ ! -f "$build_dir/build.ninja" ]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPOMARI_SANITIZE=ON -DPOMARI_WERROR=ON >/dev/null
fi
cmake --build "$build_dir" --target crash_driver >/dev/null
driver=$(realpath "$build_dir/bin/crash_driver")
export ASAN_OPTIONS=detect_leaks=0 QT_QPA_PLATFORM=offscreen

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
store=$work/pomari/defaults.json

unparsable=0 half=0 copies=0 left_by_kills=0 periods=0
for ((i = 1; i <= kills; i++)); do
  : >"$work/out"
  "$driver" run "$store" "$i" >"$work/out" 2>/dev/null &
  pid=$!
  # Past the start-up, then anywhere in the stream of writes: 0–299 ms.
  until [ -s "$work/out" ]; do sleep 0.01; done
  sleep "0.$(printf '%03d' $((RANDOM % 300)))"
  kill -9 "$pid"
  wait "$pid" 2>/dev/null || true
  report=$("$driver" check "$store")
  eval "$(tr ' ' '\n' <<<"$report" | sed 's/^/c_/')"
  ((c_parsed == 1)) || ((unparsable += 1))
  ((copies = c_copies)) || true
  ((left_by_kills = c_temporaries > left_by_kills ? c_temporaries : left_by_kills)) || true
  periods=$c_periods
  # Each run records on days of its own, so a half-recorded day stays in the count.
  if ((c_parsed != 1 || c_half > half)); then
    echo "kill $i: $report"
  fi
  ((half = c_half)) || true
done

# Temporary files are removed by the first launch after they have been left for a few seconds.
sleep 6
eval "$("$driver" check "$store" | tr ' ' '\n' | sed 's/^/f_/')"
((f_parsed == 1)) || ((unparsable += 1))
((half = f_half)) || true
((copies = f_copies)) || true

echo "kills:                                $kills"
echo "periods in the store:                 $f_periods"
echo "stores that failed to parse:          $unparsable"
echo "days with a period recorded by half:  $half"
echo "stray temporary files after a launch: $f_temporaries (at most $left_by_kills at once before)"
echo "copies moved aside:                   $copies"
((unparsable == 0 && half == 0 && f_temporaries == 0 && copies == 0))
