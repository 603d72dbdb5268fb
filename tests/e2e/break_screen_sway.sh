#!/usr/bin/env bash
# The break screen on Wayland: sway (in a window of the X server) runs Pomari as a Wayland
# client; a break started from the command line must cover sway's output, read back from the
# picture sway draws, and from sway's tree where it is a window (a full-screen one; a layer-shell
# surface, where the build has LayerShellQt, is no window of the tree). Esc, a real key press
# (XTEST) into sway's window, takes it away while the break goes on.
#
# usage: break_screen_sway.sh <pomari executable> [<artifacts dir>]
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
require_tools Xvfb dbus-daemon sway swaymsg jq setpriv busctl xdotool import convert timeout

session_begin "$artifacts_root" "break-screen-sway-$(date +%Y%m%d-%H%M%S)-$$" \
  latest-break-screen-sway break-screen-sway
session_xvfb
make_panel_home
as_user=()
session_user
session_bus session-bus

user_programs
if [ -z "${exit_now:-}" ]; then
  mkdir -p "$panel_home/.config/pomari"
  printf '{"sound": false, "PomLanguage": "en"}\n' >"$panel_home/.config/pomari/defaults.json"
  chown -R "$e2e_user:" "$panel_home/.config"
fi
# A plain grey ground, unlike the break screen's.
session_sway 'output * resolution 1280x800 bg #808080 solid_color
focus_follows_mouse no'

pomari_() {
  "${as_user[@]}" env HOME="$panel_home" XDG_CONFIG_HOME="$panel_home/.config" \
    XDG_RUNTIME_DIR="$panel_home/runtime" DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS" \
    LANGUAGE=en LANG=C.UTF-8 "$app/bin/pomari" "$@"
}
phase() { pomari_ status --json | jq -r .phase; }
# The break screen's ground, as BreakWindow paints it (#1d2b2a), at a point of sway's picture.
ground_at() {
  local shot=$1 x=$2 y=$3 rgb
  rgb=$(convert "$shot" -format "%[fx:int(255*p{$x,$y}.r)] %[fx:int(255*p{$x,$y}.g)] %[fx:int(255*p{$x,$y}.b)]" info:)
  set -- $rgb
  [ $(( ($1 - 29) * ($1 - 29) + ($2 - 43) * ($2 - 43) + ($3 - 42) * ($3 - 42) )) -le 100 ]
}
# Every corner and the middle of each edge of the output.
covered() {
  local shot="$work/shot.png" p
  import -window root "$shot" >/dev/null 2>&1 || return 1
  for p in "4 4" "1275 4" "4 795" "1275 795" "640 4" "640 795" "4 400" "1275 400"; do
    ground_at "$shot" $p || return 1
  done
}
uncovered() {
  local shot="$work/shot.png"
  import -window root "$shot" >/dev/null 2>&1 || return 1
  ! ground_at "$shot" 4 4 && ! ground_at "$shot" 1275 795
}
# Where the screen is a window of sway's tree: its full-screen mode and box, else nothing.
break_view() {
  swaymsg_ -t get_tree | jq -r '.. | objects | select(.type? == "con" or .type? == "floating_con")
    | select(.name? == "Short Break") | "\(.fullscreen_mode) \(.rect.x) \(.rect.y) \(.rect.width) \(.rect.height)"'
}

if [ -z "${exit_now:-}" ]; then
  printf '#!/bin/sh\nexport HOME=%s XDG_CONFIG_HOME=%s/.config XDG_RUNTIME_DIR=%s/runtime\nexport DBUS_SESSION_BUS_ADDRESS=%s WAYLAND_DISPLAY=%s QT_QPA_PLATFORM=wayland\nexport E2E_RUN_TAG=%s LANGUAGE=en LANG=C.UTF-8 QT_ACCESSIBILITY=0 ASAN_OPTIONS=detect_leaks=0\nexec "$@"\n' \
    "'$panel_home'" "'$panel_home'" "'$panel_home'" "'$DBUS_SESSION_BUS_ADDRESS'" \
    "'${wayland_socket:-}'" "'$tag'" >"$panel_home/with-env"
  chmod 755 "$panel_home/with-env"
  swaymsg_ exec "$panel_home/with-env $app/bin/pomari > $panel_home/pomari.log 2>&1" >/dev/null
  if wait_for 30 name_owned org.pomari.Pomari; then pass "start (Pomari on the bus, a Wayland client)"
  else fail start "Pomari took no bus name within 30 s: $(tail -c 400 "$panel_home/pomari.log")"; exit_now=1; fi
fi

if [ -z "${exit_now:-}" ]; then
  pomari_ set break-screen on && pomari_ start short
  if wait_for 15 covered; then
    view=$(break_view)
    if [ -z "$view" ]; then
      pass "the break covers the output (a layer-shell surface: no window in sway's tree)"
    elif [ "$view" = "1 0 0 1280 800" ]; then
      pass "the break covers the output (a full-screen window: $view)"
    else
      fail cover "the break screen is a window of sway's that is not the output's full screen: $view"
    fi
  else
    fail cover "sway's output is not covered by the break screen's ground ($(break_view))"
  fi
  cp "$work/shot.png" "$artifacts/01-break.png" 2>/dev/null
  xdotool key --clearmodifiers Escape
  if wait_for 10 uncovered && [ "$(phase)" = shortBreak ]; then
    pass "Esc takes the screen away; the break goes on"
  else
    fail esc "after Esc: phase $(phase), view '$(break_view)'"
  fi
  cp "$work/shot.png" "$artifacts/02-after-esc.png" 2>/dev/null
  pomari_ quit >/dev/null 2>&1
  cp "$panel_home/pomari.log" "$artifacts/pomari.log" 2>/dev/null
fi
session_end
