#!/usr/bin/env bash
# Builds the Debian package: a Release build of its own (installed under /usr, hardened with
# Debian's build flags), then `cpack -G DEB`. Prints the path of the .deb as its last line.
# Installs nothing (scripts/deps.sh does).
#
# Environment: POMARI_PACKAGE_BUILD_DIR (build-package), POMARI_PACKAGE_JOBS (nproc).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${POMARI_PACKAGE_BUILD_DIR:-"$root/build-package"}
jobs=${POMARI_PACKAGE_JOBS:-$(nproc)}

missing=()
for tool in cmake ninja cpack dpkg-deb dpkg-shlibdeps dpkg-buildflags file gzip; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "missing tools: ${missing[*]} (scripts/deps.sh installs them)" >&2
  exit 2
fi

# The compiler and linker flags Debian builds its own packages with: fortified functions,
# stack protector, read-only relocations and immediate binding.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CPPFLAGS=$(dpkg-buildflags --get CPPFLAGS)
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $CPPFLAGS"
LDFLAGS=$(dpkg-buildflags --get LDFLAGS)
export CXXFLAGS LDFLAGS
unset CPPFLAGS

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPOMARI_TESTS=OFF \
  -DPOMARI_SANITIZE=OFF -DPOMARI_BENCH=OFF -DPOMARI_FUZZ=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr -DPOMARI_DEBIAN_PACKAGE=ON >&2
cmake --build "$build" -j "$jobs" >&2
# A package made earlier from other sources must not be taken for this one.
rm -f "$build"/pomari_*.deb
(cd "$build" && cpack -G DEB) >&2
debs=("$build"/pomari_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  echo "cpack made no single pomari_*.deb in $build" >&2
  exit 1
fi
printf '%s\n' "${debs[0]}"
