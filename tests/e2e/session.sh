# A private desktop session for the end-to-end scripts (run_e2e.sh, panel_clicks.sh,
# sound_servers.sh, status_bars.sh): an X server, a session bus, a notification server, a sound
# server, a Wayland session of an ordinary user, and every process of the run tagged so that the
# end can prove none is left over. Sourced; it only defines functions. Until session_begin they
# need nothing but say(); after it they use the run's $work, $artifacts and $tag.

say() { printf '%s\n' "$*"; }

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

# Polls a condition command until it succeeds or the bound (in seconds) runs out.
wait_for() {
  local limit=$1; shift
  local end=$((SECONDS + limit))
  while ! "$@" >/dev/null 2>&1; do
    [ $SECONDS -ge $end ] && return 1
    sleep 0.2
  done
}

# Stops the script when a tool is missing: SKIPPED and success outside CI, a failure under it.
require_tools() {
  local tool missing=()
  for tool in "$@"; do
    command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ -n "${CI:-}" ]; then
    say "FAIL environment: missing tools: ${missing[*]}"
    say "0 passed, 1 failed"
    exit 1
  fi
  say "SKIPPED: missing tools: ${missing[*]} (install the desktop test packages listed in scripts/packages-test.txt)"
  exit 0
}

# The Pomari executable given, as an absolute path; a usage failure when there is none.
require_executable() {
  if [ -z "$1" ] || [ ! -x "$1" ]; then
    say "FAIL setup: Pomari executable not given or not executable: '$1'"
    say "0 passed, 1 failed"
    exit 2
  fi
  pomari=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
}

# session_begin <artifacts root> <run name> <latest link> <kind>: the run's directories, its tag
# and counters, the clean-up on exit and on signals.
session_begin() {
  local root=$1 name=$2 latest=$3 kind=$4
  artifacts="$root/$name"
  mkdir -p "$artifacts" || { say "FAIL setup: cannot create $artifacts"; say "0 passed, 1 failed"; exit 2; }
  ln -sfn "$(basename "$artifacts")" "$root/$latest" 2>/dev/null || true
  work=$(mktemp -d "${TMPDIR:-/tmp}/pomari-$kind.XXXXXX")
  # Every process of this run carries this tag in its environment, also the ones D-Bus activates
  # on our private buses, so that the end can prove none is left over.
  tag="pomari-$kind-$$-$RANDOM$RANDOM"
  # The prefix that starts a command with the tag. Not a function: a function started in the
  # background is a subshell, and $! would name the subshell instead of the command.
  tagged=(env "E2E_RUN_TAG=$tag")
  passed=0
  failed=0
  started_pids=()   # services of the session, in start order
  cleaned=0
  stragglers=''
  driver_failed=0
  counted=0
  driver_pid=''
  trap cleanup EXIT
  trap on_signal INT TERM HUP
}

pass() { say "PASS $1"; passed=$((passed + 1)); }
fail() { say "FAIL $1: $2"; failed=$((failed + 1)); }

# Processes still alive that carry this run's tag.
tagged_pids() {
  grep -lzx "E2E_RUN_TAG=$tag" /proc/[0-9]*/environ 2>/dev/null \
    | sed -n 's|^/proc/\([0-9]*\)/environ$|\1|p' | grep -vx "$$"
}

cleanup() {
  [ "$cleaned" = 1 ] && return
  cleaned=1
  local pid i
  # Pomari instances the driver started (it records them as it goes).
  if [ -f "$work/pids" ]; then
    while read -r pid; do stop_pid "$pid"; done <"$work/pids"
  fi
  # The panel of the moment: a driver may have stopped the first one and started another.
  [ -f "$work/panel.pid" ] && stop_pid "$(cat "$work/panel.pid")"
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

# Adds the driver's results (it writes them to its log) to the count, once.
count_driver() {
  [ "$counted" = 1 ] && return
  counted=1
  [ -f "$artifacts/driver.log" ] || return
  driver_failed=$(grep -c '^FAIL ' "$artifacts/driver.log")
  passed=$((passed + $(grep -c '^PASS ' "$artifacts/driver.log")))
  failed=$((failed + driver_failed))
}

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

# --- X server --------------------------------------------------------------------------------
# Sets DISPLAY and xvfb_pid. xvfb_screen, when set, is the screen's size and depth.
start_xvfb() {
  local n
  for n in $(seq 90 199); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    "${tagged[@]}" Xvfb ":$n" -screen 0 "${xvfb_screen:-1280x800x24}" -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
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

session_xvfb() {
  if start_xvfb; then
    pass "x-server ($DISPLAY)"
  else
    fail x-server "Xvfb did not start on any free display"
    exit_now=1
  fi
}

# The panel and the services the bus activates for it (settings daemons) keep their files in a
# home of their own; Pomari gets another one. Sets panel_home and panel_env.
make_panel_home() {
  panel_home="$work/panel-home"
  mkdir -p "$panel_home/.config" "$panel_home/.cache" "$panel_home/.local/share" "$panel_home/runtime"
  chmod 700 "$panel_home/runtime"
  panel_env=(HOME="$panel_home" XDG_CONFIG_HOME="$panel_home/.config" XDG_CACHE_HOME="$panel_home/.cache"
             XDG_DATA_HOME="$panel_home/.local/share" XDG_RUNTIME_DIR="$panel_home/runtime"
             NO_AT_BRIDGE=1 GTK_A11Y=none)
  unset SESSION_MANAGER XDG_CURRENT_DESKTOP XDG_SESSION_TYPE WAYLAND_DISPLAY
}

# --- an ordinary user, for a Wayland session -------------------------------------------------
# sway refuses to run as root, so a Wayland session belongs to an ordinary user: the panel home,
# the bus, the session and Pomari become hers (pomari-e2e, created when missing; E2E_USER names
# another). The run's directory stays root's, only passable. Sets e2e_user and as_user, the
# prefix that runs a command as her.
session_user() {
  [ -n "${exit_now:-}" ] && return
  e2e_user=${E2E_USER:-pomari-e2e}
  if ! id -u "$e2e_user" >/dev/null 2>&1; then
    if [ "$(id -u)" -eq 0 ] && useradd --system --create-home --user-group "$e2e_user" 2>"$work/useradd.log"; then
      say "NOTICE: created the user $e2e_user for the Wayland session"
    else
      fail setup "no user $e2e_user for the Wayland session: $(tail -c 300 "$work/useradd.log" 2>/dev/null)"
      exit_now=1
      return
    fi
  fi
  chmod 711 "$work"
  chown -R "$e2e_user:" "$panel_home"
  as_user=(setpriv --reuid="$(id -u "$e2e_user")" --regid="$(id -g "$e2e_user")" --init-groups)
}

# start_service <name> <command...>: one service of the session, in the panel home, as $as_user when
# set, logging to <name>.log. Sets last_pid.
start_service() {
  local name=$1; shift
  "${tagged[@]}" "${panel_env[@]}" ${as_user:+"${as_user[@]}"} "$@" >"$work/$name.log" 2>&1 </dev/null &
  started_pids+=("$!")
  last_pid=$!
}

wayland_socket_ready() {
  local s
  for s in "$panel_home/runtime"/wayland-[0-9]; do
    [ -S "$s" ] && wayland_socket=$s && return 0
  done
  return 1
}

# start_sway <name> <config>: sway drawing into one window of the X server (software rendering),
# so that pictures, pointer and keys of the X server are those of the Wayland session. Succeeds
# once its Wayland socket is there; sets wayland_socket.
start_sway() {
  start_service "$1" env WLR_BACKENDS=x11 WLR_RENDERER=pixman WLR_X11_OUTPUTS=1 \
    WLR_NO_HARDWARE_CURSORS=1 XDG_SESSION_TYPE=wayland sway --config "$2"
  wait_for 60 wayland_socket_ready
}

# openbox, the window manager of the X sessions that need one; a step of the run.
session_openbox() {
  [ -n "${exit_now:-}" ] && return
  start_service openbox openbox --sm-disable
  # A window manager says it runs by the property it sets on the root window.
  if wait_for 20 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'; then
    pass "window manager (openbox)"
  else
    fail openbox "no window manager within 20 s: $(tail -c 300 "$work/openbox.log")"
    exit_now=1
  fi
}

# session_sway <config text>: sway of the session's user with that configuration, in the panel
# home; a step of the run. Then swaymsg_ speaks to it.
session_sway() {
  [ -n "${exit_now:-}" ] && return
  mkdir -p "$panel_home/.config/sway"
  printf '%s\n' "$1" >"$panel_home/.config/sway/config"
  chown -R "$e2e_user:" "$panel_home/.config" 2>/dev/null
  if start_sway panel "$panel_home/.config/sway/config"; then
    pass "sway (${wayland_socket##*/})"
  else
    fail sway "no Wayland socket within 60 s: $(tail -c 400 "$work/panel.log")"
    exit_now=1
  fi
}

sway_ipc() {
  local s
  for s in "$panel_home/runtime"/sway-ipc.*.sock; do [ -S "$s" ] && { printf '%s' "$s"; return; }; done
}
swaymsg_() { "${as_user[@]}" env SWAYSOCK="$(sway_ipc)" swaymsg "$@"; }

# A copy of the programs below the run's directory, which the session's user may read: the
# command, the tray program and its modules, the bundle. Sets app (its bin/pomari is the command).
user_programs() {
  [ -n "${exit_now:-}" ] && return
  app="$work/app"
  local built
  built=$(dirname "$pomari")/..
  mkdir -p "$app/bin" "$app/libexec" "$app/share"
  cp "$pomari" "$app/bin/" && cp -r "$built/libexec/pomari" "$app/libexec/" &&
    cp -r "$built/share/pomari" "$app/share/" || { fail setup "cannot copy the programs"; exit_now=1; }
  chown -R "$e2e_user:" "$app" "$panel_home"
}

# --- buses -----------------------------------------------------------------------------------
# start_bus <name> <dbus-daemon arguments...>: the address goes to $work/<name>-address, the log
# to <name>.log, the pid to bus_pid and the run's list. In the foreground of its own job rather
# than forked away, so that it stays our child: even if this script is killed outright, whoever
# kills its process tree takes the bus along. $as_user, when set, is a prefix that runs it as
# another user.
start_bus() {
  local name=$1; shift
  "${tagged[@]}" "${panel_env[@]}" ${as_user:+"${as_user[@]}"} dbus-daemon --nofork --nopidfile "$@" \
    --print-address=3 3>"$work/$name-address" 2>"$work/$name.log" &
  bus_pid=$!
  started_pids+=("$bus_pid")
  local end=$((SECONDS + 20))
  while [ ! -s "$work/$name-address" ]; do
    { [ $SECONDS -ge $end ] || ! alive "$bus_pid"; } && return 1
    sleep 0.1
  done
}

# The session bus with the system's service files: the panels' settings daemons (xfconfd, dconf)
# are started on demand, as in a real session. Exports DBUS_SESSION_BUS_ADDRESS.
session_bus() {
  [ -n "${exit_now:-}" ] && return
  if start_bus "$1" --session; then
    DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$work/$1-address")
    export DBUS_SESSION_BUS_ADDRESS
    if wait_for 20 ${as_user:+"${as_user[@]}"} busctl --user status org.freedesktop.DBus; then
      pass "session-bus"
    else
      fail session-bus "bus at $DBUS_SESSION_BUS_ADDRESS does not answer"
      exit_now=1
    fi
  else
    fail session-bus "dbus-daemon did not start: $(tail -c 300 "$work/$1.log")"
    exit_now=1
  fi
}

name_owned() { ${as_user:+"${as_user[@]}"} busctl --user status "$1" >/dev/null 2>&1; }

host_registered() {
  ${as_user:+"${as_user[@]}"} busctl --user get-property org.kde.StatusNotifierWatcher \
    /StatusNotifierWatcher org.kde.StatusNotifierWatcher IsStatusNotifierHostRegistered \
    2>/dev/null | grep -q true
}

# --- notification server ---------------------------------------------------------------------
# session_notifier <name> <command...>: a notification server, ready once it owns the name, its
# output in <name>.log. Sets notifier_pid.
session_notifier() {
  [ -n "${exit_now:-}" ] && return
  local name=$1; shift
  "${tagged[@]}" "${panel_env[@]}" ${as_user:+"${as_user[@]}"} "$@" >"$work/$name.log" 2>&1 &
  notifier_pid=$!
  started_pids+=("$notifier_pid")
  if wait_for 30 name_owned org.freedesktop.Notifications; then
    pass "notification-server ($name)"
  else
    fail notification-server "$name did not take org.freedesktop.Notifications: $(tail -c 300 "$work/$name.log")"
    exit_now=1
  fi
}

# A plain X11 tray (trayer), for runs about something else: without any tray Pomari would post
# a notification of its own saying so, and trayer is the cheapest host.
session_trayer() {
  [ -n "${exit_now:-}" ] && return
  "${tagged[@]}" "${panel_env[@]}" trayer --edge top --align right --widthtype request \
    --height 26 --SetDockType true --transparent false >"$work/trayer.log" 2>&1 </dev/null &
  started_pids+=("$!")
  # Its window stays unmapped while the tray is empty.
  if wait_for 30 xdotool search --classname trayer; then
    pass "tray (trayer)"
  else
    fail tray "trayer made no window within 30 s: $(tail -c 300 "$work/trayer.log")"
    exit_now=1
  fi
}

# dunst with the configuration on standard input. No idle detection in it: Xvfb is always idle,
# which would keep notifications on screen forever.
session_dunst() {
  if [ -n "${exit_now:-}" ]; then cat >/dev/null; return; fi
  cat >"$work/dunstrc"
  [ -n "${as_user:-}" ] && chmod 644 "$work/dunstrc"
  session_notifier dunst dunst -conf "$work/dunstrc"
}

# --- sound server ----------------------------------------------------------------------------
# A PulseAudio server with only a null sink, private to the run, so that a sound stream can be
# seen to appear when something plays one; further arguments go to pulseaudio. Returns 2 when
# pulseaudio or pactl is missing. Sets sound_server (for PULSE_SERVER). Run as root (as CI does)
# it warns and works the same.
start_sound_server() {
  command -v pulseaudio >/dev/null 2>&1 && command -v pactl >/dev/null 2>&1 || return 2
  local dir="$work/sound"
  mkdir -p "$dir/home" "$dir/runtime" && chmod 700 "$dir/runtime"
  sound_server="unix:$dir/native"
  "${tagged[@]}" HOME="$dir/home" XDG_CONFIG_HOME="$dir/home/.config" XDG_RUNTIME_DIR="$dir/runtime" \
    pulseaudio --daemonize=no --exit-idle-time=-1 --use-pid-file=no --disable-shm=yes \
      --log-target=stderr -n -L module-null-sink \
      -L "module-native-protocol-unix socket=$dir/native auth-anonymous=1" "$@" \
      >"$work/pulseaudio.log" 2>&1 &
  started_pids+=("$!")
  wait_for 20 env PULSE_SERVER="$sound_server" pactl info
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

# --- the driver and the end ------------------------------------------------------------------
# run_driver <script> <default bound in s> <arguments...>: the driver in Python with a bound of
# its own below the test's time-out, so that a stuck run still ends here, through the clean-up,
# rather than being killed from outside. In the background, so that a signal to this script is
# handled at once (the handler ends the driver first).
# driver_python names another interpreter; driver_tagged=1 tags the driver and so all it starts.
run_driver() {
  local script=$1 bound=${E2E_DRIVER_TIMEOUT:-$2}; shift 2
  local prefix=()
  [ "${driver_tagged:-}" = 1 ] && prefix=("${tagged[@]}")
  import -window root "$artifacts/00-desktop.png" >/dev/null 2>&1
  ${prefix[@]+"${prefix[@]}"} timeout --signal=TERM --kill-after=20 "$bound" \
    "${driver_python:-python3}" -u "$script" "$@" 2>"$artifacts/driver.stderr.log" &
  driver_pid=$!
  wait "$driver_pid"
  local status=$?
  driver_pid=''
  count_driver
  if [ "$status" -eq 124 ]; then
    fail driver "did not finish within $bound s"
  elif [ "$status" -ne 0 ] && [ "$driver_failed" -eq 0 ]; then
    fail driver "exited with status $status: $(tail -c 600 "$artifacts/driver.stderr.log")"
  fi
  import -window root "$artifacts/99-desktop-end.png" >/dev/null 2>&1
}

# Ends the session, proves that nothing of it is left, prints the count; the script's status.
session_end() {
  cleanup
  local left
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
}
