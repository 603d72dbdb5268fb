#!/usr/bin/env bash
# Pomari on a real panel, driven the way a person drives it: real pointer presses on the item the
# panel draws, keys in the menu the panel draws, and the effect read from outside with
# `pomari status --json`. Nothing is sent to Pomari's menu over D-Bus; whatever the panel does
# with it (or fails to do) is what is tested.
#
# usage: panel_clicks.sh --host xfce|mate|lxqt|xembed|gnome|topbar|plasma|waybar|weston
#                        <pomari executable>
#                        [<artifacts dir>]
#
# Hosts:
#   xfce    xfce4-panel with its status tray (StatusNotifierItem + DBusMenu, GTK menu)
#   mate    mate-panel with its notification area; its menu is on the right button (the left
#           one activates the item, and Pomari then draws its own menu)
#   lxqt    lxqt-panel with its status notifier plugin, under openbox (Qt menu)
#   xembed  trayer: an XEmbed tray and no StatusNotifierWatcher, so Pomari shows a plain tray
#           icon and draws its menu itself
#   gnome   gnome-shell (X11) with the AppIndicator extension; the menu is drawn by the shell
#   topbar  gnome-shell (X11) as GNOME ships it: no AppIndicator extension, Pomari's own
#           extension installed (the build tree's share/ is among the shell's data directories)
#           but off until Pomari turns it on; its indicator draws the time and Pomari's menu
#   weston  weston (Wayland) drawing into a window of the X server, with no tray of any kind:
#           Pomari opens its small window, whose Menu button opens Pomari's menu
#   plasma  plasmashell (KDE Plasma 5 or 6, X11, under kwin) with its default layout: one panel along
#           the bottom; the right button opens Plasma's copy of the menu, the left one
#           activates the item (Pomari then draws its own menu above the panel)
#   waybar  Waybar's tray on sway (Wayland), sway drawing into a window on the X server so that
#           the pointer and keys reach it; Pomari runs as a Wayland client. sway refuses to
#           run as root, so the Wayland session and Pomari run as an unprivileged user
#           (pomari-e2e, created when missing; E2E_USER names another)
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

. "$here/session.sh"

case "$host" in
  xfce) host_tools=(xfce4-panel) ;;
  mate) host_tools=(mate-panel dconf xsettingsd) ;;
  lxqt) host_tools=(lxqt-panel openbox) ;;
  xembed) host_tools=(trayer) ;;
  gnome) host_tools=(gnome-shell gsettings dconf)
    [ -d /usr/share/gnome-shell/extensions/ubuntu-appindicators@ubuntu.com ] ||
      host_tools+=(gnome-shell-extension-appindicator) ;;
  topbar) host_tools=(gnome-shell gsettings dconf)
    # Turned on at the end, beside Pomari's own.
    [ -d /usr/share/gnome-shell/extensions/ubuntu-appindicators@ubuntu.com ] ||
      host_tools+=(gnome-shell-extension-appindicator) ;;
  plasma)
    # Plasma 6 keeps the StatusNotifierWatcher in kded6, Plasma 5 in kded5.
    kded=kded5
    command -v kded6 >/dev/null 2>&1 && kded=kded6
    host_tools=(plasmashell kwin_x11 "$kded") ;;
  waybar) host_tools=(sway waybar setpriv) ;;
  weston) host_tools=(weston) ;;
  *)
    say "FAIL setup: no session for host '$host' here"
    say "0 passed, 1 failed"
    exit 2
    ;;
esac
# The hosts, and what the session needs to know of each, are rows of the table of desktops.
if ! python3 "$here/desktops.py" hosts | grep -qx -- "$host"; then
  say "FAIL setup: unknown host '$host' ($(python3 "$here/desktops.py" hosts | paste -sd ' '))"
  say "0 passed, 1 failed"
  exit 2
fi
require_executable "$pomari"
if [ -z "$artifacts_root" ]; then
  artifacts_root=$(dirname "$(dirname "$pomari")")/e2e-artifacts
fi

require_tools Xvfb dbus-daemon dbus-monitor dunst dunstctl "${host_tools[@]}" xdotool xprop import \
  convert busctl python3 timeout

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

session_begin "$artifacts_root" "clicks-$(date +%Y%m%d-%H%M%S)-$host-$$" "latest-clicks-$host" clicks

session_xvfb

# --- session bus (and, for the shells, a system bus) -----------------------------------------
make_panel_home
unset DBUS_SYSTEM_BUS_ADDRESS
as_user=()
# The Wayland session belongs to an ordinary user.
[ "$host" = waybar ] && session_user
[ -z "${exit_now:-}" ] && session_bus session-bus
if [ -z "${exit_now:-}" ] && { [ "$host" = gnome ] || [ "$host" = topbar ] || [ "$host" = plasma ]; }; then
  # The shells ask the login manager and other system services for a proxy at start and give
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
  "${tagged[@]}" ${as_user:+"${as_user[@]}"} dbus-monitor --address "$DBUS_SESSION_BUS_ADDRESS" \
    "interface='com.canonical.dbusmenu'" \
    "type='method_call',interface='org.kde.StatusNotifierItem'" \
    >"$artifacts/dbusmenu-traffic.txt" 2>&1 &
  started_pids+=("$!")
fi

# --- notification server ---------------------------------------------------------------------
# Notifications pop up at the bottom, away from the panels at the top of the screen, and go soon;
# where the table of desktops says otherwise (Plasma, whose panel is at the bottom: at the top
# left, away from the menus that open above the tray at the right), there.
origin=$(python3 "$here/desktops.py" get "$host" e2e.notifications bottom-left)
session_dunst <<EOF
[global]
    origin = $origin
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

# --- the host ---------------------------------------------------------------------------------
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

sway_config() {
  cat <<'EOF'
output * resolution 1280x800
bar {
    swaybar_command waybar
}
EOF
}
# Only the tray and a clock, as many a Waybar set-up has it; the tray searched for the item is
# left of the clock.
waybar_config() {
  cat <<'EOF'
{
    "layer": "top",
    "position": "top",
    "height": 28,
    "modules-right": ["tray", "clock"],
    "tray": {"icon-size": 22, "spacing": 8}
}
EOF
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
    topbar)
      # No extension on at start; the shell finds Pomari's in the build tree as in /usr/share.
      extension_dirs="$(dirname "$(dirname "$pomari")")/share:/usr/local/share:/usr/share"
      export E2E_SHELL_DATA_DIRS=$extension_dirs
      export E2E_SHELL_CONFIG_HOME=$panel_home/.config
      env "${panel_env[@]}" gsettings set org.gnome.shell enabled-extensions "[]" 2>/dev/null
      env "${panel_env[@]}" gsettings set org.gnome.shell welcome-dialog-last-shown-version \
        '999' 2>/dev/null
      # A login anew, for the driver: "shell.sh with" starts a shell that finds the extension,
      # "shell.sh without" one as it was before the package put it in place; either replaces
      # the running one.
      {
        printf '#!/usr/bin/env bash\n'
        printf 'dirs=/usr/local/share:/usr/share\n'
        printf '[ "$1" = with ] && dirs=%q\n' "$extension_dirs"
        printf 'exec'
        printf ' %q' "${tagged[@]}" "${panel_env[@]}" env LIBGL_ALWAYS_SOFTWARE=1 \
          XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_TYPE=x11 GNOME_SHELL_SESSION_MODE=user
        printf ' XDG_DATA_DIRS="$dirs" gnome-shell --x11 --replace --sm-disable\n'
      } >"$work/shell.sh"
      start_service panel bash "$work/shell.sh" with
      if wait_for 120 name_owned org.gnome.Shell &&
         wait_for 60 busctl --user call org.gnome.Shell /org/gnome/Shell \
           org.gnome.Shell.Extensions GetExtensionInfo s pomari@pomari.org; then
        pass "host topbar (GNOME Shell up, no tray; Pomari's extension off)"
      else
        fail host "GNOME Shell's extensions service did not answer within 180 s: $(tail -c 600 "$work/panel.log")"
        exit_now=1
      fi
      ;;
    plasma)
      # A KDE session's environment, with software drawing (no GPU on Xvfb). kded owns the
      # StatusNotifierWatcher, plasmashell's tray is the host; its default layout is used.
      plasma_env=(QT_QUICK_BACKEND=software LIBGL_ALWAYS_SOFTWARE=1 QT_XCB_GL_INTEGRATION=none
                  XDG_CURRENT_DESKTOP=KDE KDE_FULL_SESSION=true KDE_SESSION_VERSION=${kded#kded}
                  XDG_SESSION_TYPE=x11)
      start_service kwin env "${plasma_env[@]}" kwin_x11 --replace
      if ! wait_for 60 wm_running; then
        fail host "kwin did not start: $(tail -c 300 "$work/kwin.log")"
        exit_now=1
      else
        start_service kded env "${plasma_env[@]}" "$kded"
        if ! wait_for 60 name_owned org.kde.StatusNotifierWatcher; then
          fail host "kded took no StatusNotifierWatcher within 60 s: $(tail -c 400 "$work/kded.log")"
          exit_now=1
        else
          start_service panel env "${plasma_env[@]}" plasmashell --no-respawn
          if wait_for 120 host_registered; then pass "host plasma (the system tray's host registered)"
          else fail host "no StatusNotifierHost within 120 s: $(tail -c 600 "$work/panel.log")"; exit_now=1; fi
        fi
      fi
      ;;
    weston)
      # The compositor in a window of the X server, its own panel along the top; Pomari is its
      # Wayland client. Drawn without GL: there is none on Xvfb.
      mkdir -p "$panel_home/runtime" && chmod 700 "$panel_home/runtime"
      start_service panel weston --backend=x11-backend.so --width=1280 --height=800 --use-pixman \
        --socket=wayland-1 --idle-time=0
      if wait_for 60 wayland_socket_ready; then
        pass "host weston (no tray of any kind, ${wayland_socket##*/})"
      else
        fail host "weston opened no Wayland socket within 60 s: $(tail -c 600 "$work/panel.log")"
        exit_now=1
      fi
      ;;
    waybar)
      # sway in a window of the X server; Waybar is its bar.
      mkdir -p "$panel_home/.config/sway" "$panel_home/.config/waybar"
      sway_config >"$panel_home/.config/sway/config"
      waybar_config >"$panel_home/.config/waybar/config"
      chown -R "$e2e_user:" "$panel_home/.config"
      if ! start_sway panel "$panel_home/.config/sway/config"; then
        fail host "sway opened no Wayland socket within 60 s: $(tail -c 400 "$work/panel.log")"
        exit_now=1
      elif wait_for 90 host_registered; then
        pass "host waybar (Waybar's tray registered on sway, ${wayland_socket##*/})"
      else
        fail host "no StatusNotifierHost within 90 s: $(tail -c 600 "$work/panel.log")"
        exit_now=1
      fi
      ;;
  esac
fi

# --- the steps -------------------------------------------------------------------------------
if [ -z "${exit_now:-}" ]; then
  driver_args=(--host "$host" --pomari "$pomari" --work "$work" --artifacts "$artifacts"
               --tag "$tag" --pids "$work/pids" --log "$artifacts/driver.log")
  [ "$host" = waybar ] && driver_args+=(--user "$e2e_user" --wayland "$wayland_socket")
  [ "$host" = weston ] && driver_args+=(--wayland "$wayland_socket")
  [ "$host" = topbar ] && driver_args+=(--shell "$work/shell.sh")
  # The top bar's run logs in twice more (a shell started anew each time).
  limit=450
  [ "$host" = topbar ] && limit=780
  run_driver "$here/clicks_driver.py" "$limit" "${driver_args[@]}"
fi

# --- end of the session ----------------------------------------------------------------------
session_end
