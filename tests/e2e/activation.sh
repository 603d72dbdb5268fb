#!/usr/bin/env bash
# A window Pomari opens comes to the front on Wayland when, and only when, the desktop gave leave
# for it (xdg-activation). sway (in a window of the X server) starts the commands, as a key
# binding or a launcher would with `exec`, and hands each an activation token; sway's own tree
# says which window has the focus. sway is told to give the focus to windows that ask with a
# valid token (focus_on_window_activation focus).
#
# usage: activation.sh <pomari executable> [<artifacts dir>]
#
# Prints "PASS <step>" / "FAIL <step>: <reason>" lines and ends with "N passed, N failed". Without
# the tools it prints "SKIPPED: <reason>" (a failure under CI); a sway that gives the programs it
# starts no token (before 1.8) is skipped everywhere.
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
pomari=${1:-}
artifacts_root=${2:-}
. "$here/session.sh"

require_executable "$pomari"
[ -n "$artifacts_root" ] || artifacts_root=$(dirname "$(dirname "$pomari")")/e2e-artifacts
require_tools Xvfb dbus-daemon sway swaymsg jq gjs setpriv busctl timeout

session_begin "$artifacts_root" "activation-$(date +%Y%m%d-%H%M%S)-$$" latest-activation activation
session_xvfb
make_panel_home
as_user=()
session_user
session_bus session-bus

user_programs
session_sway 'output * resolution 1280x800
focus_on_window_activation focus
focus_follows_mouse no'
# The app id, else the title, of the window that has the focus.
focused() { swaymsg_ -t get_tree | jq -r '.. | objects | select(.focused? == true) | .app_id // .name'; }
is_focused() { [ "$(focused)" = "$1" ]; }
# What sway starts runs with the session's environment and Pomari's own home, through a script:
# sway's command parser would split the bus address at its comma.
with_env="$panel_home/with-env"
cat >"$with_env" <<EOF
#!/bin/sh
export HOME='$panel_home' XDG_CONFIG_HOME='$panel_home/.config' XDG_RUNTIME_DIR='$panel_home/runtime'
export DBUS_SESSION_BUS_ADDRESS='$DBUS_SESSION_BUS_ADDRESS' WAYLAND_DISPLAY='${wayland_socket:-}'
export QT_QPA_PLATFORM=wayland E2E_RUN_TAG='$tag' LANGUAGE=en LANG=C.UTF-8 QT_ACCESSIBILITY=0
export ASAN_OPTIONS=detect_leaks=0
exec "\$@"
EOF
chmod 755 "$with_env"

if [ -z "${exit_now:-}" ]; then
  # sway 1.8 and later put a token in the environment of what `exec` starts.
  swaymsg_ exec "env > $panel_home/exec-env" >/dev/null
  wait_for 10 test -s "$panel_home/exec-env"
  if ! grep -q '^XDG_ACTIVATION_TOKEN=.' "$panel_home/exec-env"; then
    session_end >/dev/null 2>&1
    say "SKIPPED: sway $(sway --version | sed 's/.* //') gives the programs it starts no activation token (1.8 and later do)"
    exit 0
  fi
  pass "sway's exec hands out activation tokens"

  swaymsg_ exec "$with_env $app/bin/pomari > $panel_home/pomari.log 2>&1" >/dev/null
  if wait_for 30 name_owned org.pomari.Pomari; then pass "start (Pomari on the bus)"
  else fail start "Pomari took no bus name within 30 s: $(tail -c 400 "$panel_home/pomari.log")"; exit_now=1; fi
fi

if [ -z "${exit_now:-}" ]; then
  swaymsg_ exec "$with_env $app/bin/pomari stats" >/dev/null
  if wait_for 20 is_focused org.pomari.Pomari; then pass "open (the statistics window has the focus)"
  else fail open "the statistics window did not get the focus: '$(focused)' has it"; fi

  # Another program's window takes the focus, as a person would move on to something else.
  swaymsg_ exec "$with_env gjs -c 'imports.gi.versions.Gtk = \"3.0\"; const Gtk = imports.gi.Gtk;
    Gtk.init(null); const w = new Gtk.Window({title: \"other\"}); w.show_all(); Gtk.main();'" >/dev/null
  if wait_for 20 is_focused gjs; then pass "another window has the focus"
  else fail other "the other window did not get the focus: '$(focused)' has it"; exit_now=1; fi
fi

if [ -z "${exit_now:-}" ]; then
  # Without a token the desktop keeps the focus where the person put it.
  # (A script again: sway would end its command at the semicolon.)
  printf '#!/bin/sh\nenv -u XDG_ACTIVATION_TOKEN -u DESKTOP_STARTUP_ID "$@" >%s 2>&1\necho $? >%s\n' \
    "$panel_home/no-token.out" "$panel_home/no-token.status" >"$panel_home/no-token"
  chmod 755 "$panel_home/no-token"
  swaymsg_ exec "$panel_home/no-token $with_env $app/bin/pomari stats" >/dev/null
  wait_for 20 test -s "$panel_home/no-token.status"
  if [ "$(cat "$panel_home/no-token.status" 2>/dev/null)" != 0 ]; then
    fail no-token "pomari stats failed: $(cat "$panel_home/no-token.out")"
  elif wait_for 3 is_focused org.pomari.Pomari; then
    fail no-token "the statistics window took the focus without the desktop's leave"
  else
    pass "no token: the focus stays on the other window"
  fi
  swaymsg_ '[app_id="gjs"] focus' >/dev/null
  # With the token sway gave the command, the running Pomari brings its window forward.
  swaymsg_ exec "$with_env $app/bin/pomari stats" >/dev/null
  if wait_for 20 is_focused org.pomari.Pomari; then
    pass "token: the statistics window comes to the front"
  else
    fail token "the statistics window did not get the focus: '$(focused)' has it"
  fi
  "${as_user[@]}" env DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS" "$app/bin/pomari" quit \
    >/dev/null 2>&1
  swaymsg_ '[app_id="gjs"] kill' >/dev/null
fi
session_end
