#!/usr/bin/env bash
# Makes (or brings up to date) a root of another Debian release with the packages Pomari needs,
# so that it is built and tested there beside this machine's own release. The root is made with
# debootstrap from the Debian mirror this machine's apt already uses, and kept for the next run;
# its packages are installed again only when scripts/packages-*.txt change.
#
#   scripts/debian-root.sh <release> [dir]     e.g. scripts/debian-root.sh trixie
#
# The root is <dir>, by default $POMARI_ROOTS/<release> (POMARI_ROOTS: /var/cache/pomari/roots).
# Needs root (debootstrap, chroot). Prints the root's path as its last line.
set -euo pipefail
cd "$(dirname "$0")/.."
release=${1:?usage: scripts/debian-root.sh <release> [dir]}
dir=${2:-"${POMARI_ROOTS:-/var/cache/pomari/roots}/$release"}

if [ "$(id -u)" -ne 0 ]; then
  echo "scripts/debian-root.sh needs root (debootstrap and chroot)" >&2
  exit 2
fi
command -v debootstrap >/dev/null 2>&1 || {
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends debootstrap
}

# The mirrors of this machine's apt sources: the main archive and its security archive.
sources() {
  cat /etc/apt/sources.list.d/*.sources 2>/dev/null | sed -n 's/^URIs:\s*//p' | tr ' ' '\n'
  cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
    sed -n -E 's/^deb\s+(\[[^]]*\]\s+)?(\S+).*/\2/p'
}
mirror=$(sources | grep -v -- '-security' | grep -m 1 . || true)
security=$(sources | grep -m 1 -- '-security' || true)
mirror=${mirror:-http://deb.debian.org/debian}

inside() {
  # Package scripts want /proc and /dev; the host's stay untouched outside this mount namespace.
  unshare --mount --fork bash -c '
    set -e
    mount -t proc proc "$0/proc"
    mount --rbind /dev "$0/dev"
    mount --make-rslave "$0/dev"
    mount -t sysfs sysfs "$0/sys"
    shift
    exec chroot "$0" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
      LANG=C.UTF-8 "$@"' "$dir" - "$@"
}

if [ ! -f "$dir/.pomari-root" ]; then
  echo "== making a $release root in $dir from $mirror" >&2
  rm -rf "$dir.tmp"
  mkdir -p "$(dirname "$dir")"
  debootstrap --variant=minbase --include=ca-certificates,iproute2 "$release" "$dir.tmp" \
    "$mirror" >&2
  rm -rf "$dir"
  mv "$dir.tmp" "$dir"
  : >"$dir/.pomari-root"
fi

{
  echo "deb $mirror $release main"
  echo "deb $mirror $release-updates main"
  [ -n "$security" ] && echo "deb $security $release-security main"
} >"$dir/etc/apt/sources.list"
cp /etc/resolv.conf "$dir/etc/resolv.conf" 2>/dev/null || true

wanted=$(cat scripts/packages-run.txt scripts/packages-test.txt scripts/deps.sh | sha256sum | cut -d' ' -f1)
if [ "$(cat "$dir/.pomari-packages" 2>/dev/null)" != "$wanted" ]; then
  echo "== installing the packages of scripts/packages-*.txt in the $release root" >&2
  mkdir -p "$dir/root/deps"
  cp scripts/deps.sh scripts/packages-run.txt scripts/packages-test.txt "$dir/root/deps/"
  inside bash /root/deps/deps.sh /root/deps/packages-run.txt /root/deps/packages-test.txt >&2
  inside apt-get clean >&2
  printf '%s\n' "$wanted" >"$dir/.pomari-packages"
fi
printf '%s\n' "$dir"
