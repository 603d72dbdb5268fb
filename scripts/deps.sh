#!/usr/bin/env bash
# Installs the Debian packages of the lists that are not installed yet, and says which first. A
# line "a | b" of a list is met by any of them installed; else the first one the release has is
# installed. A line "@N a" is wanted only from Debian N on: on older releases the package is
# another build of the same name that Pomari cannot use (Debian 12's layer-shell-qt is for Qt 5).
#
#   scripts/deps.sh [list...]   (default: scripts/packages-run.txt and scripts/packages-test.txt)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ $# -gt 0 ] || set -- "$here/packages-run.txt" "$here/packages-test.txt"
mapfile -t listed < <(cat "$@" | sed -e 's/#.*//' -e 's/^\s*//' -e 's/\s*$//' | grep -v '^$')
release=$( (. /etc/os-release && [ "${ID:-}" = debian ] && echo "${VERSION_ID%%.*}") 2>/dev/null || true)
wanted=()
for line in "${listed[@]}"; do
  if [[ $line =~ ^@([0-9]+)[[:space:]]+(.*)$ ]]; then
    [ -n "$release" ] && [ "$release" -ge "${BASH_REMATCH[1]}" ] || continue
    line=${BASH_REMATCH[2]}
  fi
  wanted+=("$line")
done

installed() { [ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null || true)" = "install ok installed" ]; }
# A package the release can install: apt knows a version of it to take.
available() {
  local policy
  policy=$(apt-cache policy "$1" 2>/dev/null) || return 1
  grep -Eq '^\s*Candidate: [^(]' <<<"$policy"
}
alternatives() { tr '|' '\n' <<<"$1" | sed -e 's/^\s*//' -e 's/\s*$//' | grep -v '^$'; }

unmet=()
for line in "${wanted[@]}"; do
  met=""
  while read -r p; do installed "$p" && { met=1; break; }; done < <(alternatives "$line")
  [ -n "$met" ] || unmet+=("$line")
done
[ ${#unmet[@]} -eq 0 ] && exit 0
echo "${#unmet[@]} packages of $(basename -a "$@" | tr '\n' ' ')are missing and will be installed" \
  "with apt-get (with what they depend on): ${unmet[*]}"

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update
missing=()
for line in "${unmet[@]}"; do
  chosen=""
  while read -r p; do available "$p" && { chosen=$p; break; }; done < <(alternatives "$line")
  if [ -z "$chosen" ]; then
    echo "This release has none of: $line" >&2
    exit 1
  fi
  missing+=("$chosen")
done
echo "Installing: ${missing[*]}"
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
