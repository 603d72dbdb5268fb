#!/usr/bin/env bash
# The habits Pomari keeps for the person, on a real desktop session: a focus period paused while
# nobody touches keyboard or pointer (the X server's own idle count), the desktop's
# do-not-disturb held while a focus period runs and put back after it (also after a crash), a
# phase made longer, and the long break after the chosen number of focus periods. Pomari runs as
# a person starts it; it is driven with `pomari` commands and `busctl --user`, and what the
# notification server did is read from the server itself.
#
# usage: focus_habits.sh [--server dunst|xfce] <pomari executable> [<artifacts dir>]
#
# dunst: everything above; dunst's pause is its do-not-disturb, and its `dunstctl` reads it and
# takes the notification's action. xfce: the do-not-disturb of xfce4-notifyd, kept in xfconf
# (read with xfconf-query), and the notification shown once it is off. Without --server, both in
# turn, each in a desktop session of its own. E2E_HABITS picks some of the steps
# (comma-separated, e.g. away,crash; launch and quit always run).
#
# Prints "PASS <step>" / "FAIL <step>: <reason>" lines and ends with "N passed, N failed".
# Exits non-zero when anything failed. Without the desktop tools it prints "SKIPPED: <reason>"
# and exits 0, unless CI is set, where a missing tool is a failure.
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
servers=(dunst xfce)
server=
if [ "${1:-}" = "--server" ]; then
  server=${2:-}
  shift 2
fi
pomari=${1:-}
artifacts_root=${2:-}

. "$here/session.sh"

# The server's program; Debian keeps xfce4-notifyd out of PATH, where it is differs between
# releases. When it is not there, the package's name stands for the missing tool.
notifier_exe() {
  local f
  case "$1" in
    dunst) command -v dunst || echo dunst ;;
    xfce)
      for f in /usr/lib/*/xfce4/notifyd/xfce4-notifyd /usr/lib/xfce4/notifyd/xfce4-notifyd \
               /usr/libexec/xfce4/notifyd/xfce4-notifyd; do
        [ -f "$f" ] && [ -x "$f" ] && { echo "$f"; return; }
      done
      echo xfce4-notifyd ;;
  esac
}

tools=(Xvfb dbus-daemon dbus-monitor stdbuf busctl trayer xdotool import convert tesseract python3
       timeout)
server_tools() {
  case "$1" in
    dunst) echo dunstctl ;;
    xfce) echo xfconf-query ;;
  esac
}

# --- both servers in turn --------------------------------------------------------------------
if [ -z "$server" ]; then
  require_executable "$pomari"
  needed=("${tools[@]}")
  for s in "${servers[@]}"; do needed+=("$(notifier_exe "$s")" $(server_tools "$s")); done
  require_tools "${needed[@]}"
  passed=0
  failed=0
  out=$(mktemp "${TMPDIR:-/tmp}/pomari-habits-out.XXXXXX")
  child=''
  # A signal (the test's time-out) goes to the run of the moment, which ends its session.
  on_signal() {
    trap '' INT TERM HUP
    if alive "$child"; then kill -TERM "$child" 2>/dev/null; wait "$child"; fi
    cat "$out"
    rm -f "$out"
    say "FAIL interrupted: signal received"
    say "$passed passed, $((failed + 1)) failed"
    exit 1
  }
  trap on_signal INT TERM HUP
  for s in "${servers[@]}"; do
    say "--- $s"
    "$here/focus_habits.sh" --server "$s" "$pomari" ${artifacts_root:+"$artifacts_root"} \
      >"$out" 2>&1 &
    child=$!
    wait "$child"
    status=$?
    child=''
    cat "$out"
    counts=$(tail -n 1 "$out")
    if [[ "$counts" =~ ^([0-9]+)\ passed,\ ([0-9]+)\ failed$ ]]; then
      passed=$((passed + BASH_REMATCH[1]))
      failed=$((failed + BASH_REMATCH[2]))
      [ "$status" -ne 0 ] && [ "${BASH_REMATCH[2]}" -eq 0 ] && failed=$((failed + 1))
    elif grep -q '^SKIPPED: ' "$out"; then
      say "SKIPPED: $s: $(grep '^SKIPPED: ' "$out" | head -n 1)"
    else
      say "FAIL $s: the run ended with status $status and no count"
      failed=$((failed + 1))
    fi
  done
  rm -f "$out"
  say "$passed passed, $failed failed"
  [ "$failed" -eq 0 ] && exit 0
  exit 1
fi

# --- one server ------------------------------------------------------------------------------
case "$server" in
  dunst | xfce) ;;
  *)
    say "FAIL setup: unknown server '$server' (${servers[*]})"
    say "0 passed, 1 failed"
    exit 2
    ;;
esac
require_executable "$pomari"
if [ -z "$artifacts_root" ]; then
  artifacts_root=$(dirname "$(dirname "$pomari")")/e2e-artifacts
fi
exe=$(notifier_exe "$server")
require_tools "${tools[@]}" "$exe" $(server_tools "$server")

session_begin "$artifacts_root" "habits-$(date +%Y%m%d-%H%M%S)-$server-$$" \
  "latest-habits-$server" habits

session_xvfb
make_panel_home
# No sound server: nothing here is about sound, and the machine's must not be started.
export PULSE_SERVER="unix:$work/no-sound-server"
unset DBUS_SYSTEM_BUS_ADDRESS
session_bus session-bus

# Every call to the notification server, its answers and signals, and the changes of the
# do-not-disturb settings (dunst's property, xfconf), in the order the bus carried them.
traffic="$artifacts/bus-traffic.txt"
if [ -z "${exit_now:-}" ]; then
  dunst_props="type='method_call',interface='org.freedesktop.DBus.Properties'"
  dunst_props+=",path='/org/freedesktop/Notifications'"
  "${tagged[@]}" stdbuf -oL dbus-monitor --address "$DBUS_SESSION_BUS_ADDRESS" \
    "interface='org.freedesktop.Notifications'" "$dunst_props" \
    "type='method_call',interface='org.xfce.Xfconf'" \
    "type='method_return'" "type='error'" >"$traffic" 2>&1 &
  started_pids+=("$!")
fi

# --- notification server ---------------------------------------------------------------------
# dunst keeps every notification on screen until it is closed (then it goes to the history), so
# that what is shown can be counted. Its context menu runs a recorder instead of dmenu: the
# actions a notification offers are written down, none is chosen.
if [ "$server" = dunst ]; then
  menu="$work/context-menu.sh"
  printf '#!/bin/sh\ncat >>"%s"\n' "$artifacts/dunst-context-menu.txt" >"$menu"
  chmod 755 "$menu"
  session_dunst <<EOF
[global]
    idle_threshold = 0
    show_age_threshold = -1
    sticky_history = yes
    history_length = 50
    origin = top-right
    offset = 10x40
    dmenu = $menu
[urgency_low]
    timeout = 0
[urgency_normal]
    timeout = 0
[urgency_critical]
    timeout = 0
EOF
else
  session_notifier xfce4-notifyd "$exe"
fi

# --- tray ------------------------------------------------------------------------------------
session_trayer

if [ -z "${exit_now:-}" ]; then
  run_driver "$here/habits_driver.py" 420 --server "$server" --server-exe "$exe" \
    --pomari "$pomari" --work "$work" --artifacts "$artifacts" --tag "$tag" --pids "$work/pids" \
    --log "$artifacts/driver.log" --traffic "$traffic" --steps "${E2E_HABITS:-}"
fi

session_end
