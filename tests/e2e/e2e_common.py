"""What the end-to-end drivers (e2e_driver.py, clicks_driver.py) share: the result lines, the
polling and command helpers, Pomari's private home and environment, and the order in which a run
takes its steps. Only the standard library is used."""

import os
import signal
import subprocess
import sys
import time


class StepFailed(Exception):
    """A check did not hold; the message says what was seen."""


class Fatal(Exception):
    """Nothing further can be checked."""


class BusError(Exception):
    """A D-Bus call through busctl failed or timed out."""


# --- output ---------------------------------------------------------------------------------

class Report:
    """Result lines, on the output and in a log file that the caller counts."""

    def __init__(self, path):
        self.failed = 0
        self.passed = 0
        self.path = path

    def line(self, text):
        print(text, flush=True)
        with open(self.path, "a", encoding="utf-8") as f:
            f.write(text + "\n")

    def ok(self, step, detail=""):
        self.passed += 1
        self.line(f"PASS {step}" + (f" ({detail})" if detail else ""))

    def fail(self, step, reason):
        self.failed += 1
        reason = " ".join(str(reason).split())
        self.line(f"FAIL {step}: {reason}")


def log(msg):
    print(f"[{time.strftime('%H:%M:%S')}] {msg}", file=sys.stderr, flush=True)


def poll(limit, fn, interval=0.2):
    """Calls fn until it returns something true or `limit` seconds pass; returns the last value."""
    end = time.monotonic() + limit
    while True:
        try:
            value = fn()
        except (StepFailed, BusError, subprocess.SubprocessError, OSError, ValueError):
            value = None
        if value or time.monotonic() >= end:
            return value
        time.sleep(interval)


def run(cmd, timeout=30, check=True, env=None):
    p = subprocess.run(cmd, capture_output=True, text=True, timeout=timeout, env=env)
    if check and p.returncode != 0:
        raise StepFailed(f"{' '.join(cmd[:3])}… exited {p.returncode}: {p.stderr.strip()[:300]}")
    return p


def xdo(*args, timeout=15, check=False):
    return run(["xdotool", *map(str, args)], timeout=timeout, check=check)


def geometry(win):
    """A window's box on the screen, (x, y, width, height)."""
    out = xdo("getwindowgeometry", "--shell", win, check=True).stdout
    g = dict(line.split("=", 1) for line in out.split() if "=" in line)
    return int(g["X"]), int(g["Y"]), int(g["WIDTH"]), int(g["HEIGHT"])


# --- Pomari's home ---------------------------------------------------------------------------

def make_home(work):
    """A home, configuration and runtime directory of Pomari's own below work; returns
    (home, config, runtime, defaults path)."""
    home = os.path.join(work, "home")
    config = os.path.join(home, ".config")
    runtime = os.path.join(work, "runtime")
    for d in (config, os.path.join(home, ".cache"), os.path.join(home, ".local", "share"),
              runtime):
        os.makedirs(d, exist_ok=True)
    os.chmod(runtime, 0o700)
    defaults_path = os.path.join(config, "pomari", "defaults.json")
    os.makedirs(os.path.dirname(defaults_path), exist_ok=True)
    return home, config, runtime, defaults_path


def pomari_env(home, runtime, tag, language, drop=()):
    """The environment Pomari runs in: its own home, X11 unless told otherwise, the given
    language, no desktop of the machine's, and the run's tag."""
    env = dict(os.environ)
    for k in ("LC_ALL", "LC_MESSAGES", "SESSION_MANAGER", "XDG_CURRENT_DESKTOP",
              "QT_QPA_PLATFORMTHEME", "QT_STYLE_OVERRIDE", "WAYLAND_DISPLAY", *drop):
        env.pop(k, None)
    env.update({
        "HOME": home,
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_CACHE_HOME": os.path.join(home, ".cache"),
        "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
        "XDG_RUNTIME_DIR": runtime,
        "QT_QPA_PLATFORM": "xcb",
        "ASAN_OPTIONS": "detect_leaks=0",
        "LANG": "C.UTF-8",
        "LANGUAGE": language,
        "NO_AT_BRIDGE": "1",
        "QT_ACCESSIBILITY": "0",
        "E2E_RUN_TAG": tag,
    })
    return env


# --- the order of a run ----------------------------------------------------------------------

def run_steps(report, steps, errors=(), recover=None):
    """Takes the steps in order, each judged on its own: a failed check or an unexpected error
    is reported and the run goes on (after recover, when given); a Fatal one ends the run and
    names the steps left out."""
    for name, fn in steps:
        log(f"step {name}")
        try:
            fn()
        except StepFailed as e:
            report.fail(name, e)
            if recover:
                recover()
        except (*errors, subprocess.SubprocessError, OSError, KeyError, IndexError,
                TypeError, ValueError, AttributeError) as e:
            report.fail(name, f"{type(e).__name__}: {e}")
            if recover:
                recover()
        except Fatal as e:
            report.fail(name, e)
            left = [n for n, _ in steps[steps.index((name, fn)) + 1:]]
            if left:
                report.fail("not-run", f"stopped before {', '.join(left)}")
            break


def drive(run_, stop):
    """Runs a driver's main with SIGTERM as an interruption (the harness sends it when its
    bound runs out), so that Pomari is still ended; the exit status counts the failures."""
    def interrupted(*_):
        raise KeyboardInterrupt()

    signal.signal(signal.SIGTERM, interrupted)
    try:
        run_.main()
    except KeyboardInterrupt:
        run_.report.fail("driver", "interrupted")
        stop()
    return 1 if run_.report.failed else 0
