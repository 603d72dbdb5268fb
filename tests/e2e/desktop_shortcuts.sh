#!/usr/bin/env bash
# Pomari's keys in the desktop's own shortcut settings, through the XDG desktop portal's
# GlobalShortcuts interface: an X server, a session bus whose environment names KDE (the portal
# chooses its backend by it), dunst, a plain tray and KDE's shortcut daemon (kglobalaccel);
# desktop_shortcuts_driver.py starts Pomari before the portal, then the real xdg-desktop-portal
# with its KDE backend, reads Pomari's shortcuts back from the daemon, binds keys to them there
# and presses the keys through XTEST.
#
# usage: desktop_shortcuts.sh <pomari executable> [<artifacts dir>]
#
# Prints "PASS <step>" / "FAIL <step>: <reason>" lines and ends with "N passed, N failed".
# Without the tools it prints "SKIPPED: <reason>" (a failure under CI).
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
pomari=${1:-}
artifacts_root=${2:-}
. "$here/session.sh"

require_executable "$pomari"
[ -n "$artifacts_root" ] || artifacts_root=$(dirname "$(dirname "$pomari")")/e2e-artifacts
# The daemon is kglobalacceld (outside PATH) on Plasma 6, kglobalaccel5 on Plasma 5: the one
# of the backend's generation first.
shortcut_daemon=$(ls /usr/lib/*/libexec/kglobalacceld 2>/dev/null | head -n 1)
[ -n "$shortcut_daemon" ] || shortcut_daemon=$(command -v kglobalaccel5)
portal=$(ls /usr/libexec/xdg-desktop-portal 2>/dev/null)
require_tools Xvfb dbus-daemon dunst trayer xdotool busctl import timeout \
  ${shortcut_daemon:-kglobalaccel5} ${portal:-xdg-desktop-portal}
if ! ls /usr/share/xdg-desktop-portal/portals/kde.portal >/dev/null 2>&1; then
  require_tools xdg-desktop-portal-kde
fi

session_begin "$artifacts_root" "desktop-shortcuts-$(date +%Y%m%d-%H%M%S)-$$" \
  latest-desktop-shortcuts desktop-shortcuts
session_xvfb
make_panel_home
# After make_panel_home, which clears it: the bus hands it to what it starts, the portal's
# backend among them, and the portal picks the backend by it.
export XDG_CURRENT_DESKTOP=KDE
# Portals from 1.17 on choose backends by this file (Plasma's own names KDE's too).
mkdir -p "$panel_home/.config/xdg-desktop-portal"
printf '[preferred]\ndefault=kde\n' >"$panel_home/.config/xdg-desktop-portal/portals.conf"
# Installed, as the package installs it: portals from 1.19.4 on take the app id Pomari registers
# only when its desktop file is there.
mkdir -p "$panel_home/.local/share/applications"
cp "$here/../../resources/org.pomari.Pomari.desktop" "$panel_home/.local/share/applications/"
# The portal runs only when the run starts it: other programs of the session (Plasma 6's
# kglobalacceld, through Qt's theme) would otherwise have the bus start it before Pomari runs.
# A service file of the user's own comes before the system's.
mkdir -p "$panel_home/.local/share/dbus-1/services"
printf '[D-BUS Service]\nName=org.freedesktop.portal.Desktop\nExec=/bin/false\n' \
  >"$panel_home/.local/share/dbus-1/services/org.freedesktop.portal.Desktop.service"
session_bus session-bus
session_dunst <<'EOF_DUNST'
[global]
    monitor = 0
    follow = none
    idle_threshold = 0
EOF_DUNST
session_trayer

if [ -z "${exit_now:-}" ]; then
  start_service kglobalaccel "$shortcut_daemon"
  if wait_for 30 name_owned org.kde.kglobalaccel; then
    pass "shortcut daemon ($(basename "$shortcut_daemon"))"
  else
    fail shortcut-daemon "$(basename "$shortcut_daemon") did not take org.kde.kglobalaccel: $(tail -c 300 "$work/kglobalaccel.log")"
    exit_now=1
  fi
fi

if [ -z "${exit_now:-}" ]; then
  # The driver starts the portal itself, after Pomari, in the panel's home and environment.
  driver_tagged=1 run_driver "$here/desktop_shortcuts_driver.py" 120 "$pomari" "$artifacts" \
    "$work" "$tag" "$portal" "$panel_home"
fi
session_end
