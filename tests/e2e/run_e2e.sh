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

say() { printf '%s\n' "$*"; }

case "$panel" in
  xfce) panel_tools=(xfce4-panel) ;;
  mate) panel_tools=(mate-panel dconf xsettingsd) ;;
  *)
    say "FAIL setup: unknown panel '$panel' (xfce or mate)"
    say "0 passed, 1 failed"
    exit 2
    ;;
esac
if [ -z "$pomari" ] || [ ! -x "$pomari" ]; then
  say "FAIL setup: Pomari executable not given or not executable: '${pomari}'"
  say "0 passed, 1 failed"
  exit 2
fi
pomari=$(cd "$(dirname "$pomari")" && pwd)/$(basename "$pomari")
if [ -z "$artifacts_root" ]; then
  artifacts_root=$(dirname "$(dirname "$pomari")")/e2e-artifacts
fi

# --- tools -----------------------------------------------------------------------------------
missing=()
for tool in Xvfb dbus-daemon dunst dunstctl "${panel_tools[@]}" xdotool import convert busctl python3 \
  timeout; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ -n "${CI:-}" ]; then
    say "FAIL environment: missing tools: ${missing[*]}"
    say "0 passed, 1 failed"
    exit 1
  fi
  say "SKIPPED: missing tools: ${missing[*]} (install the desktop test packages listed in scripts/packages.txt)"
  exit 0
fi

# --- run directories -------------------------------------------------------------------------
stamp=$(date +%Y%m%d-%H%M%S)
artifacts="$artifacts_root/$stamp-$panel-$$"
mkdir -p "$artifacts" || { say "FAIL setup: cannot create $artifacts"; say "0 passed, 1 failed"; exit 2; }
ln -sfn "$(basename "$artifacts")" "$artifacts_root/latest-$panel" 2>/dev/null || true
work=$(mktemp -d "${TMPDIR:-/tmp}/pomari-e2e.XXXXXX")
# Every process of this run carries this tag in its environment, also the ones D-Bus activates
# on our private bus, so that the end can prove none is left over.
tag="pomari-e2e-$$-$RANDOM$RANDOM"

passed=0
failed=0
pass() { say "PASS $1"; passed=$((passed + 1)); }
fail() { say "FAIL $1: $2"; failed=$((failed + 1)); }

started_pids=()   # services of the session, in start order
xvfb_pid='' bus_pid='' dunst_pid='' panel_pid=''

alive() { [ -n "$1" ] && kill -0 "$1" 2>/dev/null; }

# Ends one process we started: TERM, a bounded wait, then KILL.
stop_pid() {
  local pid=$1 i
  alive "$pid" || return 0
  kill -TERM "$pid" 2>/dev/null
  for i in $(seq 50); do alive "$pid" || return 0; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null
  for i in $(seq 20); do alive "$pid" || return 0; sleep 0.1; done
}

# Processes still alive that carry this run's tag.
tagged_pids() {
  grep -lzx "E2E_RUN_TAG=$tag" /proc/[0-9]*/environ 2>/dev/null \
    | sed -n 's|^/proc/\([0-9]*\)/environ$|\1|p' | grep -vx "$$"
}

cleaned=0
stragglers=''
cleanup() {
  [ "$cleaned" = 1 ] && return
  cleaned=1
  local pid i
  # Pomari instances the driver started (it records them as it goes).
  if [ -f "$work/pids" ]; then
    while read -r pid; do stop_pid "$pid"; done <"$work/pids"
  fi
  # The panel of the moment: the driver may have stopped the first one and started another.
  [ -f "$work/panel.pid" ] && stop_pid "$(cat "$work/panel.pid")"
  for ((i = ${#started_pids[@]} - 1; i >= 0; i--)); do stop_pid "${started_pids[i]}"; done
  # Whatever the session spawned by itself (panel plugins, bus-activated services) goes with
  # the bus and the X server; give it a moment, then end the stragglers one by one and name them.
  for i in $(seq 50); do [ -z "$(tagged_pids)" ] && break; sleep 0.1; done
  for pid in $(tagged_pids); do
    stragglers+="$pid:$(tr -d '\n' <"/proc/$pid/comm" 2>/dev/null) "
    stop_pid "$pid"
  done
  [ -d "$work" ] && cp -f "$work"/*.log "$artifacts"/ 2>/dev/null
  rm -rf "$work"
}
# Adds the driver's results (it writes them to its log) to the count, once.
driver_failed=0
counted=0
count_driver() {
  [ "$counted" = 1 ] && return
  counted=1
  [ -f "$artifacts/driver.log" ] || return
  driver_failed=$(grep -c '^FAIL ' "$artifacts/driver.log")
  passed=$((passed + $(grep -c '^PASS ' "$artifacts/driver.log")))
  failed=$((failed + driver_failed))
}

driver_pid=''
on_signal() {
  trap '' INT TERM HUP
  say "FAIL interrupted: signal received"
  failed=$((failed + 1))
  # The driver ends Pomari itself when told to stop; give it the chance before the clean-up.
  if alive "$driver_pid"; then
    kill -TERM "$driver_pid" 2>/dev/null
    local i
    for i in $(seq 100); do alive "$driver_pid" || break; sleep 0.1; done
  fi
  count_driver
  cleanup
  say "$passed passed, $failed failed"
  exit 1
}
trap cleanup EXIT
trap on_signal INT TERM HUP

# The prefix that starts a command with the tag. Not a function: a function started in the
# background is a subshell, and $! would name the subshell instead of the command.
tagged=(env "E2E_RUN_TAG=$tag")

# Polls a condition command until it succeeds or the bound (in seconds) runs out.
wait_for() {
  local limit=$1; shift
  local end=$((SECONDS + limit))
  while ! "$@" >/dev/null 2>&1; do
    [ $SECONDS -ge $end ] && return 1
    sleep 0.2
  done
}

# --- X server --------------------------------------------------------------------------------
start_xvfb() {
  local n
  for n in $(seq 90 199); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    "${tagged[@]}" Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
    xvfb_pid=$!
    # Another server may have taken the number in the meantime: then this one dies, try the next.
    local end=$((SECONDS + 30))
    while [ $SECONDS -lt $end ]; do
      alive "$xvfb_pid" || break
      if [ -S "/tmp/.X11-unix/X$n" ] && DISPLAY=":$n" xdotool getdisplaygeometry >/dev/null 2>&1; then
        started_pids+=("$xvfb_pid")
        export DISPLAY=":$n"
        return 0
      fi
      sleep 0.1
    done
    stop_pid "$xvfb_pid"
  done
  return 1
}

if start_xvfb; then
  pass "x-server ($DISPLAY)"
else
  fail x-server "Xvfb did not start on any free display"
  exit_now=1
fi

# --- session bus -----------------------------------------------------------------------------
# The panel and the services the bus activates for it (its settings daemon) keep their files in
# a home of their own; Pomari gets another one.
panel_home="$work/panel-home"
mkdir -p "$panel_home/.config/xfce4/xfconf/xfce-perchannel-xml" "$panel_home/.cache" \
         "$panel_home/.local/share" "$panel_home/runtime"
chmod 700 "$panel_home/runtime"
[ "$panel" = xfce ] && cp /etc/xdg/xfce4/panel/default.xml \
   "$panel_home/.config/xfce4/xfconf/xfce-perchannel-xml/xfce4-panel.xml" 2>/dev/null
panel_env=(HOME="$panel_home" XDG_CONFIG_HOME="$panel_home/.config" XDG_CACHE_HOME="$panel_home/.cache"
           XDG_DATA_HOME="$panel_home/.local/share" XDG_RUNTIME_DIR="$panel_home/runtime"
           NO_AT_BRIDGE=1 GTK_A11Y=none)
unset SESSION_MANAGER XDG_CURRENT_DESKTOP XDG_SESSION_TYPE WAYLAND_DISPLAY

if [ -z "${exit_now:-}" ]; then
  # In the foreground of its own job rather than forked away, so that it stays our child: even
  # if this script is killed outright, whoever kills its process tree takes the bus along.
  "${tagged[@]}" "${panel_env[@]}" dbus-daemon --session --nofork --nopidfile \
    --print-address=3 3>"$work/bus-address" 2>"$work/dbus.log" &
  bus_pid=$!
  started_pids+=("$bus_pid")
  bus_address_known() { [ -s "$work/bus-address" ]; }
  if wait_for 20 bus_address_known; then
    DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$work/bus-address")
    export DBUS_SESSION_BUS_ADDRESS
    if wait_for 20 busctl --user status org.freedesktop.DBus; then
      pass "session-bus"
    else
      fail session-bus "bus at $DBUS_SESSION_BUS_ADDRESS does not answer"
      exit_now=1
    fi
  else
    fail session-bus "dbus-daemon did not start: $(tail -c 300 "$work/dbus.log")"
    exit_now=1
  fi
fi

# --- notification server ---------------------------------------------------------------------
name_owned() { busctl --user status "$1" >/dev/null 2>&1; }
if [ -z "${exit_now:-}" ]; then
  # No idle detection (Xvfb is always idle, which would keep notifications on screen forever)
  # and a short display time, so that a shown notification soon reaches the history.
  cat >"$work/dunstrc" <<'EOF'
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
  "${tagged[@]}" "${panel_env[@]}" dunst -conf "$work/dunstrc" >"$work/dunst.log" 2>&1 &
  dunst_pid=$!
  started_pids+=("$dunst_pid")
  if wait_for 30 name_owned org.freedesktop.Notifications; then
    pass "notification-server"
  else
    fail notification-server "dunst did not take org.freedesktop.Notifications: $(tail -c 300 "$work/dunst.log")"
    exit_now=1
  fi
fi

# --- sound server ----------------------------------------------------------------------------
# A PulseAudio server with only a null sink, private to this run, so that the driver can see a
# sound stream appear when Pomari plays one. Optional: without it the sound step is left out
# (a failure under CI). Run as root (as CI does) it warns and works the same.
start_sound_server() {
  command -v pulseaudio >/dev/null 2>&1 && command -v pactl >/dev/null 2>&1 || return 2
  local dir="$work/sound"
  mkdir -p "$dir/home" "$dir/runtime" && chmod 700 "$dir/runtime"
  sound_server="unix:$dir/native"
  "${tagged[@]}" HOME="$dir/home" XDG_CONFIG_HOME="$dir/home/.config" XDG_RUNTIME_DIR="$dir/runtime" \
    pulseaudio --daemonize=no --exit-idle-time=-1 --use-pid-file=no --disable-shm=yes \
      --log-target=stderr -n -L module-null-sink \
      -L "module-native-protocol-unix socket=$dir/native auth-anonymous=1" \
      >"$work/pulseaudio.log" 2>&1 &
  started_pids+=("$!")
  wait_for 20 env PULSE_SERVER="$sound_server" pactl info
}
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
host_registered() {
  busctl --user get-property org.kde.StatusNotifierWatcher /StatusNotifierWatcher \
    org.kde.StatusNotifierWatcher IsStatusNotifierHostRegistered 2>/dev/null | grep -q true
}
# One top panel holding only MATE's notification area, loaded into the panel home's settings
# (dconf, through the service the bus starts) before the panel first reads them.
mate_layout() {
  cat <<'EOF'
[general]
toplevel-id-list=['top']
object-id-list=['notification-area']
enable-sni-support=true

[toplevels/top]
expand=true
orientation='top'
size=24
screen=0
monitor=0

[objects/notification-area]
object-type='applet'
applet-iid='NotificationAreaAppletFactory::NotificationArea'
toplevel-id='top'
position=0
panel-right-stick=true
locked=true
EOF
}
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
  import -window root "$artifacts/00-desktop.png" >/dev/null 2>&1
  driver_args=(--pomari "$pomari" --work "$work" --artifacts "$artifacts" --tag "$tag"
               --pids "$work/pids" --log "$artifacts/driver.log"
               --panel "$panel" --panel-start "$work/panel-start.sh" --panel-pid "$work/panel.pid")
  [ -n "$feed_tool" ] && driver_args+=(--feed-tool "$feed_tool")
  # A bound of its own below the test's time-out, so that a stuck run still ends here, through
  # the clean-up, rather than being killed from outside. In the background, so that a signal to
  # this script is handled at once (the handler ends the driver first).
  timeout --signal=TERM --kill-after=20 "${E2E_DRIVER_TIMEOUT:-600}" \
    python3 -u "$here/e2e_driver.py" "${driver_args[@]}" 2>"$artifacts/driver.stderr.log" &
  driver_pid=$!
  wait "$driver_pid"
  driver_status=$?
  driver_pid=''
  count_driver
  if [ "$driver_status" -eq 124 ]; then
    fail driver "did not finish within ${E2E_DRIVER_TIMEOUT:-600} s"
  elif [ "$driver_status" -ne 0 ] && [ "$driver_failed" -eq 0 ]; then
    fail driver "exited with status $driver_status: $(tail -c 600 "$artifacts/driver.stderr.log")"
  fi
  import -window root "$artifacts/99-desktop-end.png" >/dev/null 2>&1
fi

# --- end of the session ----------------------------------------------------------------------
cleanup
left=$(tagged_pids | tr '\n' ' ')
if [ -n "$left" ]; then
  fail cleanup "processes left running: $left"
elif [ -n "$stragglers" ]; then
  fail cleanup "processes that outlived the session and had to be ended: $stragglers"
else
  pass "cleanup (no process of the run left)"
fi
say "artifacts: $artifacts"
say "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
