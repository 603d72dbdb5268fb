#!/usr/bin/env bash
# The break screen on two monitors: one X screen of 2560×800 split by RandR into two monitors
# side by side (xrandr --setmonitor), which Qt sees as two screens, a session bus, dunst, a plain
# tray and openbox; break_screen_driver.py starts breaks through the real program while another
# program has the keyboard, reads back from the X server and from pictures of the screen that
# each monitor is covered, then closes the screen with real keys and pointer presses (XTEST).
#
# usage: break_screen.sh <pomari executable> [<artifacts dir>]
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
require_tools Xvfb xrandr dbus-daemon dunst dunstctl trayer openbox xdotool xwininfo xprop import \
  convert busctl timeout

session_begin "$artifacts_root" "break-screen-$(date +%Y%m%d-%H%M%S)-$$" latest-break-screen \
  break-screen
xvfb_screen=2560x800x24 session_xvfb

# The two monitors: the left one takes the screen's only output, the right one none (Xvfb has
# one output), as a second monitor of a graphics card would be described.
two_monitors() {
  xrandr --setmonitor right 1280/338x800/211+1280+0 none >/dev/null 2>&1
  xrandr --setmonitor left 1280/338x800/211+0+0 screen >/dev/null 2>&1
  [ "$(xrandr --listmonitors | head -n 1)" = "Monitors: 2" ]
}
if [ -z "${exit_now:-}" ]; then
  if wait_for 10 two_monitors; then
    pass "two monitors ($(xrandr --listmonitors | tail -n +2 | awk '{print $2, $3}' | tr '\n' ' '))"
  else
    fail monitors "xrandr made no two monitors: $(xrandr --listmonitors 2>&1 | tr '\n' ' ')"
    exit_now=1
  fi
fi
make_panel_home
session_bus session-bus
session_dunst <<'EOF_DUNST'
[global]
    monitor = 0
    follow = none
    idle_threshold = 0
EOF_DUNST
session_trayer
# A window manager, as every desktop has: it makes the windows full-screen on their monitors,
# keeps them above the others and gives the keyboard to the one that asks for it.
session_openbox

if [ -z "${exit_now:-}" ]; then
  run_driver "$here/break_screen_driver.py" 150 "$pomari" "$artifacts" "$work" "$tag"
fi
session_end
