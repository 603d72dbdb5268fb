#!/usr/bin/env bash
# Refreshes the README's pictures of each panel from the pictures the clicks tests took on their
# last run: the item idle, focusing, paused and in a break side by side, the menu of a focus
# period, and the menu while a focus period runs as the README's first picture.
#
#   scripts/panel-pictures.sh [artifacts-dir] [suffix]
#   scripts/panel-pictures.sh                                   # build/e2e-artifacts, Debian 12
#   scripts/panel-pictures.sh /var/cache/pomari/roots/trixie/root/pomari/build/e2e-artifacts -debian13
#
# Needs ImageMagick. A panel whose run left no pictures keeps the ones it had.
set -euo pipefail
cd "$(dirname "$0")/.."
art=${1:-build/e2e-artifacts}
suffix=${2:-}

# The clicks hosts and the names their pictures go by in docs/.
declare -A stem=(
  [xfce]=panel-xfce [mate]=panel-mate [lxqt]=panel-lxqt [gnome]=panel-gnome
  [plasma]=panel-plasma [waybar]=panel-waybar [xembed]=panel-xembed
)
if [ -z "$suffix" ]; then
  stem[topbar]=topbar-gnome43
else
  stem[topbar]=topbar-gnome48
fi

for host in "${!stem[@]}"; do
  dir="$art/latest-clicks-$host"
  name="docs/${stem[$host]}"
  [ "$host" = topbar ] || name="$name$suffix"
  states=("$dir"/item-{idle,focus,paused,break}.png)
  if ls "${states[@]}" > /dev/null 2>&1; then
    convert "${states[@]}" -bordercolor none -border 6x0 \
      +append -strip "$name-states.png"
    echo "$name-states.png"
  fi
  if [ -f "$dir/menu-02-focus.png" ]; then
    convert "$dir/menu-02-focus.png" -strip "$name-menu.png"
    echo "$name-menu.png"
  fi
done

if [ -z "$suffix" ] && [ -f "$art/latest-clicks-xfce/menu-02-focus.png" ]; then
  convert "$art/latest-clicks-xfce/menu-02-focus.png" -strip docs/menu.png
  echo docs/menu.png
fi
