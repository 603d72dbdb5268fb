#!/usr/bin/env bash
# The end of a phase is heard exactly once whatever notification server the desktop runs: Pomari
# plays the sound itself and asks the server, with the suppress-sound hint, to play none. For
# each server in turn, a private session (X server, session bus, a PulseAudio server with a null
# sink that the notification server plays to as well, an XEmbed tray) where a one-minute focus
# period ends; the sound server must then have made exactly one stream, Pomari's. Under dunst, a
# sound file chosen over D-Bus must then play at the chosen volume, and the ticking of a focus
# period must be heard while it runs and not while it is paused.
#
# usage: sound_servers.sh [--server dunst|xfce|mate|gnome] <pomari executable> [<artifacts dir>]
#
# Servers: dunst; xfce4-notifyd (xfce); mate-notification-daemon (mate), which plays a sound a
# notification names unless told not to; GNOME's notification-daemon (gnome), which lists the
# "sound" capability. Without --server, every one in turn, each in a session of its own.
#
# Prints "PASS <step>" / "FAIL <step>: <reason>" lines and ends with "N passed, N failed".
# Exits non-zero when anything failed. Without the desktop tools it prints "SKIPPED: <reason>"
# and exits 0, unless CI is set, where a missing tool is a failure.
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
servers=(dunst xfce mate gnome)
server=
if [ "${1:-}" = "--server" ]; then
  server=${2:-}
  shift 2
fi
pomari=${1:-}
artifacts_root=${2:-}

. "$here/session.sh"

# A server's program. Debian keeps the daemons out of PATH, in places that differ between
# releases; when none is there, the package's name stands for the missing tool.
notifier_exe() {
  local candidates=() missing f
  case "$1" in
    dunst) command -v dunst || echo dunst; return ;;
    xfce) missing=xfce4-notifyd
      candidates=(/usr/lib/*/xfce4/notifyd/xfce4-notifyd /usr/lib/xfce4/notifyd/xfce4-notifyd
                  /usr/libexec/xfce4/notifyd/xfce4-notifyd) ;;
    mate) missing=mate-notification-daemon
      candidates=(/usr/libexec/mate-notification-daemon/mate-notification-daemon
                  /usr/lib/mate-notification-daemon/mate-notification-daemon
                  /usr/libexec/mate-notification-daemon) ;;
    gnome) missing=notification-daemon
      candidates=(/usr/libexec/notification-daemon/notification-daemon
                  /usr/lib/notification-daemon/notification-daemon
                  /usr/libexec/notification-daemon) ;;
  esac
  for f in "${candidates[@]}"; do
    [ -f "$f" ] && [ -x "$f" ] && { echo "$f"; return; }
  done
  echo "$missing"
}

tools=(Xvfb dbus-daemon dbus-monitor stdbuf busctl pulseaudio pactl trayer xdotool import python3
       timeout)

# --- every server in turn --------------------------------------------------------------------
# Each run is a script of its own, with its own session, clean-up and artifacts; this one adds up
# their counts.
if [ -z "$server" ]; then
  require_executable "$pomari"
  exes=()
  for s in "${servers[@]}"; do exes+=("$(notifier_exe "$s")"); done
  require_tools "${tools[@]}" dunstctl gjs "${exes[@]}"
  passed=0
  failed=0
  out=$(mktemp "${TMPDIR:-/tmp}/pomari-sound-out.XXXXXX")
  child=''
  # Shows what a run printed and adds its count (its last line) to ours.
  count_run() {
    local name=$1 status=$2 counts
    cat "$out"
    counts=$(tail -n 1 "$out")
    if [[ "$counts" =~ ^([0-9]+)\ passed,\ ([0-9]+)\ failed$ ]]; then
      passed=$((passed + BASH_REMATCH[1]))
      failed=$((failed + BASH_REMATCH[2]))
      if [ "$status" -ne 0 ] && [ "${BASH_REMATCH[2]}" -eq 0 ]; then
        fail "$name" "exited with status $status"
      fi
    else
      fail "$name" "the run ended with status $status and no count"
    fi
  }
  # A signal (the test's time-out) goes to the run of the moment, which ends its session.
  on_signal() {
    trap '' INT TERM HUP
    if alive "$child"; then
      kill -TERM "$child" 2>/dev/null
      wait "$child"
      count_run "$s" "$?"
    fi
    rm -f "$out"
    fail interrupted "signal received"
    say "$passed passed, $failed failed"
    exit 1
  }
  trap on_signal INT TERM HUP
  for s in "${servers[@]}"; do
    say "--- $s"
    "$here/sound_servers.sh" --server "$s" "$pomari" ${artifacts_root:+"$artifacts_root"} \
      >"$out" 2>&1 &
    child=$!
    wait "$child"
    status=$?
    child=''
    count_run "$s" "$status"
  done
  rm -f "$out"
  say "$passed passed, $failed failed"
  [ "$failed" -eq 0 ] && exit 0
  exit 1
fi

# --- one server ------------------------------------------------------------------------------
case "$server" in
  dunst | xfce | mate | gnome) ;;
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
[ "$server" = dunst ] && tools+=(dunstctl)
[ "$server" = mate ] && tools+=(gjs)
require_tools "${tools[@]}" "$exe"

session_begin "$artifacts_root" "sound-$(date +%Y%m%d-%H%M%S)-$server-$$" "latest-sound-$server" \
  sound

session_xvfb
make_panel_home

# --- sound server ----------------------------------------------------------------------------
# Logging at info level: the server writes down the properties of every stream it creates, the
# process that played it among them. Everything started from here on plays to it.
if [ -z "${exit_now:-}" ]; then
  if start_sound_server --log-level=info; then
    pass "sound-server ($sound_server)"
    export PULSE_SERVER="$sound_server"
  else
    fail sound-server "pulseaudio did not answer: $(tail -c 300 "$work/pulseaudio.log")"
    exit_now=1
  fi
fi

# --- session bus -----------------------------------------------------------------------------
# Some servers end themselves after a while without notifications (mate-notification-daemon
# does) and the bus starts one again for the next call, as in a real session.
# The service file in the session's own data directory takes precedence over the system's, which
# offer several servers for the same name: the bus starts the one under test, with the
# environment the bus has, sound server included.
notifier_cmd=("$exe")
[ "$server" = dunst ] && notifier_cmd+=(-conf "$work/dunstrc")
if [ -z "${exit_now:-}" ]; then
  mkdir -p "$panel_home/.local/share/dbus-1/services"
  printf '[D-BUS Service]\nName=org.freedesktop.Notifications\nExec=%s\n' "${notifier_cmd[*]}" \
    >"$panel_home/.local/share/dbus-1/services/org.freedesktop.Notifications.service"
  # mate-notification-daemon asks MATE's screen saver before it plays a sound, and crashes when
  # the bus cannot start one; as in a MATE session, one answers (a stand-in: never active).
  if [ "$server" = mate ]; then
    cat >"$work/screensaver.js" <<'EOF'
const {Gio, GLib} = imports.gi;
const loop = new GLib.MainLoop(null, false);
const saver = Gio.DBusExportedObject.wrapJSObject(
    '<node><interface name="org.mate.ScreenSaver"><method name="GetActive">' +
    '<arg type="b" direction="out"/></method></interface></node>', {GetActive: () => false});
Gio.bus_own_name(Gio.BusType.SESSION, 'org.mate.ScreenSaver', Gio.BusNameOwnerFlags.NONE,
    connection => saver.export(connection, '/org/mate/ScreenSaver'), null, () => loop.quit());
loop.run();
EOF
    printf '[D-BUS Service]\nName=org.mate.ScreenSaver\nExec=%s %s\n' "$(command -v gjs)" \
      "$work/screensaver.js" \
      >"$panel_home/.local/share/dbus-1/services/org.mate.ScreenSaver.service"
  fi
fi
session_bus session-bus

# Every call to the notification server and every answer on the bus, as they come.
traffic="$artifacts/notifications-traffic.txt"
if [ -z "${exit_now:-}" ]; then
  "${tagged[@]}" stdbuf -oL dbus-monitor --address "$DBUS_SESSION_BUS_ADDRESS" \
    "interface='org.freedesktop.Notifications'" "type='method_return'" "type='error'" \
    >"$traffic" 2>&1 &
  started_pids+=("$!")
fi

# --- notification server ---------------------------------------------------------------------
# Shown long enough for the picture; dunst keeps what it closes in its history.
if [ "$server" = dunst ]; then
  session_dunst <<'EOF'
[global]
    idle_threshold = 0
    show_age_threshold = -1
    sticky_history = yes
    history_length = 20
[urgency_low]
    timeout = 4
[urgency_normal]
    timeout = 4
[urgency_critical]
    timeout = 4
EOF
else
  session_notifier "$server" "${notifier_cmd[@]}"
fi

# --- tray ------------------------------------------------------------------------------------
session_trayer

if [ -z "${exit_now:-}" ]; then
  run_driver "$here/sound_driver.py" 240 --server "$server" --server-exe "$exe" \
    --pomari "$pomari" --work "$work" --artifacts "$artifacts" --tag "$tag" --pids "$work/pids" \
    --log "$artifacts/driver.log" --sound-server "$sound_server" \
    --sound-log "$work/pulseaudio.log" --traffic "$traffic"
fi

# --- end of the session ----------------------------------------------------------------------
session_end
