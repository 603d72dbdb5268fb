"""What the end-to-end drivers (e2e_driver.py, clicks_driver.py, sound_driver.py,
bars_driver.py) share: the result lines, the polling and command helpers, pictures of the screen
and their OCR, Pomari's private home and environment, the notification and sound servers'
records, and the order in which a run takes its steps. Only the standard library is used."""

import json
import os
import re
import shutil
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


class PomariCommands:
    """The command line of the Pomari a run started: its copy in self.exe, run in self.env."""

    def cli(self, *args):
        p = run([self.exe, *args], timeout=30, check=False, env=self.env)
        return p.returncode, p.stdout, p.stderr

    def status(self):
        code, out, err = self.cli("status", "--json")
        if code != 0:
            raise StepFailed(f"'pomari status --json' exit {code}: {err.strip()[:200]}")
        return json.loads(out)

    def command(self, *args):
        code, _, err = self.cli(*args)
        if code != 0:
            raise StepFailed(f"'pomari {' '.join(args)}' exit {code}: {err.strip()[:200]}")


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


# --- the screen ------------------------------------------------------------------------------

# The size of the X server's screen (session.sh starts Xvfb so).
SCREEN = (1280, 800)


def screenshot(path):
    run(["import", "-window", "root", path], timeout=60)
    return path


def crop(src, box, dst, margin=0):
    x, y, w, h = box
    x0, y0 = max(0, x - margin), max(0, y - margin)
    x1, y1 = min(SCREEN[0], x + w + margin), min(SCREEN[1], y + h + margin)
    run(["convert", src, "-crop", f"{x1 - x0}x{y1 - y0}+{x0}+{y0}", "+repage", dst], timeout=60)
    return dst


def negate_if_dark(path):
    """convert's arguments that turn a dark picture light: tesseract reads dark text on a light
    ground."""
    mean = run(["convert", path, "-colorspace", "gray", "-format", "%[fx:mean]", "info:"],
               check=False).stdout.strip()
    return ["-negate"] if mean and float(mean) < 0.5 else []


def ocr(path, psm=6):
    """The text in a picture (a menu, a bar), one row per line; None without tesseract. psm is
    tesseract's page layout: 6 a block of rows, 7 a single row."""
    if not shutil.which("tesseract"):
        return None
    big = path[:-4] + "-ocr.png"
    # Larger and dark on light: tesseract reads small menu fonts badly otherwise.
    run(["convert", path, "-colorspace", "gray", *negate_if_dark(path), "-resize", "300%", big],
        timeout=60)
    p = run(["tesseract", big, "-", "--psm", str(psm)], timeout=60, check=False)
    os.unlink(big)
    return [" ".join(line.split()) for line in p.stdout.splitlines() if line.strip()]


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


def copy_app(pomari, root):
    """A copy of the executables and the bundle below root, so that a rebuild during the run
    does not pull them away; returns the copied `pomari`. The build may be in the middle of
    writing them: waits for them."""
    built = os.path.dirname(pomari)
    sources = {
        os.path.join("bin", "pomari"): pomari,
        os.path.join("libexec", "pomari", "pomari-tray"):
            os.path.normpath(os.path.join(built, "..", "libexec", "pomari", "pomari-tray")),
        os.path.join("libexec", "pomari", "pomari-command"):
            os.path.normpath(os.path.join(built, "..", "libexec", "pomari", "pomari-command")),
        # The network stack, loaded at the first update check.
        os.path.join("libexec", "pomari", "pomari-network.so"):
            os.path.normpath(os.path.join(built, "..", "libexec", "pomari", "pomari-network.so")),
        # The display's idle-time clients, loaded once the item is offered.
        os.path.join("libexec", "pomari", "pomari-idle.so"):
            os.path.normpath(os.path.join(built, "..", "libexec", "pomari", "pomari-idle.so")),
    }
    bundle = os.path.normpath(os.path.join(built, "..", "share", "pomari"))
    ready = poll(60, lambda: all(os.access(p, os.X_OK) for p in sources.values())
                 and os.path.isfile(os.path.join(bundle, "Info.json")), interval=1)
    if not ready:
        raise Fatal(f"the build is incomplete: {sorted(sources.values())} or {bundle}")
    for rel, source in sources.items():
        target = os.path.join(root, rel)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy2(source, target)
    shutil.copytree(bundle, os.path.join(root, "share", "pomari"))
    return os.path.join(root, "bin", "pomari")


def user_ids(name):
    with open("/etc/passwd", encoding="utf-8") as f:
        for line in f:
            fields = line.split(":")
            if fields[0] == name:
                return int(fields[2]), int(fields[3])
    raise Fatal(f"no user {name}")


def tagged_pids(tag):
    """The processes that carry the run's tag in their environment."""
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                if f"E2E_RUN_TAG={tag}".encode() in f.read().split(b"\0"):
                    pids.append(int(entry))
        except OSError:
            continue
    return pids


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


def sanitizer_report(path):
    """The first line of a sanitizer report in a log, or None. Such reports do not always end
    the process; they must not pass unseen."""
    bad = re.compile(r"runtime error:|ERROR: (Address|Leak|Undefined)Sanitizer|"
                     r"SUMMARY: \w+Sanitizer")
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            if bad.search(line):
                return line.strip()[:300]
    return None


# --- what the servers of the session record --------------------------------------------------

def dunst_history():
    """The notifications dunst has closed, newest first, as plain dictionaries."""
    p = run(["dunstctl", "history"], check=False)
    if p.returncode != 0 or not p.stdout.strip():
        return []
    data = json.loads(p.stdout)["data"]
    out = []
    for group in data:
        for n in group:
            out.append({k: v.get("data") for k, v in n.items()})
    return out


class SoundEvents:
    """What the run's sound server reports (`pactl subscribe`), written to a file from now on.
    Every sound played makes one sink input, streamed from a file or played from the sample
    cache; an upload to the cache makes none."""

    NEW_STREAM = re.compile(r"Event 'new' on sink-input #(\d+)")

    def __init__(self, server, path):
        self.path = path
        self.env = dict(os.environ, PULSE_SERVER=server)
        self.out = open(path, "w", encoding="utf-8")
        self.process = subprocess.Popen(["pactl", "subscribe"], stdout=self.out,
                                        stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                        env=self.env)

    def text(self):
        with open(self.path, encoding="utf-8") as f:
            return f.read()

    def listening(self, limit=10):
        """Whether pactl listens: it announces nothing, so a client of our own shows it."""
        def seen():
            run(["pactl", "info"], env=self.env)
            return "on client" in self.text()

        return poll(limit, seen, interval=0.5)

    def new_streams(self):
        """The indices of the sink inputs created since listening began, in order."""
        return [int(n) for n in self.NEW_STREAM.findall(self.text())]


# --- the order of a run ----------------------------------------------------------------------

def run_steps(report, steps, errors=(), recover=None):
    """Takes the steps in order, each judged on its own: a failed check or an unexpected error
    is reported and the run goes on (after recover, when given); a Fatal one ends the run and
    names the steps left out. E2E_STEPS (names, comma-separated) takes only those, for a look
    at one behaviour by hand."""
    only = [n for n in os.environ.get("E2E_STEPS", "").split(",") if n]
    if only:
        steps = [(n, fn) for n, fn in steps if n in only]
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


def end_process(p, grace=10):
    """Asks a process to end (SIGTERM) and kills it when it has not within grace seconds."""
    if p.poll() is not None:
        return
    try:
        p.send_signal(signal.SIGTERM)
    except ProcessLookupError:
        return
    try:
        p.wait(grace)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait(5)
