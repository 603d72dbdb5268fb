#!/usr/bin/env bash
# The statistics window and the break screen read by assistive technology and driven from the
# keyboard: a private session bus with the AT-SPI bus and registry (at-spi-bus-launcher), openbox
# on Xvfb, Pomari with its accessibility bridge on; reading_driver.py reads the tree back with the
# AT-SPI client library and presses real keys (XTEST).
#
# usage: reading.sh <pomari executable> [<artifacts dir>]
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
launcher=/usr/libexec/at-spi-bus-launcher
require_tools Xvfb dbus-daemon openbox xdotool xprop busctl timeout "$launcher"
# The client library's bindings belong to the system's Python, not to one a user put first.
python=/usr/bin/python3
[ -x "$python" ] || python=$(command -v python3)
if ! "$python" -c 'import gi; gi.require_version("Atspi", "2.0")' 2>/dev/null; then
  if [ -n "${CI:-}" ]; then
    say "FAIL environment: no AT-SPI bindings for $python (python3-gi, gir1.2-atspi-2.0)"
    say "0 passed, 1 failed"
    exit 1
  fi
  say "SKIPPED: no AT-SPI bindings for $python (python3-gi, gir1.2-atspi-2.0)"
  exit 0
fi

session_begin "$artifacts_root" "reading-$(date +%Y%m%d-%H%M%S)-$$" latest-reading reading
session_xvfb
make_panel_home
session_bus session-bus

if [ -z "${exit_now:-}" ]; then
  start_service at-spi "$launcher" --launch-immediately
  if wait_for 20 busctl --user status org.a11y.Bus; then
    pass "accessibility bus"
  else
    fail at-spi "at-spi-bus-launcher did not take org.a11y.Bus: $(tail -c 300 "$work/at-spi.log")"
    exit_now=1
  fi
fi
session_openbox

if [ -z "${exit_now:-}" ]; then
  # The driver's environment is the session's, its home the run's own.
  export HOME="$panel_home" XDG_CONFIG_HOME="$panel_home/.config" \
    XDG_CACHE_HOME="$panel_home/.cache" XDG_DATA_HOME="$panel_home/.local/share" \
    XDG_RUNTIME_DIR="$panel_home/runtime" LANG=C.UTF-8 LANGUAGE=en
  # Tagged, as what it starts is: the end proves no Pomari of the run is left.
  driver_python=$python driver_tagged=1 run_driver "$here/reading_driver.py" 180 "$pomari" \
    "$artifacts"
fi
session_end
