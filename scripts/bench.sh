#!/usr/bin/env bash
# What Pomari costs while it runs all day. Builds the benchmark targets in build-bench/, then
# measures and prints a table:
#   - one tick (one firing of the one-second timer while a focus period runs): its time
#     (Google Benchmark) and its instructions under callgrind;
#   - wake-ups per second of the real program on a private desktop session (Xvfb, session bus,
#     a panel hosting tray items), idle and while a focus period runs;
#   - its memory beside a bare Qt program that shows one tray icon (bench/bare_tray), and the
#     memory of the engine over many simulated hours;
#   - side by side on xfce4-panel (draws no labels) and mate-panel (draws them): wake-ups per
#     second and CPU per minute of the item's program, of the panel with its tray, of the bus and
#     of the X server, with no item, with the bare tray program, with Pomari idle and while a
#     focus period runs (on mate-panel also with the seconds off the panel), and Pomari's bus
#     traffic meanwhile (dbus-monitor); and on each panel the time from a program's start until
#     its item is registered, Pomari beside the bare tray program (bench/startup_time.py);
#   - opening the menu as a panel does (bench/menu_opener: AboutToShow + GetLayout), many times:
#     the round-trip times, whether item ids repeat, and the growth of private dirty memory.
# Installs nothing (scripts/deps.sh does). The figures are reported, never judged: the script
# fails only when a tool is missing or the build fails.
#
# Then the reads of the statistics with ten years stored beside one week (bench/history_bench), a
# launch, a finished focus period and the statistics window with a month, ten years and a
# century of days kept (bench/store_cost), and last the answering time of `pomari status` beside busctl reading a property of the same
# object (bench/status_time.py).
#
# Environment: BENCH_IDLE_SECONDS, BENCH_RUN_SECONDS (length of the wake-up windows, 20 each),
# BENCH_COST_SECONDS (length of each window of the per-panel costs, 20), BENCH_TRAFFIC_SECONDS
# (the window of the bus traffic, 65), BENCH_MENU_OPENINGS (2000), BENCH_STARTUP_ROUNDS (starts
# of each tray program per panel, 30), BENCH_LONG_HOURS (simulated hours of the long run, 72),
# BENCH_JOBS (build jobs, nproc), BENCH_BUILD_DIR (build-bench), BENCH_KEEP (keep the logs of the
# run).
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${BENCH_BUILD_DIR:-"$root/build-bench"}
idle_seconds=${BENCH_IDLE_SECONDS:-20}
run_seconds=${BENCH_RUN_SECONDS:-20}
# The whole program's instructions while a period runs: whole minutes, since on xfce4-panel it
# works once per minute shown.
minute_seconds=${BENCH_MINUTE_SECONDS:-60}
cost_seconds=${BENCH_COST_SECONDS:-20}
traffic_seconds=${BENCH_TRAFFIC_SECONDS:-65}
menu_openings=${BENCH_MENU_OPENINGS:-2000}
startup_rounds=${BENCH_STARTUP_ROUNDS:-30}
long_hours=${BENCH_LONG_HOURS:-72}
jobs=${BENCH_JOBS:-$(nproc)}

# The process helpers of the end-to-end tests' sessions (alive, stop_pid, wait_for,
# host_registered); what this script defines below takes the place of the rest.
. tests/e2e/session.sh
say() { printf '%s\n' "$*" >&2; }

missing=()
for tool in cmake ninja valgrind callgrind_control Xvfb dbus-daemon dbus-monitor xfce4-panel busctl \
  python3 awk timeout; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
  say "missing tools: ${missing[*]} (scripts/deps.sh installs them)"
  exit 2
fi

# --- build -----------------------------------------------------------------------------------
say "building the benchmark targets in $build"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPOMARI_BENCH=ON -DPOMARI_TESTS=OFF \
  >/dev/null || exit 1
cmake --build "$build" --target pomari_bench -j "$jobs" >/dev/null || exit 1
bin="$build/bin"
# A file just written stays dirty in the page cache until it is written back, and smaps counts
# such pages of a mapped program as its private dirty memory.
sync

work=$(mktemp -d "${TMPDIR:-/tmp}/pomari-bench.XXXXXX")
# Every process of the desktop session carries this tag, also those the bus starts by itself,
# so that the end can find and stop each of them.
tag="pomari-bench-$$-$RANDOM"
started=()

# A home of its own for one Pomari: Vietnamese menus, a focus period of 240 minutes. Sets
# app_env to the environment that runs Pomari there.
pomari_home() {
  local home=$1
  mkdir -p "$home/.config/pomari" "$home/runtime"
  chmod 700 "$home/runtime"
  printf '{"PomLanguage": "vi", "focus": 240}\n' >"$home/.config/pomari/defaults.json"
  app_env=(POMARI_BENCH_TAG="$tag" HOME="$home" XDG_CONFIG_HOME="$home/.config"
           XDG_RUNTIME_DIR="$home/runtime" QT_QPA_PLATFORM=xcb)
}
tagged_pids() {
  local f pid
  for f in /proc/[0-9]*/environ; do
    pid=${f#/proc/}
    pid=${pid%/environ}
    [ "$pid" = "$$" ] && continue
    tr '\0' '\n' 2>/dev/null <"$f" | grep -qx "POMARI_BENCH_TAG=$tag" && printf '%s\n' "$pid"
  done
}
cleanup() {
  local i pid
  for ((i = ${#started[@]} - 1; i >= 0; i--)); do stop_pid "${started[i]}"; done
  for i in $(seq 30); do [ -z "$(tagged_pids)" ] && break; sleep 0.1; done
  for pid in $(tagged_pids); do stop_pid "$pid"; done
  if [ -n "${BENCH_KEEP:-}" ]; then say "logs kept in $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

declare -A fig
na() { fig[$1]="n/a${2:+ ($2)}"; }

# --- one tick: time ----------------------------------------------------------------------------
say "tick time (Google Benchmark)"
if QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work" "$bin/tick_bench" --benchmark_format=csv \
     >"$work/tick_bench.csv" 2>"$work/tick_bench.log"; then
  # name,iterations,real_time,cpu_time,time_unit,...
  while IFS=, read -r name _ real cpu unit _; do
    name=${name//\"/}
    fig["time $name"]=$(awk -v r="$real" -v c="$cpu" -v u="$unit" \
      'BEGIN { printf "%.1f us (cpu %.1f us)", r / (u == "us" ? 1 : 1000), c / (u == "us" ? 1 : 1000) }')
  done < <(grep '^"BM_' "$work/tick_bench.csv")
else
  na "time BM_Tick/en" "tick_bench failed"
fi

# --- one tick: instructions --------------------------------------------------------------------
# Prints the instructions of the one tick tick_callgrind marks, "main-thread all-threads"; the
# caller sets the platform. Other threads (D-Bus) may or may not run inside the marks, so the
# main thread's count is the steady one.
tick_instructions() {
  local out="$work/callgrind.$1.$2${4:+.$4}.$QT_QPA_PLATFORM${DISPLAY:+.${DISPLAY#:}}.out"
  if XDG_RUNTIME_DIR="$work" valgrind --tool=callgrind --instr-atstart=no --separate-threads=yes \
       --callgrind-out-file="$out" "$bin/tick_callgrind" "$@" >>"$work/callgrind.log" 2>&1; then
    awk '/^totals:/ { if (FILENAME ~ /-01$/) main = $2; all += $2 } END { print main, all }' "$out"-*
  fi
}
say "tick instructions (callgrind, no tray)"
for lang in vi en; do
  for clock in manual system; do
    read -r main _ <<<"$(QT_QPA_PLATFORM=offscreen tick_instructions "$lang" "$clock")"
    fig["ir offscreen $lang $clock"]=${main:-n/a}
  done
done

# --- desktop session ---------------------------------------------------------------------------
session_ok=1
start_xvfb() {
  local n pid
  for n in $(seq 120 220); do
    { [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; } && continue
    env POMARI_BENCH_TAG="$tag" Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
    pid=$!
    for _ in $(seq 100); do
      alive "$pid" || break
      if [ -S "/tmp/.X11-unix/X$n" ]; then
        started+=("$pid")
        export DISPLAY=":$n"
        return 0
      fi
      sleep 0.1
    done
    stop_pid "$pid"
  done
  return 1
}

# A desktop session of its own for one panel: Xvfb, a session bus and the panel, in a home of
# its own. Sets DISPLAY, DBUS_SESSION_BUS_ADDRESS, xvfb_pid, bus_pid, panel_pid; on failure
# session_ok=0 and session_why says why. mate-panel gets one top panel holding only its
# notification area (loaded into dconf before it starts).
start_session() {
  local panel=$1 bus
  session_ok=1
  panel_home="$work/panel-home-$panel"
  mkdir -p "$panel_home/.config/xfce4/xfconf/xfce-perchannel-xml" "$panel_home/runtime"
  chmod 700 "$panel_home/runtime"
  [ "$panel" = xfce ] && cp /etc/xdg/xfce4/panel/default.xml \
    "$panel_home/.config/xfce4/xfconf/xfce-perchannel-xml/xfce4-panel.xml" 2>/dev/null
  panel_env=(HOME="$panel_home" XDG_CONFIG_HOME="$panel_home/.config"
             XDG_CACHE_HOME="$panel_home/.cache" XDG_DATA_HOME="$panel_home/.local/share"
             XDG_RUNTIME_DIR="$panel_home/runtime" NO_AT_BRIDGE=1)
  unset SESSION_MANAGER XDG_CURRENT_DESKTOP XDG_SESSION_TYPE WAYLAND_DISPLAY
  if ! start_xvfb; then
    session_ok=0
    session_why="Xvfb did not start"
    return
  fi
  xvfb_pid=${started[-1]}
  if ! bus=$(env POMARI_BENCH_TAG="$tag" "${panel_env[@]}" dbus-daemon --session --fork \
               --nopidfile --print-address=1 --print-pid=1 2>"$work/dbus-$panel.log"); then
    session_ok=0
    session_why="dbus-daemon did not start"
    return
  fi
  export DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$bus")
  bus_pid=$(sed -n 2p <<<"$bus")
  started+=("$bus_pid")
  if [ "$panel" = mate ]; then
    printf '%s\n' "[general]" "toplevel-id-list=['top']" "object-id-list=['notification-area']" \
      "enable-sni-support=true" "[toplevels/top]" "expand=true" "orientation='top'" "size=24" \
      "[objects/notification-area]" "object-type='applet'" \
      "applet-iid='NotificationAreaAppletFactory::NotificationArea'" "toplevel-id='top'" \
      "position=0" "panel-right-stick=true" "locked=true" |
      env "${panel_env[@]}" dconf load /org/mate/panel/ 2>>"$work/dconf.log"
    env POMARI_BENCH_TAG="$tag" "${panel_env[@]}" mate-panel >"$work/panel-$panel.log" 2>&1 &
  else
    env POMARI_BENCH_TAG="$tag" "${panel_env[@]}" xfce4-panel --disable-wm-check \
      >"$work/panel-$panel.log" 2>&1 &
  fi
  panel_pid=$!
  started+=("$panel_pid")
  if ! wait_for 90 host_registered; then
    session_ok=0
    session_why="no tray host registered"
  fi
}
stop_session() {
  stop_pid "$panel_pid"
  stop_pid "$bus_pid"
  stop_pid "$xvfb_pid"
  local i
  # Whatever the bus started for the panel (settings daemons, applets) ends with it.
  for i in $(seq 30); do [ -z "$(tagged_pids)" ] && break; sleep 0.1; done
  for pid in $(tagged_pids); do stop_pid "$pid"; done
}

say "starting a private desktop session (Xvfb, session bus, xfce4-panel)"
start_session xfce

# Voluntary context switches of all threads of a process: each is one time a thread went to
# sleep, so in a steady state one per wake-up. Prints "all main-thread".
switches() {
  local all=0 main=0 f v
  for f in /proc/"$1"/task/*/status; do
    v=$(awk '/^voluntary_ctxt_switches/ { print $2 }' "$f" 2>/dev/null)
    [ -n "$v" ] || continue
    all=$((all + v))
    [ "$f" = "/proc/$1/task/$1/status" ] && main=$v
  done
  printf '%s %s\n' "$all" "$main"
}
# Wake-ups per second of each given process over a window: "pid all main" lines.
wakeups() {
  local seconds=$1 pid
  shift
  declare -A before
  for pid in "$@"; do before[$pid]=$(switches "$pid"); done
  sleep "$seconds"
  for pid in "$@"; do
    read -r a1 m1 <<<"$(switches "$pid")"
    read -r a0 m0 <<<"${before[$pid]}"
    awk -v p="$pid" -v a=$((a1 - a0)) -v m=$((m1 - m0)) -v s="$seconds" \
      'BEGIN { printf "%s %.2f %.2f\n", p, a / s, m / s }'
  done
}
# "rss pss private-dirty" in KiB, from smaps_rollup. Private dirty memory (heap, stacks,
# relocated data) belongs to the process alone whatever else runs; RSS counts the shared
# libraries in full, PSS shares them out among whoever maps them at the moment.
memory() {
  awk '/^Rss:/ { r = $2 } /^Pss:/ { p = $2 } /^Private_Dirty:/ { d = $2 }
       END { printf "%d %d %d\n", r, p, d }' "/proc/$1/smaps_rollup"
}
# Instructions per second of a program running under callgrind, over a window: its counters
# are zeroed, then dumped (as whole.out.<n>) at the end.
instructions_per_second() {
  callgrind_control -z "$1" >/dev/null 2>&1 || return 0
  sleep "$2"
  callgrind_control -d "$1" >/dev/null 2>&1 || return 0
  awk -v s="$2" '/^totals:/ { printf "%.0f\n", $2 / s }' "$work/whole.out.$3" 2>/dev/null
}
keep_memory() {
  local r p u
  read -r r p u <<<"$(memory "$2")"
  fig["$1 rss"]=$r
  fig["$1 pss"]=$p
  fig["$1 dirty"]=$u
}

if [ "$session_ok" = 1 ]; then
  say "tick instructions (callgrind, with a tray item on the panel)"
  for lang in vi en; do
    read -r main all <<<"$(POMARI_BENCH_TAG="$tag" QT_QPA_PLATFORM=xcb tick_instructions "$lang" system)"
    fig["ir tray $lang"]=${main:-n/a}
    fig["ir tray $lang all"]=${all:-n/a}
  done
  say "instructions of a change of the minutes shown, the panel's readings of the icon included"
  for lang in vi en; do
    read -r main _ <<<"$(POMARI_BENCH_TAG="$tag" QT_QPA_PLATFORM=xcb tick_instructions "$lang" manual 100 minute)"
    fig["ir minute $lang"]=${main:-n/a}
  done

  # Pomari with a home of its own: Vietnamese menus, a focus period of 240 minutes.
  pomari_home "$work/pomari-home"
  env "${app_env[@]}" "$bin/pomari" >"$work/pomari.log" 2>&1 &
  pomari=$!
  started+=("$pomari")
  env "${app_env[@]}" "$bin/bare_tray" >"$work/bare_tray.log" 2>&1 &
  bare=$!
  started+=("$bare")
  if python3 bench/tray_menu.py wait "$pomari" 60 && python3 bench/tray_menu.py wait "$bare" 60; then
    say "both items are on the panel; settling"
    sleep 5
    say "idle wake-ups over ${idle_seconds} s"
    while read -r pid all main; do
      [ "$pid" = "$pomari" ] && fig["wake pomari idle"]="$all ($main)"
      [ "$pid" = "$bare" ] && fig["wake bare idle"]="$all ($main)"
    done < <(wakeups "$idle_seconds" "$pomari" "$bare")
    keep_memory "mem pomari idle" "$pomari"
    keep_memory "mem bare" "$bare"

    say "starting a focus period from the menu"
    if python3 bench/tray_menu.py click "$pomari" "Bắt đầu tập trung" && sleep 3 &&
       python3 bench/tray_menu.py tooltip "$pomari" | grep -q '[0-9]'; then
      fig["countdown"]=$(python3 bench/tray_menu.py tooltip "$pomari" | head -1)
      say "running wake-ups over ${run_seconds} s"
      while read -r pid all main; do
        fig["wake pomari running"]="$all ($main)"
      done < <(wakeups "$run_seconds" "$pomari")
      keep_memory "mem pomari running" "$pomari"
    else
      na "wake pomari running" "the focus period did not start"
    fi
    stop_pid "$pomari"
    stop_pid "$bare"

    # The whole program under callgrind: every instruction of every thread over a window,
    # whatever caused it (the timer, the panel reading the item, the bus).
    say "instructions per second of the whole program (callgrind)"
    pomari_home "$work/pomari-home-callgrind"
    # The tray program itself: under valgrind the command's hand-over would leave callgrind behind.
  env "${app_env[@]}" valgrind --tool=callgrind --callgrind-out-file="$work/whole.out" \
      "$build/libexec/pomari/pomari-tray" >"$work/pomari-callgrind.log" 2>&1 &
    whole=$!
    started+=("$whole")
    if python3 bench/tray_menu.py wait "$whole" 180; then
      sleep 5
      fig["ips idle"]=$(instructions_per_second "$whole" "$idle_seconds" 1)
      if python3 bench/tray_menu.py click "$whole" "Bắt đầu tập trung" && sleep 5 &&
         python3 bench/tray_menu.py tooltip "$whole" | grep -q '[0-9]'; then
        fig["ips running"]=$(instructions_per_second "$whole" "$minute_seconds" 2)
      fi
    fi
    stop_pid "$whole"
  else
    session_why="the tray items did not appear"
    session_ok=0
  fi
fi
if [ "$session_ok" = 0 ]; then
  say "desktop session unusable: $session_why"
  for k in "wake pomari idle" "wake bare idle" "wake pomari running"; do na "$k" "$session_why"; done
fi

# --- what an item costs the desktop, per panel ---------------------------------------------------
# "tid voluntary-switches cpu-ns" of every thread of the given processes. A voluntary switch is a
# thread going back to sleep, so one per wake-up; schedstat's first field is the CPU time.
threads_of() {
  local pid t v ns
  for pid in "$@"; do
    for t in /proc/"$pid"/task/*; do
      v=$(awk '/^voluntary_ctxt_switches/ { print $2 }' "$t/status" 2>/dev/null)
      ns=$(cut -d' ' -f1 "$t/schedstat" 2>/dev/null)
      [ -n "$v" ] && printf '%s %s %s\n' "${t##*/}" "$v" "${ns:-0}"
    done
  done
}
# "switches cpu-ns" grown between two samples of threads_of: a thread that started meanwhile
# counts in full, one that ended is left out (never counted backwards).
growth() {
  awk 'NR == FNR { sw[$1] = $2; ns[$1] = $3; next }
       { dsw += $2 - sw[$1]; dns += $3 - ns[$1] } END { printf "%d %d\n", dsw, dns }' "$1" "$2"
}
watcher_pid() {
  busctl --user call org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus \
    GetConnectionUnixProcessID s org.kde.StatusNotifierWatcher 2>/dev/null | awk '{ print $2 }'
}
# One window of cost_seconds: wake-ups per second and CPU milliseconds per minute of the item's
# program (none for "-"), of the panel with the process holding its tray, of the bus and of the
# X server. Stored as fig["cost <key> <who> wake|cpu"].
cost_window() {
  local key=$1 app=$2 who
  local -A procs=([app]="$app" [panel]="$panel_pid $(watcher_pid)" [bus]="$bus_pid" [x]="$xvfb_pid")
  [ "$app" = - ] && procs[app]=""
  for who in app panel bus x; do
    # shellcheck disable=SC2086
    threads_of $(tr ' ' '\n' <<<"${procs[$who]}" | sort -u) >"$work/threads-$who-before"
  done
  sleep "$cost_seconds"
  for who in app panel bus x; do
    local sw ns
    # shellcheck disable=SC2086
    threads_of $(tr ' ' '\n' <<<"${procs[$who]}" | sort -u) >"$work/threads-$who-after"
    read -r sw ns <<<"$(growth "$work/threads-$who-before" "$work/threads-$who-after")"
    fig["cost $key $who wake"]=$(awk -v d="$sw" -v s="$cost_seconds" 'BEGIN { printf "%.2f", d / s }')
    fig["cost $key $who cpu"]=$(awk -v d="$ns" -v s="$cost_seconds" 'BEGIN { printf "%.1f", d / 1e6 / s * 60 }')
  done
}
# Messages between the item and the rest of the bus over a window longer than a minute (so that
# a minute shown changes within it): signals it sends and calls it receives, per member. Stored as
# fig["traffic <panel>"].
traffic() {
  local panel=$1 unique=$2 out="$work/monitor-$1.log"
  timeout "$traffic_seconds" dbus-monitor --session --profile "sender='$unique'" \
    "destination='$unique'" >"$out" 2>/dev/null
  fig["traffic $panel"]=$(awk -v u="$unique" -v s="$traffic_seconds" '
    $1 == "sig" && $4 == u { sig[$NF]++ }
    # Some panels call the item by the name it registered under (mate-panel does).
    $1 == "mc" && ($5 == u || $5 ~ /^org\.kde\.StatusNotifierItem-/) { call[$NF]++ }
    END {
      out = sprintf("over %d s: ", s)
      for (m in sig) out = out sprintf("%d %s signals (%.2f/s), ", sig[m], m, sig[m] / s)
      for (m in call) out = out sprintf("%d %s calls to it (%.2f/s), ", call[m], m, call[m] / s)
      if (out ~ /: $/) out = out "nothing, "
      print substr(out, 1, length(out) - 2)
    }' "$out")
}
# Starts a tray program (bare or pomari) with a home of its own on the panel's session; item_pid
# is its process. Succeeds once its item is on the panel and has settled.
start_item() {
  local name=$1 program=$2 panel=$3
  pomari_home "$work/$name-home-$panel"
  env "${app_env[@]}" "$program" >"$work/$name-$panel.log" 2>&1 &
  item_pid=$!
  started+=("$item_pid")
  python3 bench/tray_menu.py wait "$item_pid" 60 && sleep 5
}
panel_costs() {
  local panel=$1 pomari
  if [ "$panel" = mate ]; then
    say "$panel: tick instructions with the label drawn (callgrind)"
    local lang main all
    for lang in vi en; do
      read -r main all <<<"$(POMARI_BENCH_TAG="$tag" QT_QPA_PLATFORM=xcb tick_instructions "$lang" system)"
      fig["ir label $lang"]=${main:-n/a}
      fig["ir label $lang all"]=${all:-n/a}
    done
  fi
  say "$panel: start until the item is registered, $startup_rounds rounds"
  pomari_home "$work/startup-home-$panel"
  if ! env "${app_env[@]}" python3 bench/startup_time.py "$startup_rounds" bare="$bin/bare_tray" \
         pomari="$bin/pomari" >"$work/startup-$panel.out" 2>>"$work/startup.log"; then
    echo "startup on $panel: n/a ($(tail -n 1 "$work/startup.log"))" >"$work/startup-$panel.out"
  fi
  say "$panel: no item, ${cost_seconds} s"
  sleep 3
  cost_window "$panel none" -
  say "$panel: the bare tray program, ${cost_seconds} s"
  start_item bare "$bin/bare_tray" "$panel" && cost_window "$panel bare" "$item_pid"
  stop_pid "$item_pid"
  sleep 2
  say "$panel: Pomari idle, ${cost_seconds} s"
  if start_item pomari "$bin/pomari" "$panel"; then
    pomari=$item_pid
    cost_window "$panel idle" "$pomari"
    local unique _path menu
    read -r unique _path menu <<<"$(python3 bench/tray_menu.py where "$pomari")"
    if [ "$panel" = xfce ] && [ -n "$menu" ]; then
      say "$panel: opening the menu ${menu_openings} times"
      "$bin/menu_opener" "$unique" "$menu" 50 >/dev/null 2>>"$work/menu_opener.log"
      local d0 d1
      d0=$(awk '/^Private_Dirty:/ { print $2 }' "/proc/$pomari/smaps_rollup")
      fig["menu"]=$("$bin/menu_opener" "$unique" "$menu" "$menu_openings" 2>>"$work/menu_opener.log")
      d1=$(awk '/^Private_Dirty:/ { print $2 }' "/proc/$pomari/smaps_rollup")
      fig["menu growth"]=$((d1 - d0))
    fi
    if python3 bench/tray_menu.py click "$pomari" "Bắt đầu tập trung" && sleep 3; then
      say "$panel: Pomari while a focus period runs, ${cost_seconds} s, then its bus traffic"
      cost_window "$panel running" "$pomari"
      traffic "$panel" "$unique"
      if [ "$panel" = mate ]; then
        # The seconds left out of the label: it changes once a minute.
        say "$panel: the same with the seconds off the panel, ${cost_seconds} s, then its bus traffic"
        busctl --user set-property org.pomari.Pomari /org/pomari/Pomari org.pomari.Pomari \
          SecondsInPanel b false && sleep 3 &&
          cost_window "$panel minutes" "$pomari" && traffic "$panel minutes" "$unique"
      fi
    fi
  fi
  stop_pid "$item_pid"
}

[ "$session_ok" = 1 ] && panel_costs xfce
stop_session
if command -v mate-panel >/dev/null && command -v dconf >/dev/null; then
  say "starting a private desktop session (Xvfb, session bus, mate-panel)"
  start_session mate
  if [ "$session_ok" = 1 ]; then panel_costs mate; else say "mate-panel session: $session_why"; fi
  stop_session
else
  say "mate-panel or dconf missing: no figures on a panel that draws labels"
fi

# --- long accelerated run ----------------------------------------------------------------------
say "long run: ${long_hours} simulated hours"
if QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work" "$bin/long_run" "$long_hours" \
     >"$work/long_run.out" 2>"$work/long_run.log"; then
  summary=$(grep '^summary' "$work/long_run.out")
  for kv in $summary; do
    case $kv in *=*) fig["long ${kv%%=*}"]=${kv#*=} ;; esac
  done
else
  na "long rss_end_kib" "long_run failed"
fi

# --- pomari status ------------------------------------------------------------------------------
# Start to exit of the command against a running Pomari on a private bus of its own.
say "pomari status answering time"
if ! python3 bench/status_time.py "$bin/pomari" 100 >"$work/status_time.out" 2>"$work/status_time.log"; then
  printf 'pomari status: n/a (%s)\n' "$(tail -n 1 "$work/status_time.log")" >"$work/status_time.out"
fi

# --- history: a week beside ten years ------------------------------------------------------------
# Each reading of the store for the menu's "today" row and the statistics window, with ten years
# of days stored, as a ratio to the same reading with one week stored: near 1 where the cost
# follows the days shown. "fresh": the file was written a moment ago and is read again.
say "history reads (Google Benchmark)"
history_out="$work/history.out"
if QT_QPA_PLATFORM=offscreen "$bin/history_bench" --benchmark_format=csv \
     >"$work/history.csv" 2>"$work/history.log"; then
  awk -F, '/^"BM_/ { gsub(/"/, "", $1); n = split($1, p, "/"); base = p[1]; for (i = 2; i < n; ++i) base = base "/" p[i];
                     t[base, p[n]] = $3; if (!(base in seen)) { seen[base] = 1; order[++k] = base } }
           END { for (i = 1; i <= k; ++i) { b = order[i];
                   printf "%-62s %.1f us / %.1f us = %.2f\n", "history " b ", 10 years / 1 week",
                          t[b, 3653] / 1000, t[b, 7] / 1000, t[b, 3653] / t[b, 7] } }' \
    "$work/history.csv" >"$history_out"
else
  echo "history reads: n/a (history_bench failed)" >"$history_out"
fi

# --- store: a month, ten years and a century of history ----------------------------------------
# A launch (again: the store as the last run left it; first: without the platform's language
# hint, which it then writes), a finished focus period and the statistics window (unchanged: in
# the running Pomari; changed: after another program wrote the store), each as a ratio to the
# same with 30 days kept, with the store's reads and parses per run; then the private dirty
# memory of a process with the statistics window open.
say "store costs with a month, ten years and a century of history (Google Benchmark)"
store_out="$work/store.out"
if QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work" "$bin/store_cost" --benchmark_format=csv \
     >"$work/store.csv" 2>"$work/store.log"; then
  awk -F, 'NR == 1 { for (i = 1; i <= NF; ++i) { h = $i; gsub(/"/, "", h); col[h] = i }; next }
           /^"BM_/ { gsub(/"/, "", $1); n = split($1, p, "/"); base = p[1]; for (i = 2; i < n; ++i) base = base "/" p[i];
                     t[base, p[n]] = $(col["real_time"]); r[base, p[n]] = $(col["reads"]); q[base, p[n]] = $(col["parses"]);
                     if (!(base in seen)) { seen[base] = 1; order[++k] = base } }
           END { for (i = 1; i <= k; ++i) { b = order[i];
                   printf "store %-26s 30 days %.2f ms; 10 years %.2f ms = %.2f; 100 years %.2f ms = %.2f; reads/parses %.1f/%.1f\n",
                          b, t[b, 30], t[b, 3653], t[b, 3653] / t[b, 30], t[b, 36525], t[b, 36525] / t[b, 30],
                          r[b, 36525], q[b, 36525] } }' \
    "$work/store.csv" >"$store_out"
  m30=$(QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work" "$bin/store_cost" --window-memory 30 2>>"$work/store.log")
  m10=$(QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work" "$bin/store_cost" --window-memory 3653 2>>"$work/store.log")
  m100=$(QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work" "$bin/store_cost" --window-memory 36525 2>>"$work/store.log")
  awk -v a="$m30" -v b="$m10" -v c="$m100" 'BEGIN {
        if (a > 0) printf "store statistics window, private dirty: 30 days %d KiB; 10 years %d KiB = %.2f; 100 years %d KiB = %.2f\n", a, b, b / a, c, c / a
        else print "store statistics window, private dirty: n/a" }' >>"$store_out"
else
  echo "store costs: n/a (store_cost failed)" >"$store_out"
fi

# --- table -------------------------------------------------------------------------------------
v() { printf '%s' "${fig[$1]:-n/a}"; }
ratio() {
  awk -v a="${fig[$1]:-}" -v b="${fig[$2]:-}" \
    'BEGIN { if (a + 0 > 0 && b + 0 > 0) printf "%.2f", a / b; else printf "n/a" }'
}
row() { printf '%-62s %s\n' "$1" "$2"; }
echo
echo "Cost of running all day — $(nproc) cores, $(uname -r), Qt $(qtpaths6 --qt-version 2>/dev/null || echo 6)"
row "measure" "figure"
row "tick time, focus running, vi / en" "$(v 'time BM_Tick/vi') / $(v 'time BM_Tick/en')"
row "  of which the benchmark's hand-moved clock" "$(v 'time BM_ClockStep')"
row "tick instructions, no tray, hand clock, vi / en" \
  "$(v 'ir offscreen vi manual') / $(v 'ir offscreen en manual')"
row "tick instructions, no tray, wall clock, vi / en" \
  "$(v 'ir offscreen vi system') / $(v 'ir offscreen en system')"
row "tick instructions, tray on a panel, wall clock, vi / en" \
  "$(v 'ir tray vi') / $(v 'ir tray en') (all threads: $(v 'ir tray vi all') / $(v 'ir tray en all'))"
row "tick instructions, label on mate-panel, wall clock, vi / en" \
  "$(v 'ir label vi') / $(v 'ir label en') (all threads: $(v 'ir label vi all') / $(v 'ir label en all'))"
row "  per second with the label, ratio to the tick without a tray, vi / en" \
  "$(ratio 'ir label vi' 'ir offscreen vi system') / $(ratio 'ir label en' 'ir offscreen en system')"
row "instructions per minute shown on xfce4-panel (icon drawn, read twice), vi / en" \
  "$(v 'ir minute vi') / $(v 'ir minute en')"
row "  ratio to the tick without a tray, vi / en" \
  "$(ratio 'ir minute vi' 'ir offscreen vi manual') / $(ratio 'ir minute en' 'ir offscreen en manual')"
row "instructions/s, whole program, idle / focus running" "$(v 'ips idle') / $(v 'ips running')"
row "wake-ups/s idle, all threads (main thread)" "$(v 'wake pomari idle')"
row "wake-ups/s focus running, all threads (main thread)" "$(v 'wake pomari running')"
row "wake-ups/s bare tray program, all threads (main thread)" "$(v 'wake bare idle')"
row "memory idle, RSS / PSS / private dirty KiB" \
  "$(v 'mem pomari idle rss') / $(v 'mem pomari idle pss') / $(v 'mem pomari idle dirty')"
row "memory focus running, RSS / PSS / private dirty KiB" \
  "$(v 'mem pomari running rss') / $(v 'mem pomari running pss') / $(v 'mem pomari running dirty')"
row "memory bare tray program, RSS / PSS / private dirty KiB" \
  "$(v 'mem bare rss') / $(v 'mem bare pss') / $(v 'mem bare dirty')"
row "memory ratio to the bare tray (running), RSS / private dirty" \
  "$(ratio 'mem pomari running rss' 'mem bare rss') / $(ratio 'mem pomari running dirty' 'mem bare dirty')"
row "long run: simulated hours, focus periods" "$(v 'long hours'), $(v 'long focus_periods')"
row "long run RSS KiB: start / after 1 h / end / peak" \
  "$(v 'long rss_start_kib') / $(v 'long rss_1h_kib') / $(v 'long rss_end_kib') / $(v 'long rss_peak_kib')"

# What an item costs the desktop, as Markdown tables (one per panel).
cell() {
  local w=${fig["cost $1 $2 wake"]:-} c=${fig["cost $1 $2 cpu"]:-}
  [ -n "$w" ] && printf '%s / %s' "$w" "$c" || printf 'n/a'
}
# The item's program plus the growth of the panel, bus and X server over the same panel without
# any item: all that the item makes the desktop do.
caused() {
  awk -v a="${fig["cost $1 app $2"]:-}" -v p="${fig["cost $1 panel $2"]:-}" \
      -v b="${fig["cost $1 bus $2"]:-}" -v x="${fig["cost $1 x $2"]:-}" \
      -v p0="${fig["cost $3 none panel $2"]:-}" -v b0="${fig["cost $3 none bus $2"]:-}" \
      -v x0="${fig["cost $3 none x $2"]:-}" \
      'BEGIN { if (p == "" || p0 == "") printf "n/a"; else printf "%.2f", a + p + b + x - p0 - b0 - x0 }'
}
for panel in xfce mate; do
  [ -n "${fig["cost $panel none panel wake"]:-}" ] || continue
  echo
  echo "On $panel (wake-ups per second / CPU ms per minute, over ${cost_seconds} s):"
  echo "| | the item's program | panel with its tray | bus | X server | item and what it causes (wake-ups/s, CPU ms/min) |"
  echo "|---|---|---|---|---|---|"
  for key in none bare idle running minutes; do
    case $key in
      none) name="no item" ;;
      bare) name="bare tray program" ;;
      idle) name="Pomari idle" ;;
      running) name="Pomari, focus period running" ;;
      minutes) name="Pomari, focus period running, seconds off the panel" ;;
    esac
    [ -n "${fig["cost $panel $key panel wake"]:-}" ] || continue
    app=$(cell "$panel $key" app)
    [ "$key" = none ] && app="–"
    printf '| %s | %s | %s | %s | %s | %s, %s |\n' "$name" "$app" "$(cell "$panel $key" panel)" \
      "$(cell "$panel $key" bus)" "$(cell "$panel $key" x)" \
      "$(caused "$panel $key" wake "$panel")" "$(caused "$panel $key" cpu "$panel")"
  done
  echo "Bus traffic of Pomari while a focus period runs: ${fig["traffic $panel"]:-n/a}"
  [ -n "${fig["traffic $panel minutes"]:-}" ] &&
    echo "The same with the seconds off the panel: ${fig["traffic $panel minutes"]}"
done
echo
echo "Menu openings (AboutToShow + GetLayout): ${fig["menu"]:-n/a}"
echo "Private dirty memory growth over those openings: ${fig["menu growth"]:-n/a} KiB"
row "steady RSS ratio to the bare tray program, idle / running" \
  "$(ratio 'mem pomari idle rss' 'mem bare rss') / $(ratio 'mem pomari running rss' 'mem bare rss')"
for panel in xfce mate; do
  [ -f "$work/startup-$panel.out" ] && sed "s/^/$panel: /" "$work/startup-$panel.out"
done
cat "$history_out"
cat "$store_out"
cat "$work/status_time.out"
exit 0
