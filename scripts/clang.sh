# Sourced by the scripts that build with clang: the newest clang of the release (clang-14 on
# Debian 12, clang-19 on Debian 13), or the one POMARI_CLANG names (e.g. POMARI_CLANG=clang-18).
if [ -z "${POMARI_CLANG:-}" ]; then
  POMARI_CLANG=$(compgen -c clang- | grep -E '^clang-[0-9]+$' | sort -t- -k2 -n | tail -n 1)
fi
if [ -z "$POMARI_CLANG" ] || ! command -v "$POMARI_CLANG" >/dev/null 2>&1; then
  echo "no clang-<version> found (scripts/deps.sh installs it)" >&2
  exit 2
fi
clang_cc=$POMARI_CLANG
clang_cxx=${POMARI_CLANG/clang-/clang++-}
