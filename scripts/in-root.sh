#!/usr/bin/env bash
# Runs a command on this checkout inside the root of another Debian release (made or brought up
# to date by scripts/debian-root.sh), in namespaces of its own: its own network with only a
# loopback (its X servers, buses and test servers never meet this machine's), mounts, process
# ids, host name and IPC. The checkout's files (tracked and new, not the build trees) are copied
# to /root/pomari in the root, next to the build trees of earlier runs there.
#
#   scripts/in-root.sh <release> <command> [args...]
#   scripts/in-root.sh trixie scripts/test.sh
#
# CI, POMARI_* and the test scripts' own variables pass through; nothing else of this
# environment does.
set -euo pipefail
cd "$(dirname "$0")/.."
release=${1:?usage: scripts/in-root.sh <release> <command> [args...]}
shift
[ $# -gt 0 ] || { echo "usage: scripts/in-root.sh <release> <command> [args...]" >&2; exit 2; }
dir=$(scripts/debian-root.sh "$release" | tail -n 1)

tree="$dir/root/pomari"
mkdir -p "$tree"
find "$tree" -mindepth 1 -maxdepth 1 ! -name 'build*' -exec rm -rf {} +
git ls-files -co --exclude-standard -z | tar --null -T - -cf - | tar -xf - -C "$tree"

passed=(PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 TERM=${TERM:-dumb})
while IFS='=' read -r name _; do
  case $name in
    CI | POMARI_* | E2E_* | CTEST_*) passed+=("$name=${!name}") ;;
  esac
done < <(env)

exec unshare --net --mount --pid --uts --ipc --fork --mount-proc bash -c '
  set -e
  dir=$1
  shift
  ip link set lo up
  hostname "pomari-$(basename "$dir")"
  mount -t proc proc "$dir/proc"
  mount --rbind /dev "$dir/dev"
  mount --make-rslave "$dir/dev"
  mount -t sysfs sysfs "$dir/sys"
  mount -t cgroup2 cgroup2 "$dir/sys/fs/cgroup" 2>/dev/null || true
  mount -t tmpfs -o mode=1777 tmpfs "$dir/tmp"
  mount -t tmpfs -o mode=755 tmpfs "$dir/run"
  exec chroot "$dir" /usr/bin/env -i "$@"' - "$dir" "${passed[@]}" \
  bash -c 'cd /root/pomari && exec "$@"' - "$@"
