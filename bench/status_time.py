#!/usr/bin/env python3
"""How long `pomari status` takes to answer, start to exit, against a running Pomari.

usage: status_time.py <pomari executable> [runs]

Starts a private session bus and a Pomari on it (no display needed: offscreen), in a home of its
own, then runs `pomari status` (and `--json`) the given number of times while Pomari is idle and
while a focus period runs, and `pomari --version` (no bus) as the cost of starting the program at
all. Prints one line per case: median, 90th percentile and maximum wall-clock time, and the median
CPU time (user + system), in milliseconds. Reports only; it fails when something cannot be started, never because of a figure.
"""

import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

# The private bus's configuration, shared with the C++ tests.
BUS_CONFIG = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support",
                          "private-bus.conf")


def main():
    if len(sys.argv) < 2:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    pomari = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 100
    work = tempfile.mkdtemp(prefix="pomari-status-bench.")
    procs = []
    try:
        config = os.path.join(work, "bus.conf")
        with open(BUS_CONFIG, encoding="utf-8") as template, \
                open(config, "w", encoding="utf-8") as f:
            f.write(template.read().replace("@DIR@", work))
        bus = subprocess.Popen(["dbus-daemon", f"--config-file={config}", "--nofork",
                                "--print-address=1"], stdout=subprocess.PIPE, text=True)
        procs.append(bus)
        address = bus.stdout.readline().strip()
        home = os.path.join(work, "home")
        runtime = os.path.join(work, "runtime")
        os.makedirs(os.path.join(home, ".config", "pomari"))
        os.makedirs(runtime, mode=0o700)
        with open(os.path.join(home, ".config", "pomari", "defaults.json"), "w") as f:
            f.write('{"PomLanguage": "vi", "focus": 240}\n')
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env.update(DBUS_SESSION_BUS_ADDRESS=address, HOME=home,
                   XDG_CONFIG_HOME=os.path.join(home, ".config"), XDG_RUNTIME_DIR=runtime,
                   QT_QPA_PLATFORM="offscreen", ASAN_OPTIONS="detect_leaks=0")

        def timed(command):
            """Wall-clock and CPU (user + system) milliseconds of one run."""
            before = resource.getrusage(resource.RUSAGE_CHILDREN)
            started = time.perf_counter()
            p = subprocess.run(command, env=env, capture_output=True)
            wall = (time.perf_counter() - started) * 1000
            after = resource.getrusage(resource.RUSAGE_CHILDREN)
            cpu = (after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime) * 1000
            if p.returncode != 0:
                raise RuntimeError(f"{' '.join(command[1:])} exited {p.returncode}: {p.stderr!r}")
            return wall, cpu

        app = subprocess.Popen([pomari], env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
        procs.append(app)
        end = time.monotonic() + 60
        while subprocess.run([pomari, "status"], env=env, capture_output=True).returncode != 0:
            if time.monotonic() > end or app.poll() is not None:
                raise RuntimeError("Pomari did not appear on the bus")
            time.sleep(0.1)

        def measure(label, command, yardstick=None):
            timed(command)  # warm the file cache
            runs_ = [timed(command) for _ in range(runs)]
            wall = sorted(w for w, _ in runs_)
            cpu = statistics.median(c for _, c in runs_)
            p90 = wall[int(len(wall) * 0.9) - 1]
            median = statistics.median(wall)
            ratio = f"   = {median / yardstick:.2f} x busctl" if yardstick else ""
            print(f"{label:<40} median {median:6.1f} ms   p90 {p90:6.1f} ms"
                  f"   max {wall[-1]:6.1f} ms   cpu {cpu:5.1f} ms{ratio}   ({runs} runs)")
            return median

        # The yardsticks: any start of the program without the bus, and systemd's bus tool
        # reading one property of the same object.
        measure("pomari --version (no bus)", [pomari, "--version"])
        busctl = ["busctl", "--user", "get-property", "org.pomari.Pomari", "/org/pomari/Pomari",
                  "org.pomari.Pomari", "Phase"]
        base = measure("busctl --user get-property Phase", busctl)
        measure("pomari status, idle", [pomari, "status"], base)
        subprocess.run([pomari, "start"], env=env, check=True)
        base = measure("busctl --user get-property Phase, running", busctl)
        measure("pomari status, focus running", [pomari, "status"], base)
        measure("pomari status --json, focus running", [pomari, "status", "--json"], base)
        return 0
    except (RuntimeError, OSError, subprocess.SubprocessError) as e:
        print(f"status_time: {e}", file=sys.stderr)
        return 1
    finally:
        for p in reversed(procs):
            p.terminate()
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
