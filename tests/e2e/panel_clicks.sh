#!/usr/bin/env bash
# Pomari on a real panel, driven the way a person drives it: real pointer presses on the item the
# panel draws, keys in the menu the panel draws, and the effect read from outside with
# `pomari status --json`. Nothing is sent to Pomari's menu over D-Bus; whatever the panel does
# with it (or fails to do) is what is tested.
#
# usage: panel_clicks.sh --host xfce|mate|lxqt|xembed|gnome <pomari executable> [<artifacts dir>]
#
# Hosts:
#   xfce    xfce4-panel with its status tray (StatusNotifierItem + DBusMenu, GTK menu)
#   mate    mate-panel with its notification area; its menu is on the right button (the left
#           one activates the item, and Pomari then draws its own menu)
#   lxqt    lxqt-panel with its status notifier plugin, under openbox (Qt menu)
#   xembed  trayer: an XEmbed tray and no StatusNotifierWatcher, so Pomari shows a plain tray
#           icon and draws its menu itself
#   gnome   gnome-shell (X11) with the AppIndicator extension; the menu is drawn by the shell
#
# Prints "PASS <step>" / "FAIL <step>: <reason>" lines and ends with "N passed, N failed".
# Exits non-zero when anything failed. Without the desktop tools it prints "SKIPPED: <reason>"
# and exits 0, unless CI is set, where a missing tool is a failure.
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
host=xfce
if [ "${1:-}" = "--host" ]; then
  host=${2:-}
  shift 2
fi
pomari=${1:-}
artifacts_root=${2:-}

say() { printf '%s\n' "$*"; }

case "$host" in
  xfce) host_tools=(xfce4-panel) ;;
  mate) host_tools=(mate-panel dconf xsettingsd) ;;
  lxqt) host_tools=(lxqt-panel openbox) ;;
  xembed) host_tools=(trayer) ;;
  gnome) host_tools=(gnome-shell gsettings dconf)
    [ -d /usr/share/gnome-shell/extensions/ubuntu-appindicators@ubuntu.com ] ||
      host_tools+=(gnome-shell-extension-appindicator) ;;
  *)
    say "FAIL setup: unknown host '$host' (xfce, mate, lxqt, xembed or gnome)"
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
for tool in Xvfb dbus-daemon dbus-monitor dunst dunstctl "${host_tools[@]}" xdotool xprop import \
  convert busctl python3 timeout; do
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

# Reading the menus' pictures back needs tesseract; without it the rows drawn go unchecked and
# only the effects of choosing them are (a failure under CI).
if ! command -v tesseract >/dev/null 2>&1; then
  if [ -n "${CI:-}" ]; then
    say "FAIL environment: missing tools: tesseract"
    say "0 passed, 1 failed"
    exit 1
  fi
  say "NOTICE: no tesseract; what the menus draw is not read back, only what choosing rows does"
fi

# --- run directories -------------------------------------------------------------------------
stamp=$(date +%Y%m%d-%H%M%S)
artifacts="$artifacts_root/clicks-$stamp-$host-$$"
mkdir -p "$artifacts" || { say "FAIL setup: cannot create $artifacts"; say "0 passed, 1 failed"; exit 2; }
ln -sfn "$(basename "$artifacts")" "$artifacts_root/latest-clicks-$host" 2>/dev/null || true
work=$(mktemp -d "${TMPDIR:-/tmp}/pomari-clicks.XXXXXX")
# Every process of this run carries this tag in its environment, also the ones D-Bus activates
# on our private buses, so that the end can prove none is left over.
tag="pomari-clicks-$$-$RANDOM$RANDOM"

passed=0
failed=0
pass() { say "PASS $1"; passed=$((passed + 1)); }
fail() { say "FAIL $1: $2"; failed=$((failed + 1)); }

started_pids=()   # services of the session, in start order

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
  if [ -f "$work/pids" ]; then
    while read -r pid; do stop_pid "$pid"; done <"$work/pids"
  fi
  for ((i = ${#started_pids[@]} - 1; i >= 0; i--)); do stop_pid "${started_pids[i]}"; done
  # Whatever the session spawned by itself (panel plugins, bus-activated services) goes with
  # the buses and the X server; give it a moment, then end the stragglers one by one and name
  # them.
  for i in $(seq 50); do [ -z "$(tagged_pids)" ] && break; sleep 0.1; done
  for pid in $(tagged_pids); do
    stragglers+="$pid:$(tr -d '\n' <"/proc/$pid/comm" 2>/dev/null) "
    stop_pid "$pid"
  done
  [ -d "$work" ] && cp -f "$work"/*.log "$artifacts"/ 2>/dev/null
  rm -rf "$work"
}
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
  local n pid
  for n in $(seq 90 199); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    "${tagged[@]}" Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
    pid=$!
    # Another server may have taken the number in the meantime: then this one dies, try the next.
    local end=$((SECONDS + 30))
    while [ $SECONDS -lt $end ]; do
      alive "$pid" || break
      if [ -S "/tmp/.X11-unix/X$n" ] && DISPLAY=":$n" xdotool getdisplaygeometry >/dev/null 2>&1; then
        started_pids+=("$pid")
        export DISPLAY=":$n"
        return 0
      fi
      sleep 0.1
    done
    stop_pid "$pid"
  done
  return 1
}

if start_xvfb; then
  pass "x-server ($DISPLAY)"
else
  fail x-server "Xvfb did not start on any free display"
  exit_now=1
fi

# --- session bus (and, for the shell, a system bus) ------------------------------------------
# The panel and the services the bus activates for it keep their files in a home of their own;
# Pomari gets another one.
panel_home="$work/panel-home"
mkdir -p "$panel_home/.config" "$panel_home/.cache" "$panel_home/.local/share" "$panel_home/runtime"
chmod 700 "$panel_home/runtime"
panel_env=(HOME="$panel_home" XDG_CONFIG_HOME="$panel_home/.config" XDG_CACHE_HOME="$panel_home/.cache"
           XDG_DATA_HOME="$panel_home/.local/share" XDG_RUNTIME_DIR="$panel_home/runtime"
           NO_AT_BRIDGE=1 GTK_A11Y=none)
unset SESSION_MANAGER XDG_CURRENT_DESKTOP XDG_SESSION_TYPE WAYLAND_DISPLAY DBUS_SYSTEM_BUS_ADDRESS

# Starts a dbus-daemon with the given arguments and prints its address; its pid joins the run's.
bus_pid=''
start_bus() {
  local name=$1; shift
  "${tagged[@]}" "${panel_env[@]}" dbus-daemon --nofork --nopidfile "$@" \
    --print-address=3 3>"$work/$name-address" 2>"$work/$name.log" &
  bus_pid=$!
  started_pids+=("$bus_pid")
  local end=$((SECONDS + 20))
  while [ ! -s "$work/$name-address" ]; do
    { [ $SECONDS -ge $end ] || ! alive "$bus_pid"; } && return 1
    sleep 0.1
  done
}

if [ -z "${exit_now:-}" ]; then
  # The session bus with the system's service files: the panels' settings daemons (xfconfd,
  # dconf) are started on demand, as in a real session.
  if start_bus session-bus --session; then
    DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$work/session-bus-address")
    export DBUS_SESSION_BUS_ADDRESS
    if wait_for 20 busctl --user status org.freedesktop.DBus; then
      pass "session-bus"
    else
      fail session-bus "bus at $DBUS_SESSION_BUS_ADDRESS does not answer"
      exit_now=1
    fi
  else
    fail session-bus "dbus-daemon did not start: $(tail -c 300 "$work/session-bus.log")"
    exit_now=1
  fi
fi
if [ -z "${exit_now:-}" ] && [ "$host" = gnome ]; then
  # The shell asks the login manager and other system services for a proxy at start and gives
  # up when there is no system bus at all. An empty one of our own answers "no such name" at
  # once; the machine's own system bus is never touched.
  mkdir -p "$work/system-bus"
  sed -e "s|@DIR@|$work/system-bus|" -e 's|<type>session</type>|<type>system</type>|' \
    "$here/../support/private-bus.conf" >"$work/system-bus.conf"
  if start_bus system-bus --config-file="$work/system-bus.conf"; then
    DBUS_SYSTEM_BUS_ADDRESS=$(head -n 1 "$work/system-bus-address")
    export DBUS_SYSTEM_BUS_ADDRESS
    pass "system-bus (private)"
  else
    fail system-bus "dbus-daemon did not start: $(tail -c 300 "$work/system-bus.log")"
    exit_now=1
  fi
fi

# What the panel asks of Pomari's item and menu, for the report: every DBusMenu call and signal,
# and the item's own methods (Activate, ContextMenu: what a press turned into).
if [ -z "${exit_now:-}" ]; then
  "${tagged[@]}" dbus-monitor --address "$DBUS_SESSION_BUS_ADDRESS" \
    "interface='com.canonical.dbusmenu'" \
    "type='method_call',interface='org.kde.StatusNotifierItem'" \
    >"$artifacts/dbusmenu-traffic.txt" 2>&1 &
  started_pids+=("$!")
fi

# --- notification server ---------------------------------------------------------------------
name_owned() { busctl --user status "$1" >/dev/null 2>&1; }
if [ -z "${exit_now:-}" ]; then
  # Notifications pop up at the bottom, away from the panels at the top of the screen, and go
  # soon; no idle detection (Xvfb is always idle, which keeps them on screen forever).
  cat >"$work/dunstrc" <<'EOF'
[global]
    origin = bottom-left
    offset = 10x10
    idle_threshold = 0
    show_age_threshold = -1
    history_length = 50
[urgency_low]
    timeout = 3
[urgency_normal]
    timeout = 3
[urgency_critical]
    timeout = 3
EOF
  "${tagged[@]}" "${panel_env[@]}" dunst -conf "$work/dunstrc" >"$work/dunst.log" 2>&1 &
  started_pids+=("$!")
  if wait_for 30 name_owned org.freedesktop.Notifications; then
    pass "notification-server"
  else
    fail notification-server "dunst did not take org.freedesktop.Notifications: $(tail -c 300 "$work/dunst.log")"
    exit_now=1
  fi
fi

# --- the host ---------------------------------------------------------------------------------
host_registered() {
  busctl --user get-property org.kde.StatusNotifierWatcher /StatusNotifierWatcher \
    org.kde.StatusNotifierWatcher IsStatusNotifierHostRegistered 2>/dev/null | grep -q true
}
wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
tray_selection_owned() {
  python3 - <<'EOF'
import ctypes, ctypes.util, os, sys
x = ctypes.CDLL(ctypes.util.find_library("X11"))
x.XOpenDisplay.restype = ctypes.c_void_p
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
d = x.XOpenDisplay(None)
if not d:
    sys.exit(1)
atom = x.XInternAtom(d, b"_NET_SYSTEM_TRAY_S0", 0)
sys.exit(0 if x.XGetSelectionOwner(d, atom) else 1)
EOF
}

# Only the tray on each panel: whatever else a panel shows (a clock) changes by itself and would
# blur the pictures that find the item.
xfce_config() {
  cat <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="icon-size" type="uint" value="16"/>
      <property name="size" type="uint" value="26"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
        <value type="int" value="6"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="separator">
      <property name="expand" type="bool" value="true"/>
      <property name="style" type="uint" value="0"/>
    </property>
    <property name="plugin-6" type="string" value="systray">
      <property name="square-icons" type="bool" value="true"/>
    </property>
  </property>
</channel>
EOF
}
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
lxqt_config() {
  cat <<'EOF'
[General]
__userfile__=true
iconTheme=

[panel1]
plugins=spacer, statusnotifier
position=Top
panelSize=28
iconSize=22
desktop=0
hidable=false

[spacer]
type=spacer
expandable=true

[statusnotifier]
type=statusnotifier
alignment=Right
EOF
}

start_service() {   # name, command...: starts one part of the session, logging to name.log
  local name=$1; shift
  "${tagged[@]}" "${panel_env[@]}" "$@" >"$work/$name.log" 2>&1 </dev/null &
  started_pids+=("$!")
  last_pid=$!
}

if [ -z "${exit_now:-}" ]; then
  case "$host" in
    xfce)
      mkdir -p "$panel_home/.config/xfce4/xfconf/xfce-perchannel-xml"
      xfce_config >"$panel_home/.config/xfce4/xfconf/xfce-perchannel-xml/xfce4-panel.xml"
      start_service panel xfce4-panel --disable-wm-check
      if wait_for 90 host_registered; then pass "host xfce (status notifier host registered)"
      else fail host "no StatusNotifierHost within 90 s: $(tail -c 400 "$work/panel.log")"; exit_now=1; fi
      ;;
    mate)
      # MATE's settings daemon would publish "buttons have icons"; xsettingsd stands in for it.
      printf 'Gtk/ButtonImages 1\n' >"$work/xsettingsd.conf"
      start_service xsettingsd xsettingsd -c "$work/xsettingsd.conf"
      if ! mate_layout | env "${panel_env[@]}" dconf load /org/mate/panel/ 2>"$work/dconf.log"; then
        fail host "the panel layout did not load into dconf: $(tail -c 300 "$work/dconf.log")"
        exit_now=1
      else
        start_service panel mate-panel
        if wait_for 90 host_registered; then pass "host mate (status notifier host registered)"
        else fail host "no StatusNotifierHost within 90 s: $(tail -c 400 "$work/panel.log")"; exit_now=1; fi
      fi
      ;;
    lxqt)
      start_service openbox openbox --sm-disable
      if ! wait_for 30 wm_running; then
        fail host "openbox did not start: $(tail -c 300 "$work/openbox.log")"
        exit_now=1
      else
        mkdir -p "$panel_home/.config/lxqt"
        lxqt_config >"$panel_home/.config/lxqt/panel.conf"
        start_service panel lxqt-panel
        if wait_for 90 host_registered; then pass "host lxqt (status notifier host registered)"
        else fail host "no StatusNotifierHost within 90 s: $(tail -c 400 "$work/panel.log")"; exit_now=1; fi
      fi
      ;;
    xembed)
      start_service panel trayer --edge top --align right --widthtype request --height 26 \
        --SetDockType true --SetPartialStrut true --transparent false --tint 0x303030
      if wait_for 30 tray_selection_owned; then pass "host xembed (trayer owns the tray selection)"
      else fail host "trayer took no tray selection within 30 s: $(tail -c 400 "$work/panel.log")"; exit_now=1; fi
      ;;
    gnome)
      # The extension is switched on in the shell's own settings before it starts.
      if ! env "${panel_env[@]}" gsettings set org.gnome.shell enabled-extensions \
           "['ubuntu-appindicators@ubuntu.com']" 2>"$work/gsettings.log"; then
        fail host "gsettings could not enable the extension: $(tail -c 300 "$work/gsettings.log")"
        exit_now=1
      else
        # No welcome tour nor overview at start: the top bar alone, as after a login.
        env "${panel_env[@]}" gsettings set org.gnome.shell welcome-dialog-last-shown-version \
          '999' 2>/dev/null
        start_service panel env LIBGL_ALWAYS_SOFTWARE=1 XDG_CURRENT_DESKTOP=GNOME \
          XDG_SESSION_TYPE=x11 GNOME_SHELL_SESSION_MODE=user \
          gnome-shell --x11 --replace --sm-disable
        if wait_for 120 host_registered; then pass "host gnome (the extension's host registered)"
        else fail host "no StatusNotifierHost within 120 s: $(tail -c 600 "$work/panel.log")"; exit_now=1; fi
      fi
      ;;
  esac
fi

# --- the steps -------------------------------------------------------------------------------
if [ -z "${exit_now:-}" ]; then
  import -window root "$artifacts/00-desktop.png" >/dev/null 2>&1
  driver_args=(--host "$host" --pomari "$pomari" --work "$work" --artifacts "$artifacts"
               --tag "$tag" --pids "$work/pids" --log "$artifacts/driver.log")
  timeout --signal=TERM --kill-after=20 "${E2E_DRIVER_TIMEOUT:-450}" \
    python3 -u "$here/clicks_driver.py" "${driver_args[@]}" 2>"$artifacts/driver.stderr.log" &
  driver_pid=$!
  wait "$driver_pid"
  driver_status=$?
  driver_pid=''
  count_driver
  if [ "$driver_status" -eq 124 ]; then
    fail driver "did not finish within ${E2E_DRIVER_TIMEOUT:-450} s"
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
