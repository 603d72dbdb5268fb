#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer, and runs
# every test: unit and integration tests, the end-to-end runs on real desktop sessions, and a
# short fuzzing run of the parsers; then builds with clang as packagers do (Release, default
# options; the package's own build is the GCC one). On Debian 12 it then does the same in a
# Debian 13 root (scripts/debian-root.sh, kept in /var/cache/pomari/roots): the build under
# -Werror, the unit tests, the package checks and the clicks on Debian 13's desktops.
#
# Environment: POMARI_RELEASES, the other releases to test in roots of their own ("trixie" on
#              Debian 12, none elsewhere; empty for none). Needs root or sudo for the roots.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
jobs=$(nproc)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPOMARI_SANITIZE=ON -DPOMARI_WERROR=ON
cmake --build build -j "$jobs"

if [ -n "${POMARI_IN_ROOT:-}" ]; then
  # In another release's root: what differs between releases. The full end-to-end runs, the
  # sound and status-bar runs, the package's end-to-end run and the plain X11 tray (trayer is
  # the same program in both) ran on this machine's release already.
  ctest --test-dir build --output-on-failure -j "$jobs" \
    -E '^(e2e_|sound_servers$|status_bars$|focus_habits$|clicks_xembed$|package_e2e$)'
  exit 0
fi

if [ -x scripts/fuzz.sh ]; then
  scripts/fuzz.sh
fi
ctest --test-dir build --output-on-failure -j "$jobs"
scripts/release-builds.sh clang

codename=$(. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-}")
default_releases=""
[ "$codename" = bookworm ] && default_releases=trixie
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
for release in ${POMARI_RELEASES-$default_releases}; do
  echo "== the build and the tests in a $release root"
  $sudo env POMARI_IN_ROOT=1 ${CI:+CI=$CI} scripts/in-root.sh "$release" scripts/test.sh
done
