#!/usr/bin/env bash
# The status-bar snippets of README.md in the real bars, taken from the README as written:
# i3blocks (its i3bar protocol output read), polybar on the X server and Waybar on sway (their
# pictures read with OCR). Each bar is started before Pomari and must follow it through a launch,
# a countdown, a quit and a new launch, with the same `pomari status --follow` throughout.
#
# usage: status_bars.sh <pomari executable> [<artifacts dir>]
#
# sway refuses to run as root, so the session, the bars and Pomari run as an unprivileged user
# (pomari-e2e, created when missing; E2E_USER names another). E2E_BARS picks some of the bars
# (comma-separated: i3blocks,polybar,waybar).
#
# Prints "PASS <step>" / "FAIL <step>: <reason>" lines and ends with "N passed, N failed".
# Exits non-zero when anything failed. Without the tools it prints "SKIPPED: <reason>" and exits
# 0, unless CI is set, where a missing tool is a failure.
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
pomari=${1:-}
artifacts_root=${2:-}

. "$here/session.sh"

require_executable "$pomari"
if [ -z "$artifacts_root" ]; then
  artifacts_root=$(dirname "$(dirname "$pomari")")/e2e-artifacts
fi

require_tools Xvfb dbus-daemon dunst i3blocks polybar sway waybar setpriv xdotool import convert \
  tesseract busctl python3 timeout

session_begin "$artifacts_root" "bars-$(date +%Y%m%d-%H%M%S)-$$" latest-bars bars

session_xvfb

make_panel_home
unset DBUS_SYSTEM_BUS_ADDRESS
as_user=()
session_user
[ -z "${exit_now:-}" ] && session_bus session-bus

# A notification server of our own: Pomari, finding no tray, says so in a notification, which
# would otherwise start whichever server the machine has.
session_dunst <<'EOF'
[global]
    origin = bottom-left
    offset = 10x10
    idle_threshold = 0
[urgency_low]
    timeout = 3
[urgency_normal]
    timeout = 3
[urgency_critical]
    timeout = 3
EOF

# sway without a bar of its own, for Waybar; the other bars draw on the X server above its
# window, or nowhere.
if [ -z "${exit_now:-}" ]; then
  mkdir -p "$panel_home/.config/sway"
  printf 'output * resolution 1280x800\n' >"$panel_home/.config/sway/config"
  chown -R "$e2e_user:" "$panel_home/.config"
  if start_sway sway "$panel_home/.config/sway/config"; then
    pass "sway (${wayland_socket##*/})"
  else
    fail sway "no Wayland socket within 60 s: $(tail -c 400 "$work/sway.log")"
    exit_now=1
  fi
fi

if [ -z "${exit_now:-}" ]; then
  run_driver "$here/bars_driver.py" 420 --readme "$here/../../README.md" --pomari "$pomari" \
    --work "$work" --artifacts "$artifacts" --tag "$tag" --pids "$work/pids" \
    --log "$artifacts/driver.log" --home "$panel_home" --runtime "$panel_home/runtime" \
    --wayland "$wayland_socket" --user "$e2e_user" --bars "${E2E_BARS:-i3blocks,polybar,waybar}"
fi

session_end
