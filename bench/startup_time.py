#!/usr/bin/env python3
"""How long tray programs take from their start until their item is registered with the panel.

usage: startup_time.py <rounds> <name>=<program> [<name>=<program> ...]

Runs on the desktop session of the environment (DISPLAY, DBUS_SESSION_BUS_ADDRESS, a panel
that owns org.kde.StatusNotifierWatcher). In each round every program is started once, in an
order rotated from round to round, and the time from its start until the bus carries its
RegisterStatusNotifierItem call is taken from dbus-monitor's own timestamps; then the program is
ended and its item left to go. Prints one line per program: median, minimum and maximum in
milliseconds, and the median as a ratio to the first program's. Reports only; it fails when an
item does not appear, never because of a figure.
"""

import queue
import signal
import statistics
import subprocess
import sys
import threading
import time

MEMBER = "RegisterStatusNotifierItem"


def pid_of(unique):
    p = subprocess.run(["busctl", "--user", "call", "org.freedesktop.DBus", "/org/freedesktop/DBus",
                        "org.freedesktop.DBus", "GetConnectionUnixProcessID", "s", unique],
                       capture_output=True, text=True, timeout=10)
    return int(p.stdout.split()[1]) if p.returncode == 0 else None


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    rounds = int(argv[1])
    programs = [a.split("=", 1) for a in argv[2:]]
    monitor = subprocess.Popen(["dbus-monitor", "--session", "--profile",
                                f"type='method_call',member='{MEMBER}'"],
                               stdout=subprocess.PIPE, text=True, bufsize=1)
    calls = queue.Queue()

    def read():
        for line in monitor.stdout:
            f = line.split("\t")
            if len(f) >= 8 and f[0] == "mc" and f[7].strip() == MEMBER:
                calls.put((float(f[1]), f[3]))

    threading.Thread(target=read, daemon=True).start()
    time.sleep(1)  # the monitor is in place before the first start
    times = {name: [] for name, _ in programs}
    try:
        for r in range(rounds):
            order = programs[r % len(programs):] + programs[:r % len(programs)]
            for name, program in order:
                while not calls.empty():
                    calls.get_nowait()
                started = time.time()
                p = subprocess.Popen([program], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
                end = time.monotonic() + 60
                took = None
                while took is None and time.monotonic() < end:
                    try:
                        at, sender = calls.get(timeout=1)
                    except queue.Empty:
                        continue
                    if pid_of(sender) == p.pid:
                        took = (at - started) * 1000
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
                if took is None:
                    print(f"startup_time: the item of {name} did not appear", file=sys.stderr)
                    return 1
                times[name].append(took)
                time.sleep(1.5)  # the panel drops the item before the next start
    finally:
        monitor.terminate()
        monitor.wait()
    base = statistics.median(times[programs[0][0]])
    for name, _ in programs:
        t = times[name]
        m = statistics.median(t)
        print(f"startup until the item is registered, {name:<12} median {m:6.1f} ms"
              f"   min {min(t):6.1f} ms   max {max(t):6.1f} ms   = {m / base:.2f}"
              f" x {programs[0][0]}   ({len(t)} runs)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
