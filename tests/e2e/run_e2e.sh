#!/usr/bin/env bash
# End-to-end run of Pomari on a real, private desktop session: an X server, a session bus, a
# notification server and a panel that hosts status items. Pomari is driven only from outside,
# the way a panel drives it (StatusNotifierItem + DBusMenu over D-Bus, xdotool for windows).
#
# usage: run_e2e.sh [--panel xfce|mate] <pomari executable> [<pomari-feed executable>]
#                   [<artifacts dir>]
#
# The panel hosting the status items: xfce4-panel with its status tray (draws no labels beside
# the icons; the default) or mate-panel with its notification area (draws them).
#
# Prints "PASS <step>" / "FAIL <step>: <reason>" lines and ends with "N passed, N failed".
# Exits non-zero when anything failed. Without the desktop tools it prints "SKIPPED: <reason>"
# and exits 0, unless CI is set, where a missing tool is a failure.
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
panel=xfce
if [ "${1:-}" = "--panel" ]; then
  panel=${2:-}
  shift 2
fi
pomari=${1:-}
feed_tool=${2:-}
[ "$feed_tool" = "-" ] && feed_tool=""
artifacts_root=${3:-}

. "$here/session.sh"

case "$panel" in
  xfce) panel_tools=(xfce4-panel) ;;
  mate) panel_tools=(mate-panel dconf xsettingsd) ;;
  *)
    say "FAIL setup: unknown panel '$panel' (xfce or mate)"
    say "0 passed, 1 failed"
    exit 2
    ;;
esac
require_executable "$pomari"
if [ -z "$artifacts_root" ]; then
  artifacts_root=$(dirname "$(dirname "$pomari")")/e2e-artifacts
fi

require_tools Xvfb dbus-daemon dunst dunstctl "${panel_tools[@]}" xdotool import convert busctl \
  python3 timeout

session_begin "$artifacts_root" "$(date +%Y%m%d-%H%M%S)-$panel-$$" "latest-$panel" e2e

session_xvfb

# --- session bus -----------------------------------------------------------------------------
make_panel_home
mkdir -p "$panel_home/.config/xfce4/xfconf/xfce-perchannel-xml"
[ "$panel" = xfce ] && cp /etc/xdg/xfce4/panel/default.xml \
   "$panel_home/.config/xfce4/xfconf/xfce-perchannel-xml/xfce4-panel.xml" 2>/dev/null
session_bus dbus

# --- notification server ---------------------------------------------------------------------
# A short display time, so that a shown notification soon reaches the history.
session_dunst <<'EOF'
[global]
    idle_threshold = 0
    show_age_threshold = -1
    sticky_history = yes
    history_length = 50
[urgency_low]
    timeout = 4
[urgency_normal]
    timeout = 4
[urgency_critical]
    timeout = 4
EOF

# --- sound server ----------------------------------------------------------------------------
# So that the driver can see the stream Pomari plays. Optional: without it the sound step is left
# out (a failure under CI).
if [ -z "${exit_now:-}" ]; then
  start_sound_server
  case $? in
    0) pass "sound-server ($sound_server)"; export E2E_PULSE_SERVER="$sound_server" ;;
    2) if [ -n "${CI:-}" ]; then fail sound-server "pulseaudio or pactl missing"
       else say "NOTICE: no pulseaudio/pactl; the sound step is left out"; fi ;;
    *) fail sound-server "pulseaudio did not answer: $(tail -c 300 "$work/pulseaudio.log")" ;;
  esac
fi

# --- desktop settings ------------------------------------------------------------------------
# A MATE session's settings daemon tells GTK, through XSETTINGS, to show images on buttons that
# have a label (MATE's "buttons-have-icons", on by default); its notification area draws each
# item as such a button. xsettingsd publishes the same setting here; the driver turns it off later
# (rewrites the file and sends SIGHUP), as a user may.
if [ -z "${exit_now:-}" ] && [ "$panel" = mate ]; then
  printf 'Gtk/ButtonImages 1\n' >"$work/xsettingsd.conf"
  "${tagged[@]}" "${panel_env[@]}" xsettingsd -c "$work/xsettingsd.conf" >"$work/xsettingsd.log" 2>&1 &
  xsettings_pid=$!
  started_pids+=("$xsettings_pid")
  export E2E_XSETTINGS_CONF="$work/xsettingsd.conf" E2E_XSETTINGS_PID="$xsettings_pid"
  sleep 1
  if alive "$xsettings_pid"; then
    pass "settings-daemon (xsettingsd)"
  else
    fail settings-daemon "xsettingsd did not start: $(tail -c 300 "$work/xsettingsd.log")"
    exit_now=1
  fi
fi

# --- panel with a system tray ----------------------------------------------------------------
# The driver stops the panel and starts it again (a panel that comes late or restarts), so the
# command that starts it is a script of its own; it prints the new panel's process id and writes
# it to panel.pid.
write_panel_starter() {
  local cmd
  case "$panel" in
    xfce) cmd=(xfce4-panel --disable-wm-check) ;;
    mate) cmd=(mate-panel) ;;
  esac
  {
    printf '#!/usr/bin/env bash\n'
    printf 'export DISPLAY=%q DBUS_SESSION_BUS_ADDRESS=%q\n' "$DISPLAY" "$DBUS_SESSION_BUS_ADDRESS"
    printf '%q ' "${tagged[@]}" "${panel_env[@]}" "${cmd[@]}"
    printf '>>%q 2>&1 </dev/null &\n' "$work/panel.log"
    printf 'echo $! >%q\necho $!\n' "$work/panel.pid"
  } >"$work/panel-start.sh"
  chmod +x "$work/panel-start.sh"
}
if [ -z "${exit_now:-}" ]; then
  if [ "$panel" = xfce ] &&
     ! grep -q '"systray"' "$panel_home/.config/xfce4/xfconf/xfce-perchannel-xml/xfce4-panel.xml" 2>/dev/null; then
    fail panel "the default panel configuration has no system tray"
    exit_now=1
  elif [ "$panel" = mate ] &&
     ! mate_layout | env "${panel_env[@]}" dconf load /org/mate/panel/ 2>"$work/dconf.log"; then
    fail panel "the panel layout did not load into dconf: $(tail -c 300 "$work/dconf.log")"
    exit_now=1
  else
    write_panel_starter
    panel_pid=$("$work/panel-start.sh")
    started_pids+=("$panel_pid")
    # The tray plugin starts after the panel and its settings daemon; a loaded machine is slow.
    if wait_for 90 host_registered; then
      pass "panel $panel (status notifier host registered)"
    else
      fail panel "no StatusNotifierHost registered within 90 s: $(tail -c 400 "$work/panel.log")"
      exit_now=1
    fi
  fi
fi

# --- Pomari ----------------------------------------------------------------------------------
if [ -z "${exit_now:-}" ]; then
  driver_args=(--pomari "$pomari" --work "$work" --artifacts "$artifacts" --tag "$tag"
               --pids "$work/pids" --log "$artifacts/driver.log"
               --panel "$panel" --panel-start "$work/panel-start.sh" --panel-pid "$work/panel.pid")
  [ -n "$feed_tool" ] && driver_args+=(--feed-tool "$feed_tool")
  run_driver "$here/e2e_driver.py" 600 "${driver_args[@]}"
fi

# --- end of the session ----------------------------------------------------------------------
session_end
