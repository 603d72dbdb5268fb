#!/usr/bin/env python3
"""Drives a running Pomari from outside, the way a desktop panel does.

The session (X server, session bus, notification server, panel) is already up; run_e2e.sh starts
it and ends it. This script prepares Pomari's home, bundle and update feed, launches Pomari and
checks what it shows through the StatusNotifierItem and DBusMenu interfaces, the notification
server's history, the defaults file and its windows. Only the standard library is used; D-Bus is
spoken through busctl, windows are found and driven with xdotool, screenshots come from
ImageMagick.

Each check prints "PASS <step>" or "FAIL <step>: <reason>".
"""

import argparse
import datetime
import difflib
import http.server
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import threading
import time
import unicodedata

from e2e_common import (end_process, BusError, Fatal, Report, SoundEvents, StepFailed, drive, dunst_history,
                        geometry, log, make_home, negate_if_dark, pomari_env, poll, run, run_steps,
                        sanitizer_report, xdo)

WATCHER = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
ITEM_IFACE = "org.kde.StatusNotifierItem"
MENU_IFACE = "com.canonical.dbusmenu"

FEED_VERSION = "9.9.9"
FEED_BUILD = 999
FOCUS_MINUTES = 1
# The part of mate-panel's right end searched for the notification area when its window cannot be
# told by its process.
MATE_TRAY_WIDTH = 200


# --- D-Bus through busctl -------------------------------------------------------------------

def busctl(*args, timeout=15):
    cmd = ["busctl", "--user", "--json=short", f"--timeout={timeout}", "--", *map(str, args)]
    try:
        p = subprocess.run(cmd, capture_output=True, text=True, timeout=timeout + 10)
    except subprocess.TimeoutExpired as e:
        raise BusError(f"busctl {args[0]} {args[1:4]} timed out") from e
    if p.returncode != 0:
        raise BusError(p.stderr.strip() or f"busctl exited {p.returncode}")
    out = p.stdout.strip()
    return json.loads(out) if out else None


def bus_call(dest, path, iface, method, signature="", *args, timeout=15):
    cmd = ["call", dest, path, iface, method]
    if signature:
        cmd += [signature, *args]
    reply = busctl(*cmd, timeout=timeout)
    return reply["data"] if reply else None


def bus_prop(dest, path, iface, name):
    return busctl("get-property", dest, path, iface, name)["data"]


def connection_pid(name):
    return bus_call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                    "GetConnectionUnixProcessID", "s", name)[0]


# --- the status item and its menu ------------------------------------------------------------

class MenuItem:
    def __init__(self, raw):
        self.id, props, children = raw
        self.props = {k: v["data"] for k, v in props.items()}
        self.children = [MenuItem(c["data"]) for c in children]

    @property
    def label(self):
        # DBusMenu marks mnemonics with "_" and doubles a literal one.
        text = self.props.get("label", "")
        return text.replace("__", "\0").replace("_", "").replace("\0", "_")

    @property
    def separator(self):
        return self.props.get("type") == "separator"

    @property
    def visible(self):
        return self.props.get("visible", True)

    @property
    def enabled(self):
        return self.props.get("enabled", True)

    @property
    def ticked(self):
        return self.props.get("toggle-state", 0) == 1

    @property
    def rows(self):
        return [c for c in self.children if c.visible]

    def text(self):
        return "---" if self.separator else self.label

    def find(self, label):
        for c in self.rows:
            if c.label == label:
                return c
        return None


class Item:
    """One StatusNotifierItem as the watcher lists it."""

    def __init__(self, service, path):
        self.service = service
        self.path = path

    def prop(self, name):
        return bus_prop(self.service, self.path, ITEM_IFACE, name)

    @property
    def menu_path(self):
        return self.prop("Menu")

    def tooltip_text(self):
        icon, pixmaps, title, text = self.prop("ToolTip")
        return f"{title}\n{text}"

    def open_menu(self):
        """Asks for a rebuild (as a host does before showing the menu) and reads the whole tree."""
        path = self.menu_path
        bus_call(self.service, path, MENU_IFACE, "AboutToShow", "i", 0)
        revision, layout = bus_call(self.service, path, MENU_IFACE, "GetLayout", "iias", 0, -1, 0)
        return MenuItem(layout)

    def click(self, item_id, may_vanish=False):
        try:
            bus_call(self.service, self.menu_path, MENU_IFACE, "Event", "isvu",
                     item_id, "clicked", "i", 0, int(time.time()) & 0xFFFFFFFF, timeout=20)
        except BusError:
            if not may_vanish:
                raise


def registered_items():
    value = bus_prop(WATCHER, WATCHER_PATH, WATCHER, "RegisteredStatusNotifierItems")
    items = []
    for entry in value:
        service, slash, path = entry.partition("/")
        items.append(Item(service, "/" + path if slash else "/StatusNotifierItem"))
    return items


def item_of_pid(pid):
    for item in registered_items():
        try:
            if connection_pid(item.service) == pid:
                return item
        except BusError:
            continue
    return None


# --- the panel -------------------------------------------------------------------------------

def name_has_owner(name):
    return bus_call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                    "NameHasOwner", "s", name)[0]


def pid_alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    # A child of ours that ended but was not reaped yet counts as gone.
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def end_pid(pid, sig=signal.SIGTERM, limit=10):
    try:
        os.kill(pid, sig)
    except ProcessLookupError:
        return
    if not poll(limit, lambda: not pid_alive(pid)):
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            return
        poll(5, lambda: not pid_alive(pid))


class Panel:
    """The session's panel: which one it is, and stopping it and starting it again."""

    def __init__(self, kind, start_script, pid_file):
        self.kind = kind
        self.start_script = start_script
        self.pid_file = pid_file

    @property
    def draws_labels(self):
        return self.kind == "mate"

    def pid(self):
        with open(self.pid_file, encoding="utf-8") as f:
            return int(f.read().strip())

    def stop(self, sig=signal.SIGTERM):
        """Ends the panel and whatever process held the watcher for it (a tray plugin or applet
        running beside the panel normally goes with it)."""
        try:
            owner = connection_pid(WATCHER)
        except BusError:
            owner = None
        end_pid(self.pid(), sig)
        if not poll(15, lambda: not name_has_owner(WATCHER)) and owner:
            end_pid(owner)
            if not poll(10, lambda: not name_has_owner(WATCHER)):
                raise StepFailed("the watcher's name is still owned after the panel was stopped")

    def start(self):
        run([self.start_script], timeout=30)
        host = poll(90, lambda: bus_prop(WATCHER, WATCHER_PATH, WATCHER,
                                         "IsStatusNotifierHostRegistered"), interval=0.3)
        if not host:
            raise StepFailed("the panel started again but registered no host within 90 s")


def image_spread(path):
    """Standard deviation of the picture's grey levels (0 for a blank crop)."""
    out = run(["convert", path, "-colorspace", "Gray", "-format", "%[fx:standard_deviation]",
               "info:"]).stdout
    return float(out.strip() or 0)


def content_width(path):
    """Width of what is drawn on the crop, its plain background trimmed off."""
    out = run(["convert", path, "-fuzz", "8%", "-trim", "-format", "%w", "info:"]).stdout
    return int(out.strip() or 0)


def ink_runs(path):
    """Column runs (start, width) where the crop differs from its background colour, read left
    to right; runs one blank column apart count as one."""
    bg = run(["convert", path, "-format", "%[pixel:p{0,0}]", "info:"]).stdout.strip()
    width = int(run(["identify", "-format", "%w", path]).stdout.strip())
    profile = subprocess.run(
        ["convert", path, "(", "+clone", "-fill", bg, "-colorize", "100", ")", "-compose",
         "difference", "-composite", "-colorspace", "gray", "-scale", f"{width}x1!", "-depth",
         "8", "gray:-"], capture_output=True, check=True).stdout
    runs = []
    for x, level in enumerate(profile):
        if level <= 8:
            continue
        if runs and x - (runs[-1][0] + runs[-1][1]) <= 1:
            runs[-1][1] = x - runs[-1][0] + 1
        else:
            runs.append([x, 1])
    return [tuple(r) for r in runs]


def images_differ(a, b):
    """Whether two crops differ by more than a few stray pixels (different sizes differ)."""
    p = run(["compare", "-metric", "AE", "-fuzz", "3%", a, b, "null:"], check=False)
    if p.returncode > 1:
        return True
    try:
        return float(p.stderr.split()[0]) > 3
    except (IndexError, ValueError):
        return True


# --- translation table of the bundle ---------------------------------------------------------

def read_strings(path):
    """Reads "key" = "value"; pairs of a strings file (enough of the format for our table)."""
    with open(path, encoding="utf-8-sig") as f:
        text = f.read()
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    text = re.sub(r"(?m)^\s*//.*$", "", text)
    string = r'"((?:[^"\\]|\\.)*)"'
    table = {}
    for key, value in re.findall(string + r"\s*=\s*" + string + r"\s*;", text):
        table[unescape(key)] = unescape(value)
    return table


def unescape(s):
    def repl(m):
        c = m.group(1)
        if c.startswith("U"):
            return chr(int(c[1:], 16))
        return {"n": "\n", "t": "\t", "r": "\r"}.get(c, c)
    return re.sub(r"\\(U[0-9a-fA-F]{4}|.)", repl, s)


class Texts:
    """What Pomari should show for a source text in one language."""

    def __init__(self, table):
        self.table = table

    def L(self, key, *args):
        template = self.table.get(key, key)
        values = iter(args)
        return re.sub(r"%(?:\d+\$)?(?:@|d|ld|lld)", lambda m: str(next(values)), template)

    def LN(self, key, n):
        one = key + "#one"
        if n == 1 and one in self.table:
            return self.L(one, n)
        return self.L(key, n)

    def minutes(self, m):
        if m < 60:
            return self.L("%d phút", m)
        return self.L("%d giờ %d phút", m // 60, m % 60)

    def today(self, sessions, minutes):
        return self.L("Hôm nay: %@ · %@", self.LN("%d phiên", sessions), self.minutes(minutes))


# --- windows and pictures --------------------------------------------------------------------

def visible_windows(pid=None, name=None):
    """Mapped windows of a process and/or with a name matching a regular expression."""
    # xdotool joins several criteria with "or" unless told --all.
    args = ["search", "--all", "--onlyvisible"]
    if pid is None and name is None:
        name = ""  # every window
    if pid is not None:
        args += ["--pid", pid]
    if name is not None:
        args += ["--name", name]
    out = xdo(*args).stdout
    return [int(w) for w in out.split()]


def window_name(win):
    p = run(["xdotool", "getwindowname", str(win)], check=False, env=utf8_env())
    return p.stdout.rstrip("\n")


def utf8_env():
    env = dict(os.environ)
    env["LC_ALL"] = "C.UTF-8"
    return env


def screenshot(path, crop=None):
    """Saves the whole screen, or the region crop=(x, y, w, h) of it."""
    run(["import", "-window", "root", path], timeout=60)
    if crop:
        x, y, w, h = crop
        run(["convert", path, "-crop", f"{w}x{h}+{x}+{y}", "+repage", path], timeout=60)


def region_around(boxes, margin=12, screen=(1280, 800)):
    x0 = max(0, min(b[0] for b in boxes) - margin)
    y0 = max(0, min(b[1] for b in boxes) - margin)
    x1 = min(screen[0], max(b[0] + b[2] for b in boxes) + margin)
    y1 = min(screen[1], max(b[1] + b[3] for b in boxes) + margin)
    return x0, y0, x1 - x0, y1 - y0


# --- reading a window back -------------------------------------------------------------------

MONTHS = ("January", "February", "March", "April", "May", "June", "July", "August", "September",
          "October", "November", "December")


def fold(text):
    """Lower case, without the marks on the letters, anything but letters, digits and "/" a
    space: the OCR here knows only the letters of English."""
    text = unicodedata.normalize("NFD", text.replace("đ", "d").replace("Đ", "D"))
    text = "".join(c for c in text if not unicodedata.combining(c)).lower()
    return " ".join(re.sub(r"[^a-z0-9/]+", " ", text).split())


def read_window(path, origin, part=1.0):
    """The lines of text in the top part (a fraction of the height) of a picture of a window,
    [(line, [(word, (x, y, w, h))])], the boxes on the screen (origin is the picture's top left
    corner there); None without tesseract."""
    if not shutil.which("tesseract"):
        return None
    big = path[:-4] + "-ocr.png"
    # Larger, sharpened and black on white: the captions are small and grey.
    run(["convert", path, "-crop", f"100%x{part * 100:g}%+0+0", "+repage", "-colorspace", "gray",
         *negate_if_dark(path), "-filter", "Lanczos", "-resize", "400%", "-sharpen", "0x1", "-threshold", "65%",
         big], timeout=60)
    # Sparse text: the tiles stand side by side, and each of their lines is read on its own.
    out = run(["tesseract", big, "-", "--psm", "11", "tsv"], timeout=60, check=False).stdout
    os.unlink(big)
    lines = {}
    for row in out.splitlines()[1:]:
        f = row.split("\t")
        if len(f) < 12 or f[0] != "5" or not f[11].strip():
            continue
        x, y, w, h = (int(v) // 4 for v in f[6:10])
        lines.setdefault(tuple(f[1:5]), []).append(
            (f[11], (origin[0] + x, origin[1] + y, w, h)))
    return [(" ".join(w for w, _ in words), words) for words in lines.values()]


def close_enough(want, got):
    """Forgiving of the letters OCR gets wrong, not of the digits: a date read must be the one
    expected."""
    return re.sub(r"\D", "", want) == re.sub(r"\D", "", got) and \
        difflib.SequenceMatcher(None, want, got).ratio() >= 0.8


def reads(lines, text):
    """Whether one of the lines read holds the text."""
    want = fold(text)
    for line, _ in lines:
        got = fold(line)
        for size in (len(want) - 1, len(want), len(want) + 1):
            if any(close_enough(want, got[i:i + size])
                   for i in range(max(1, len(got) - size + 1))):
                return True
    return False


def word_box(lines, text):
    """The screen box of the topmost word read as text, or None."""
    want = fold(text)
    found = [box for _, words in lines for word, box in words if close_enough(want, fold(word))]
    return min(found, key=lambda b: b[1]) if found else None


def shown(lines):
    return " | ".join(line for line, _ in lines or [])


# --- the update feed -------------------------------------------------------------------------

class FeedServer:
    """Serves a directory on the loopback interface and remembers which paths were asked for."""

    def __init__(self, root, log_path):
        self.requests = []
        outer = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *a, **kw):
                super().__init__(*a, directory=root, **kw)

            def log_message(self, fmt, *args):
                with open(log_path, "a", encoding="utf-8") as f:
                    f.write("%s %s\n" % (time.strftime("%H:%M:%S"), fmt % args))

            def do_GET(self):
                outer.requests.append(self.path)
                super().do_GET()

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


# --- the run ---------------------------------------------------------------------------------

class Run:
    def __init__(self, args):
        self.args = args
        self.report = Report(args.log)
        self.work = os.path.join(args.work, "pomari")
        self.art = args.artifacts
        self.procs = []
        self.pomari = None
        self.item = None
        self.server = None
        self.feed_ready = False
        self.vi = None
        self.en = None
        self.focus_day = None
        self.sound = None
        self.panel = Panel(args.panel, args.panel_start, args.panel_pid)

    # -- preparation --

    def prepare(self):
        w = self.work
        self.home, self.config, self.runtime, self.defaults_path = make_home(w)
        with open(self.defaults_path, "w", encoding="utf-8") as f:
            json.dump({"focus": FOCUS_MINUTES, "autoBreak": True, "PomLanguage": "vi"}, f)

        # A copy of the built bundle beside a copy of the executable: the bundle is found next
        # to the executable, and this one carries the test feed's address and key.
        built_bundle = os.path.normpath(
            os.path.join(os.path.dirname(self.args.pomari), "..", "share", "pomari"))
        if not os.path.isfile(os.path.join(built_bundle, "Info.json")):
            raise Fatal(f"no bundle beside the executable: {built_bundle}/Info.json missing")
        app_root = os.path.join(w, "app")
        self.bundle = os.path.join(app_root, "share", "pomari")
        shutil.copytree(built_bundle, self.bundle)
        os.makedirs(os.path.join(app_root, "bin"))
        self.exe = os.path.join(app_root, "bin", "pomari")
        # The command hands a plain launch to the tray program and the rest of the commands to
        # the full command front, both found in the same layout.
        copies = [(self.args.pomari, self.exe)]
        os.makedirs(os.path.join(app_root, "libexec", "pomari"))
        for name in ("pomari-tray", "pomari-command", "pomari-network.so", "pomari-idle.so"):
            built = os.path.normpath(os.path.join(
                os.path.dirname(self.args.pomari), "..", "libexec", "pomari", name))
            if not os.access(built, os.R_OK):
                raise Fatal(f"no {name} beside the executable: {built} missing")
            copies.append((built, os.path.join(app_root, "libexec", "pomari", name)))
        for source, target in copies:
            try:
                os.link(source, target)
            except OSError:
                shutil.copy2(source, target)

        with open(os.path.join(self.bundle, "Info.json"), encoding="utf-8") as f:
            self.info = json.load(f)
        self.info["CFBundleVersion"] = "1"
        self.prepare_feed()
        with open(os.path.join(self.bundle, "Info.json"), "w", encoding="utf-8") as f:
            json.dump(self.info, f, indent=2, ensure_ascii=False)

        self.vi = Texts({})
        en_path = os.path.join(self.bundle, "en.lproj", "Localizable.strings")
        self.en = Texts(read_strings(en_path)) if os.path.isfile(en_path) else None

        # The browser is a stand-in that writes down what it was asked to open.
        self.opened_log = os.path.join(w, "opened-urls.txt")
        stub_dir = os.path.join(w, "stub-bin")
        os.makedirs(stub_dir)
        stub = os.path.join(stub_dir, "xdg-open")
        with open(stub, "w", encoding="utf-8") as f:
            f.write("#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + self.opened_log + "'\n")
        os.chmod(stub, 0o755)

        env = pomari_env(self.home, self.runtime, self.args.tag, "vi")
        env.update({
            "UBSAN_OPTIONS": "print_stacktrace=1",
            "PATH": stub_dir + os.pathsep + env.get("PATH", "/usr/bin:/bin"),
            "BROWSER": stub,
        })
        # The run's own sound server, or one that does not exist: never the machine's, and
        # never one started on demand.
        env["PULSE_SERVER"] = os.environ.get("E2E_PULSE_SERVER") or \
            "unix:" + os.path.join(w, "no-sound-server")
        self.env = env

    def prepare_feed(self):
        feed_dir = os.path.join(self.work, "feed")
        os.makedirs(feed_dir)
        self.server = FeedServer(feed_dir, os.path.join(self.art, "http.log"))
        self.feed_url = f"http://127.0.0.1:{self.server.port}/feed.json"
        self.info["PomUpdateFeedURL"] = self.feed_url
        tool = self.args.feed_tool
        if not tool or not os.access(tool, os.X_OK):
            self.report.line(f"NOTICE: no pomari-feed tool ({tool or 'not given'}); "
                             "the update checks are left out")
            return
        feed = {"apps": [{"id": "pomari", "versions": [
            {"version": "1.0.0", "build": 1, "notes": ["Bản đầu tiên"]},
            {"version": FEED_VERSION, "build": FEED_BUILD,
             "notes": ["Bản thử nghiệm"], "notes_en": ["Test build"]}]}]}
        feed_path = os.path.join(feed_dir, "feed.json")
        with open(feed_path, "w", encoding="utf-8") as f:
            json.dump(feed, f, ensure_ascii=False, indent=1)
        secret = os.path.join(self.work, "feed-secret.key")
        env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
        try:
            key = run([tool, "keygen", secret], timeout=60, env=env).stdout.strip()
            run([tool, "sign", secret, feed_path], timeout=60, env=env)
        except (StepFailed, subprocess.SubprocessError, OSError) as e:
            self.report.fail("feed", f"pomari-feed could not make the test key and signature: {e}")
            return
        if not key or not os.path.isfile(feed_path + ".sig"):
            self.report.fail("feed", "pomari-feed printed no key or wrote no feed.json.sig")
            return
        self.info["PomUpdatePublicKey"] = key.splitlines()[-1].strip()
        self.feed_ready = True
        self.report.ok("feed", f"signed feed at {self.feed_url}")

    # -- processes --

    def launch(self, log_name):
        logf = open(os.path.join(self.art, log_name), "w", encoding="utf-8")
        p = subprocess.Popen([self.exe], env=self.env, stdout=logf, stderr=subprocess.STDOUT,
                             stdin=subprocess.DEVNULL, cwd=self.home)
        with open(self.args.pids, "a", encoding="utf-8") as f:
            f.write(f"{p.pid}\n")
        self.procs.append(p)
        return p

    def stop_all(self):
        for p in self.procs:
            if p.poll() is None:
                end_process(p)

    def alive(self):
        return self.pomari is not None and self.pomari.poll() is None

    def need_alive(self):
        if not self.alive():
            raise Fatal(f"Pomari is not running any more (exit status {self.pomari.returncode})")

    # -- the menu, opened and clicked --

    def menu(self):
        self.need_alive()
        return self.item.open_menu()

    def click(self, label, menu=None, may_vanish=False):
        """Opens the menu afresh (unless given) and clicks the row with this label."""
        root = menu or self.menu()
        target = root.find(label)
        if target is None:
            raise StepFailed(f"no row {label!r} in {[r.text() for r in root.rows]}")
        self.item.click(target.id, may_vanish=may_vanish)

    def submenu_path(self, *labels):
        node = self.menu()
        for label in labels:
            found = node.find(label)
            if found is None:
                raise StepFailed(f"no row {label!r} among {[r.text() for r in node.rows]}")
            node = found
        return node

    def defaults(self):
        with open(self.defaults_path, encoding="utf-8") as f:
            return json.load(f)

    def expected_idle(self, t, sessions, minutes, update):
        rows = ["Pomari", "---",
                t.L("Bắt đầu tập trung (%d phút)", FOCUS_MINUTES),
                t.L("Nghỉ ngắn (%d phút)", 5),
                t.L("Nghỉ dài (%d phút)", 15), "---",
                t.today(sessions, minutes),
                t.L("Xem thống kê…"), "---",
                t.L("Cài đặt")]
        if update:
            rows.append(t.L("Đã có %@ %@. Bấm để tải về.", "Pomari", FEED_VERSION))
        rows.append(t.L("Kiểm tra cập nhật…"))
        return rows

    def check_rows(self, menu, expected, about_prefix):
        got = [r.text() for r in menu.rows]
        # The last two rows are the about and quit items; the about text carries the version.
        head, tail = got[:-2], got[-2:]
        if head != expected:
            raise StepFailed(f"rows {got}, expected {expected} + about + quit")
        if not tail[0].startswith(about_prefix):
            raise StepFailed(f"about row {tail[0]!r} does not start with {about_prefix!r}")
        return got

    def countdown(self):
        """The time left as the program tells it on the bus, (mm:ss, seconds); None when idle.
        The tooltip names whole minutes only, and must agree with it."""
        try:
            phase = bus_prop("org.pomari.Pomari", "/org/pomari/Pomari", "org.pomari.Pomari", "Phase")
            left = bus_prop("org.pomari.Pomari", "/org/pomari/Pomari", "org.pomari.Pomari",
                            "SecondsLeft")
        except BusError:
            return None
        if phase == "idle":
            return None
        return (f"{left // 60:02d}:{left % 60:02d}", left)

    def tooltip_minutes(self):
        """The minutes the tooltip names ("còn 5 phút"), or None."""
        m = re.search(r"còn (\d+) phút", self.item.tooltip_text())
        return int(m.group(1)) if m else None

    # -- steps --

    def step_launch(self):
        self.pomari = self.launch("pomari.log")
        pid = self.pomari.pid
        item = poll(60, lambda: self.alive() and item_of_pid(pid), interval=0.3)
        if not item:
            if not self.alive():
                raise Fatal(f"Pomari exited with status {self.pomari.returncode} at launch")
            raise Fatal("no StatusNotifierItem of Pomari registered with the watcher within 60 s")
        self.item = item
        self.report.ok("launch", f"item {item.service}{item.path}")

    def step_item_properties(self):
        menu_path = self.item.menu_path
        if not menu_path or menu_path == "/":
            raise StepFailed(f"Menu property is {menu_path!r}")
        icon_name = self.item.prop("IconName")
        pixmaps = self.item.prop("IconPixmap")
        if not icon_name and not any(w > 0 and h > 0 and data for w, h, data in pixmaps):
            raise StepFailed("neither IconName nor IconPixmap is set")
        title = self.item.prop("Title")
        status = self.item.prop("Status")
        tooltip = self.item.tooltip_text()
        if status == "Passive":
            raise StepFailed("the item is passive (hidden by the host)")
        if not tooltip.strip():
            raise StepFailed("the tooltip is empty: it should carry the accessibility label")
        if self.tooltip_minutes() is not None:
            raise StepFailed(f"the idle tooltip shows a countdown: {tooltip!r}")
        log(f"item: Menu={menu_path} Title={title!r} IconName={icon_name!r} "
            f"pixmaps={[(w, h) for w, h, _ in pixmaps]} Status={status} ToolTip={tooltip!r}")
        self.report.ok("item-properties", f"Menu={menu_path}, tooltip {tooltip.strip()!r}")

    def step_idle_menu(self):
        menu = self.menu()
        self.check_rows(menu, self.expected_idle(self.vi, 0, 0, update=False)
                        if not self.has_update_row(menu) else
                        self.expected_idle(self.vi, 0, 0, update=True), "Giới thiệu Pomari ")
        rows = menu.rows
        if rows[0].enabled:
            raise StepFailed("row 1 'Pomari' is enabled")
        today = menu.find(self.vi.today(0, 0))
        if today is not None and today.enabled:
            raise StepFailed("the today row is enabled")
        if rows[-1].label != "Thoát Pomari":
            raise StepFailed(f"last row is {rows[-1].label!r}, expected 'Thoát Pomari'")
        about = rows[-2].label
        version = self.info.get("CFBundleShortVersionString", "")
        if version and version not in about:
            raise StepFailed(f"about row {about!r} does not name the version {version}")
        settings = menu.find("Cài đặt")
        if settings.props.get("children-display") != "submenu" and not settings.children:
            raise StepFailed("'Cài đặt' carries no submenu")
        srows = [r.text() for r in settings.rows]
        expected = ["Thời gian tập trung: 1 phút", "Nghỉ ngắn: 5 phút", "Nghỉ dài: 15 phút",
                    "Nghỉ dài sau: 4 phiên", "---", "Tự bắt đầu giờ nghỉ",
                    "Tự bắt đầu giờ tập trung", "Âm thanh khi hết giờ", "Âm thanh: Hoàn tất",
                    "Tạm dừng khi vắng mặt: Tắt", "Không làm phiền khi tập trung", "Mở cùng máy",
                    "Hiện giây trên thanh trạng thái", "Màn hình nghỉ", "Nghỉ bắt buộc",
                    "---", "Ngôn ngữ", "Mở cửa sổ cài đặt…"]
        if srows != expected:
            raise StepFailed(f"settings rows {srows}, expected {expected}")
        ticks = {r.label: r.ticked for r in settings.rows if not r.separator}
        if not (ticks["Tự bắt đầu giờ nghỉ"] and ticks["Âm thanh khi hết giờ"]) or ticks["Mở cùng máy"]:
            raise StepFailed(f"settings ticks {ticks}")
        focus_choices = settings.find("Thời gian tập trung: 1 phút")
        got = [r.label for r in focus_choices.rows]
        want = [f"{m} phút" for m in (15, 20, 25, 30, 45, 50, 60)]
        if got != want or any(r.ticked for r in focus_choices.rows):
            raise StepFailed(f"focus choices {got} ticks {[r.ticked for r in focus_choices.rows]}")
        langs = settings.find("Ngôn ngữ")
        got = [(r.label, r.ticked) for r in langs.rows]
        want = [("Theo hệ thống", False), ("Tiếng Việt", True), ("English", False)]
        if got != want:
            raise StepFailed(f"language rows {got}, expected {want}")
        self.report.ok("idle-menu", " | ".join(r.text() for r in rows))

    def has_update_row(self, menu):
        return menu.find(self.vi.L("Đã có %@ %@. Bấm để tải về.", "Pomari", FEED_VERSION)) is not None

    def step_update_item(self):
        if not self.feed_ready:
            return
        announce = self.vi.L("Đã có %@ %@. Bấm để tải về.", "Pomari", FEED_VERSION)
        menu = poll(45, lambda: (lambda m: m if m.find(announce) else None)(self.menu()), interval=1)
        if not menu:
            raise StepFailed(f"no {announce!r} row within 45 s of launch; feed requests: "
                             f"{self.server.requests}")
        labels = [r.text() for r in menu.rows]
        i = labels.index(announce)
        if labels[i + 1] != "Kiểm tra cập nhật…" or labels[i - 1] != "Cài đặt":
            raise StepFailed(f"the announcement is not between the settings and the check item: {labels}")
        if "/feed.json" not in self.server.requests or "/feed.json.sig" not in self.server.requests:
            raise StepFailed(f"feed requests {self.server.requests}")
        self.report.ok("update-announced", announce)

    def tray_box(self):
        """Where the panel shows the tray: the window of the process that owns the watcher."""
        tray_pid = connection_pid(WATCHER)
        boxes = []
        for win in visible_windows(pid=tray_pid):
            try:
                x, y, w, h = geometry(win)
            except StepFailed:
                continue
            if w > 4 and h > 4 and x >= 0 and y >= 0:
                boxes.append((w * h, (x, y, w, h)))
        if not boxes and self.panel.kind == "mate":
            # MATE's applet window does not always carry its process id. The notification area
            # is the panel's only applet, at its right end.
            for win in visible_windows(pid=self.panel.pid()):
                x, y, w, h = geometry(win)
                if w > 200 and h > 4:
                    boxes.append((0, (x + w - MATE_TRAY_WIDTH, y, MATE_TRAY_WIDTH, h)))
        if not boxes:
            raise StepFailed(f"no visible tray window of process {tray_pid}")
        return tray_pid, min(boxes)[1]

    def click_icon(self, button, owner):
        """Clicks the tray icon; returns (popup window, its box, the tray's box), or None."""
        tray_pid, tray = self.tray_box()
        # Ours is the only icon in the tray, so at its right end. Clicking near the panel's lower
        # edge makes a menu that opens at the pointer sit just below the panel.
        cx, cy = tray[0] + tray[2] - tray[3] // 2, tray[1] + tray[3] - 3
        # MATE's applet windows do not always carry its process id: any new window counts there.
        owner = None if self.panel.kind == "mate" else owner
        before = set(visible_windows(pid=owner))

        def popup():
            for win in visible_windows(pid=owner):
                if win in before:
                    continue
                box = geometry(win)
                if box[2] > 40 and box[3] > 40 and box[0] >= 0 and box[1] >= 0:
                    return win, box
            return None

        xdo("mousemove", cx, cy)
        xdo("click", button)
        found = poll(10, popup)
        if found:
            time.sleep(0.5)  # one paint after mapping; nothing observable tells when it is drawn
            found = (found[0], geometry(found[0]), tray)
        return found

    def close_popup(self, win, owner):
        owner = None if self.panel.kind == "mate" else owner
        xdo("key", "Escape")
        closed = poll(5, lambda: win not in visible_windows(pid=owner))
        if not closed:
            xdo("mousemove", 640, 600)
            xdo("click", 1)
            closed = poll(5, lambda: win not in visible_windows(pid=owner))
        # Away from the icon, so that its tooltip stays out of later pictures.
        xdo("mousemove", 640, 400)
        return bool(closed)

    def step_menu_picture(self):
        """Opens the menu the way a user does, from the icon in the panel, and keeps a picture.

        Either button shows the one menu Pomari exports. MATE's panel draws it on the right
        button only; its left button activates the item, and Pomari draws the same menu itself,
        at the pointer."""
        tray_pid, _ = self.tray_box()
        shots = []
        for button, name in ((3, "menu-right.png"), (1, "menu-left.png")):
            found = self.click_icon(button, tray_pid)
            if not found:
                log(f"menu picture: no menu after mouse button {button}")
                continue
            win, box, tray = found
            if box[0] + box[2] < tray[0]:
                self.close_popup(win, tray_pid)
                raise StepFailed(f"the menu of mouse button {button} opened at {box}, away from "
                                 f"the item in {tray}")
            path = os.path.join(self.art, name)
            # The menu with the part of the panel that holds the icon, and a little beyond it.
            context = (tray[0], tray[1], tray[2] + 100, tray[3])
            screenshot(path, crop=region_around([box, context], margin=16))
            if not self.close_popup(win, tray_pid):
                raise StepFailed(f"the menu of mouse button {button} did not close on Escape")
            shots.append((button, path))
        if not shots:
            raise StepFailed("clicking the tray icon opened no menu")
        shutil.copy(shots[0][1], os.path.join(self.art, "menu.png"))
        missing = {3, 1} - {b for b, _ in shots}
        if missing:
            raise StepFailed(f"no menu for mouse button {', '.join(map(str, missing))}")
        self.report.ok("menu-on-click", "left and right click open the menu")

    def step_focus(self):
        self.click(self.vi.L("Bắt đầu tập trung (%d phút)", FOCUS_MINUTES))
        self.focus_started = time.monotonic()
        self.focus_day = datetime.date.today()
        first = poll(5, self.countdown)
        if not first:
            raise StepFailed(f"no mm:ss countdown in the tooltip: {self.item.tooltip_text()!r}")
        if not 0 < first[1] <= FOCUS_MINUTES * 60:
            raise StepFailed(f"countdown {first[0]} outside 00:01–{FOCUS_MINUTES:02d}:00")
        # The title is refreshed by a one-second timer: a reading at least a second later must
        # show less time left, allowing a loaded machine a few seconds for the next refresh.
        time.sleep(1.1)
        second = poll(5, lambda: (lambda c: c if c and c[1] < first[1] else None)(self.countdown()))
        if not second:
            raise StepFailed(f"countdown did not go down within 6 s: {first[0]} then "
                             f"{(self.countdown() or ('nothing',))[0]}")
        menu = self.menu()
        got = [r.text() for r in menu.rows][:8]
        want = ["Đang tập trung", "Tiếp theo: nghỉ ngắn", "---", "Tạm dừng", "Thêm 5 phút",
                "Kết thúc phiên sớm (vẫn tính giờ)", "Huỷ", "---"]
        if got != want:
            raise StepFailed(f"running menu rows {got}, expected {want}")
        label = self.item.tooltip_text()
        if "Đang tập trung" not in label:
            raise StepFailed(f"the tooltip does not name the phase: {label!r}")
        left = self.countdown()
        shown = self.tooltip_minutes()
        # Whole minutes, rounded up as the countdown rounds; a minute's change may fall between
        # the two readings.
        if not left or shown is None or not (left[1] + 59) // 60 <= shown <= (left[1] + 60) // 60 + 1:
            raise StepFailed(f"the tooltip names {shown} minutes with {left and left[0]} left: {label!r}")
        self.report.ok("focus-countdown", f"tooltip {first[0]} then {second[0]}: "
                       f"{' / '.join(x for x in label.split(chr(10)) if x)}")
        screenshot(os.path.join(self.art, "focus-running.png"), crop=(0, 0, 1280, 60))

    def step_focus_end(self):
        title = "Hết giờ tập trung 🎉"
        shot = {"done": False}

        def notified():
            if not shot["done"]:
                p = run(["dunstctl", "count", "displayed"], check=False)
                if p.stdout.strip().isdigit() and int(p.stdout.strip()) > 0:
                    screenshot(os.path.join(self.art, "notification.png"))
                    shot["done"] = True
            for n in dunst_history():
                if n.get("summary") == title:
                    return n
            return None

        limit = FOCUS_MINUTES * 60 + 40 - (time.monotonic() - self.focus_started)
        n = poll(max(limit, 10), notified, interval=0.5)
        if not n:
            raise StepFailed(f"no notification {title!r} within {FOCUS_MINUTES * 60 + 40} s of the "
                             f"start; history: {[x.get('summary') for x in dunst_history()]}")
        body = n.get("body", "")
        if "1 phút" not in body or not body.startswith("Bạn đã tập trung"):
            raise StepFailed(f"notification body {body!r}")
        if n.get("appname") != "Pomari":
            raise StepFailed(f"notification from {n.get('appname')!r}, expected 'Pomari'")
        self.report.ok("focus-end-notification", f"{title} / {body}")

    # -- sound: a stream on the run's sound server when a phase ends with sound on --

    def step_sound_listen(self):
        """Starts listening to the sound server's events before the focus period ends."""
        server = os.environ.get("E2E_PULSE_SERVER")
        if not server:
            return
        self.sound = SoundEvents(server, os.path.join(self.art, "sound-events.log"))
        self.procs.append(self.sound.process)
        if not self.sound.listening():
            raise StepFailed("pactl subscribe reports no events")
        self.report.ok("sound-listen", f"pactl subscribe on {server}")

    def step_sound_played(self):
        """The notification server (dunst) plays no sounds: Pomari must play one itself."""
        if not self.sound:
            return
        if not self.defaults().get("sound", True):
            raise StepFailed("sound is off in the defaults")
        found = poll(10, self.sound.new_streams)
        if not found:
            raise StepFailed("no sound stream appeared on the sound server at the end of the "
                             "focus period; events: " + self.sound.text()[-400:])
        self.report.ok("sound-at-focus-end", f"Event 'new' on sink-input #{found[0]}")

    def step_recorded(self):
        days = {self.focus_day.isoformat(), datetime.date.today().isoformat()}
        d = poll(5, lambda: (lambda v: v if any(
            v.get("minutesByDay", {}).get(k) == FOCUS_MINUTES for k in days) else None)(self.defaults()))
        if not d:
            raise StepFailed(f"defaults file: {self.defaults()}")
        minutes = d.get("minutesByDay", {})
        sessions = d.get("sessionsByDay", {})
        key = next(k for k in days if minutes.get(k) == FOCUS_MINUTES)
        if sessions.get(key) != 1:
            raise StepFailed(f"sessionsByDay {sessions}, expected {{{key!r}: 1}}")
        if not isinstance(minutes[key], int) or isinstance(minutes[key], bool):
            raise StepFailed(f"minutesByDay[{key}] is not an integer: {minutes[key]!r}")
        self.report.ok("statistics-recorded", f"minutesByDay[{key}]=1, sessionsByDay[{key}]=1")

    def step_auto_break(self):
        menu = self.menu()
        got = [r.text() for r in menu.rows][:8]
        want = ["Nghỉ ngắn", "---", "Tạm dừng", "Thêm 5 phút", "Bỏ qua giờ nghỉ, tập trung luôn",
                "Huỷ", "---", self.vi.today(1, FOCUS_MINUTES)]
        if got != want:
            raise StepFailed(f"menu rows {got}, expected {want}")
        c = self.countdown()
        if not c or not 4 * 60 < c[1] <= 5 * 60:
            raise StepFailed(f"break countdown {c and c[0]} (tooltip {self.item.tooltip_text()!r})")
        self.report.ok("auto-short-break", f"row 1 'Nghỉ ngắn', tooltip {c[0]}")

    def step_cancel(self):
        self.click("Huỷ")
        menu = self.menu()
        self.check_rows(menu, self.expected_idle(self.vi, 1, FOCUS_MINUTES, self.feed_ready),
                        "Giới thiệu Pomari ")
        tooltip = self.item.tooltip_text()
        if self.tooltip_minutes() is not None:
            raise StepFailed(f"tooltip still counts after cancel: {tooltip!r}")
        self.report.ok("cancel", "back to the idle menu")

    def cli(self, *args):
        """Runs the command line of the same executable, as a key binding or a status bar does."""
        p = run([self.exe, *args], timeout=30, check=False, env=self.env)
        return p.returncode, p.stdout, p.stderr

    def step_command_line(self):
        """A focus period driven from the command line, seen in the tray item and the menu."""
        code, out, err = self.cli("status")
        if (code, out) != (0, "Sẵn sàng\n"):
            raise StepFailed(f"idle status: exit {code}, {out!r} {err!r}")
        code, out, err = self.cli("start")
        if (code, out, err) != (0, "", ""):
            raise StepFailed(f"'pomari start': exit {code}, {out!r} {err!r}")
        first = poll(5, self.countdown)
        if not first or not 0 < first[1] <= FOCUS_MINUTES * 60:
            raise StepFailed(f"no countdown in the tooltip after 'pomari start': "
                             f"{self.item.tooltip_text()!r}")
        want = ["Đang tập trung", "Tiếp theo: nghỉ ngắn", "---", "Tạm dừng", "Thêm 5 phút",
                "Kết thúc phiên sớm (vẫn tính giờ)", "Huỷ"]
        got = [r.text() for r in self.menu().rows][:7]
        if got != want:
            raise StepFailed(f"menu rows after 'pomari start' {got}, expected {want}")
        code, out, _ = self.cli("status")
        if code != 0 or not re.fullmatch(r"Đang tập trung \d\d:\d\d · Tiếp theo: nghỉ ngắn\n", out):
            raise StepFailed(f"running status: exit {code}, {out!r}")

        code, out, err = self.cli("toggle")
        if (code, out, err) != (0, "", ""):
            raise StepFailed(f"'pomari toggle': exit {code}, {out!r} {err!r}")
        got = [r.text() for r in self.menu().rows][:4]
        if got != ["Đang tập trung (tạm dừng)", "Tiếp theo: nghỉ ngắn", "---", "Tiếp tục"]:
            raise StepFailed(f"menu rows after 'pomari toggle' {got}")
        code, out, _ = self.cli("status", "--json")
        status = json.loads(out) if code == 0 else {}
        if status.get("phase") != "focus" or status.get("paused") is not True:
            raise StepFailed(f"'pomari status --json' while paused: exit {code}, {out!r}")

        code, out, err = self.cli("skip")
        if code != 1 or out or not err.startswith("pomari: "):
            raise StepFailed(f"'pomari skip' during a focus period: exit {code}, {out!r} {err!r}")
        code, out, err = self.cli("stop")
        if (code, out, err) != (0, "", ""):
            raise StepFailed(f"'pomari stop': exit {code}, {out!r} {err!r}")
        self.check_rows(self.menu(), self.expected_idle(self.vi, 1, FOCUS_MINUTES, self.feed_ready),
                        "Giới thiệu Pomari ")
        if self.tooltip_minutes() is not None:
            raise StepFailed(f"tooltip still counts after 'pomari stop': {self.item.tooltip_text()!r}")
        self.report.ok("command-line", f"start, toggle, status, skip refused, stop; "
                       f"started at {first[0]}")

    def step_second_launch(self):
        started = time.monotonic()
        p = self.launch("pomari-second.log")
        try:
            status = p.wait(30)
        except subprocess.TimeoutExpired:
            raise StepFailed("the second launch was still running after 30 s")
        took = time.monotonic() - started
        if status != 0:
            raise StepFailed(f"the second launch exited with status {status}")
        if not self.alive():
            raise Fatal("the first instance ended when the second was launched")
        items = [i for i in registered_items() if connection_pid(i.service) == self.pomari.pid]
        if len(items) != 1 or len(registered_items()) != 1:
            raise StepFailed(f"registered items after the second launch: "
                             f"{[(i.service, i.path) for i in registered_items()]}")
        self.menu()
        self.report.ok("single-instance", f"second launch exited 0 after {took:.1f} s")

    def step_download_item(self):
        if not self.feed_ready:
            return
        self.click(self.vi.L("Đã có %@ %@. Bấm để tải về.", "Pomari", FEED_VERSION))
        want = f"http://127.0.0.1:{self.server.port}/apps/pomari/?installed=pomari:" \
               f"{self.info.get('CFBundleShortVersionString')}"
        got = poll(15, lambda: open(self.opened_log, encoding="utf-8").read().split())
        if not got:
            raise StepFailed("the announcement item opened no page")
        if got[-1] != want:
            raise StepFailed(f"opened {got[-1]!r}, expected {want!r}")
        os.remove(self.opened_log)
        self.report.ok("download-page", got[-1])

    def step_stats_window(self, texts, step, picture):
        title = texts.L("Thống kê Pomari")
        pid = self.pomari.pid
        before = set(visible_windows(pid=pid))
        self.click(texts.L("Xem thống kê…"))
        found = poll(20, lambda: [w for w in visible_windows(pid=pid)
                                  if window_name(w) in (title, title + " — Pomari")])
        if not found:
            names = {w: window_name(w) for w in visible_windows(pid=pid)}
            raise StepFailed(f"no window named {title!r}; Pomari's windows: {names}")
        self.stats_win = found[0]
        time.sleep(0.5)  # let the first paint land before the picture
        box = geometry(self.stats_win)
        screenshot(os.path.join(self.art, picture), crop=region_around([box], margin=8))
        self.report.ok(step, f"window {title!r} {box[2]}x{box[3]}"
                       + (", new" if self.stats_win not in before else ", brought forward"))

    def step_update_dialog(self):
        if not self.feed_ready:
            return
        pid = self.pomari.pid
        before = set(visible_windows(pid=pid))
        requests = len(self.server.requests)
        self.click("Kiểm tra cập nhật…")
        new = poll(30, lambda: [w for w in visible_windows(pid=pid) if w not in before])
        if not new:
            raise StepFailed(f"no dialog appeared within 30 s; feed requests since: "
                             f"{self.server.requests[requests:]}")
        win = new[-1]
        if self.server.requests[requests:][:1] != ["/feed.json"]:
            raise StepFailed(f"the manual check fetched {self.server.requests[requests:]}")
        time.sleep(0.5)  # let the first paint land before the picture
        box = geometry(win)
        screenshot(os.path.join(self.art, "update-dialog-screen.png"))
        out = os.path.join(self.art, "update-dialog.png")
        shutil.copy(os.path.join(self.art, "update-dialog-screen.png"), out)
        run(["convert", out, "-crop", "{2}x{3}+{0}+{1}".format(*region_around([box], margin=8)),
             "+repage", out])
        name = window_name(win)
        # "Later" is the dialog's escape button: Escape must close it without opening anything.
        xdo("windowfocus", "--sync", win)
        xdo("key", "Escape")
        closed = poll(10, lambda: win not in visible_windows(pid=pid))
        if not closed:
            xdo("key", "--window", win, "Escape")
            closed = poll(5, lambda: win not in visible_windows(pid=pid))
        if not closed:
            raise StepFailed(f"the update dialog {name!r} did not close on Escape")
        if os.path.exists(self.opened_log):
            raise StepFailed("closing the dialog with Escape opened the download page")
        self.report.ok("update-dialog", f"window {name!r} {box[2]}x{box[3]}, closed with Escape")

    def step_english(self):
        if self.en is None:
            raise StepFailed("the bundle has no en.lproj/Localizable.strings")
        lang = self.submenu_path("Cài đặt", "Ngôn ngữ")
        english = lang.find("English")
        if english is None:
            raise StepFailed(f"no 'English' row in {[r.label for r in lang.rows]}")
        self.item.click(english.id)
        t = self.en
        menu = self.menu()
        self.check_rows(menu, self.expected_idle(t, 1, FOCUS_MINUTES, self.feed_ready),
                        t.L("Giới thiệu Pomari %@", ""))
        settings = menu.find(t.L("Cài đặt"))
        langs = settings.find(t.L("Ngôn ngữ")) if settings else None
        if langs is None:
            raise StepFailed("no English language submenu")
        got = [(r.label, r.ticked) for r in langs.rows]
        want = [(t.L("Theo hệ thống"), False), ("Tiếng Việt", False), ("English", True)]
        if got != want:
            raise StepFailed(f"language rows {got}, expected {want}")
        stored = poll(5, lambda: self.defaults().get("PomLanguage") == "en")
        if not stored:
            raise StepFailed(f"PomLanguage in the defaults is {self.defaults().get('PomLanguage')!r}")
        self.report.ok("language-english", " | ".join(r.text() for r in menu.rows))

    def step_stats_retitled(self):
        title = self.en.L("Thống kê Pomari")
        if not getattr(self, "stats_win", None):
            raise StepFailed("the statistics window was not open")
        # The X server sees the title with the application's name appended where the title does
        # not already end with it (the toolkit's convention).
        got = poll(10, lambda: window_name(self.stats_win) in (title, title + " — Pomari"))
        if not got:
            raise StepFailed(f"the statistics window is titled {window_name(self.stats_win)!r}, "
                             f"expected {title!r}")
        time.sleep(0.5)  # the contents redraw on the same change; give them a paint
        box = geometry(self.stats_win)
        screenshot(os.path.join(self.art, "stats-window-en.png"), crop=region_around([box], margin=8))
        self.report.ok("stats-window-retitled", title)

    # -- the statistics window, moved through as a person does --

    def stats_look(self, picture, want, failure, limit=10):
        """Pictures of the statistics window, read back until want(lines) holds; the last one
        stays as picture (in the artifacts when named .png, else in the work directory).
        Returns the lines read; None without tesseract."""
        folder = self.art if picture.endswith(".png") else self.work
        path = os.path.join(folder, picture if picture.endswith(".png") else picture + ".png")
        seen = {}

        def look():
            region = region_around([geometry(self.stats_win)], margin=8)
            screenshot(path, crop=region)
            # The buttons and the tiles' titles are in the upper half; the chart needs no reading.
            seen["lines"] = read_window(path, region[:2], part=0.5)
            return seen["lines"] is None or want(seen["lines"])

        if not poll(limit, look, interval=0.3):
            raise StepFailed(f"{failure} within {limit} s; the window reads: "
                             f"{shown(seen.get('lines'))!r}")
        return seen["lines"]

    def stats_readable(self):
        if not getattr(self, "stats_win", None):
            raise StepFailed("the statistics window was not open")
        if shutil.which("tesseract"):
            return True
        if os.environ.get("CI"):
            raise StepFailed("reading the statistics window back needs tesseract")
        self.report.line("NOTICE: no tesseract; the statistics window's pages are not checked")
        return False

    def press_word(self, lines, text):
        """Clicks the word read as text, then takes the pointer off the window so that no
        tooltip covers the next picture."""
        box = word_box(lines, text)
        if box is None:
            raise StepFailed(f"no {text!r} to click in the statistics window: {shown(lines)!r}")
        xdo("mousemove", "--sync", box[0] + box[2] // 2, box[1] + box[3] // 2)
        xdo("click", 1)
        wx, wy, ww, wh = geometry(self.stats_win)
        x = wx + ww + 30 if wx + ww + 30 < 1270 else max(5, wx - 30)
        xdo("mousemove", "--sync", x, wy + wh // 2)

    def step_stats_previous_week(self):
        if not self.stats_readable():
            return
        t = self.vi
        present = t.L("7 ngày qua")
        self.stats_look("stats-look", lambda lines: reads(lines, present),
                        f"the statistics window does not read {present!r}")
        today = datetime.date.today()
        first, last = today - datetime.timedelta(days=13), today - datetime.timedelta(days=7)
        start = first.strftime("%d/%m" if first.year == last.year else "%d/%m/%Y")
        past = t.L("%@ – %@", start, last.strftime("%d/%m/%Y"))
        # Keys go to the window with the input focus, as a person's do after clicking it.
        xdo("windowfocus", "--sync", self.stats_win)
        xdo("key", "Left")
        self.stats_look("stats-previous-week-vi.png",
                        lambda lines: reads(lines, past) and not reads(lines, present),
                        f"Left did not bring the week {past!r}")
        xdo("key", "Home")
        self.stats_look("stats-look", lambda lines: reads(lines, present),
                        f"Home did not bring back {present!r}")
        self.report.ok("stats-previous-week", f"Left: {past!r}, Home: {present!r}")

    def step_stats_month(self):
        if not self.stats_readable():
            return
        t = self.vi
        today = datetime.date.today()
        title = t.L("%@ năm %d", f"Tháng {today.month}", today.year)
        lines = self.stats_look("stats-look", lambda lines: word_box(lines, t.L("Tháng")),
                                f"no button {t.L('Tháng')!r} in the statistics window")
        self.press_word(lines, t.L("Tháng"))
        self.stats_look("stats-month-vi.png", lambda lines: reads(lines, title),
                        f"clicking {t.L('Tháng')!r} did not bring {title!r}")
        self.report.ok("stats-month", title)

    def step_stats_month_english(self):
        """The month view follows the language; Week brings back the week it came from."""
        if not self.stats_readable():
            return
        t = self.en
        today = datetime.date.today()
        title = t.L("%@ năm %d", MONTHS[today.month - 1], today.year)
        names = [t.L("Tuần"), t.L("Tháng"), t.L("Năm")]
        lines = self.stats_look("stats-month-en.png",
                                lambda lines: reads(lines, title)
                                and all(word_box(lines, n) for n in names),
                                f"the month view does not read {title!r} and {names}")
        self.press_word(lines, t.L("Tuần"))
        present = t.L("7 ngày qua")
        self.stats_look("stats-week-en.png", lambda lines: reads(lines, present),
                        f"clicking {t.L('Tuần')!r} did not bring {present!r}")
        self.report.ok("stats-month-english", f"{title!r}, then {present!r}")

    def step_quit(self, texts=None):
        menu = self.menu()
        last = menu.rows[-1]
        want = (texts or self.en).L("Thoát Pomari")
        if last.label != want:
            raise StepFailed(f"last row {last.label!r}, expected {want!r}")
        self.item.click(last.id, may_vanish=True)
        try:
            status = self.pomari.wait(30)
        except subprocess.TimeoutExpired:
            raise StepFailed(f"Pomari still runs 30 s after {want!r}")
        if status != 0:
            raise StepFailed(f"Pomari exited with status {status}")
        service = self.item.service
        gone = poll(10, lambda: all(i.service != service for i in registered_items()))
        if not gone:
            raise StepFailed("the item is still registered with the watcher")
        self.report.ok("quit", f"{want!r} ended Pomari with status 0")

    def step_logs(self):
        for name in ("pomari.log", "pomari-second.log", "pomari-late.log"):
            path = os.path.join(self.art, name)
            if not os.path.exists(path):
                continue
            line = sanitizer_report(path)
            if line:
                raise StepFailed(f"{name}: {line}")
        self.report.ok("pomari-log", "no sanitizer report")

    # -- the panel: late, restarted, and how it shows the time --

    def item_crop(self, name):
        """A picture of the tray part of the panel, which holds only Pomari's item."""
        # Notifications pop up near the panel's corner: none may cover the crop.
        run(["dunstctl", "close-all"], check=False)
        xdo("mousemove", 640, 400)
        _, box = self.tray_box()
        path = os.path.join(self.art, name)
        screenshot(path, crop=box)
        return path, box

    def item_on_panel(self):
        """The item registered and drawn on the panel: a crop that is not blank."""
        pid = self.pomari.pid
        item = poll(60, lambda: self.alive() and item_of_pid(pid), interval=0.3)
        if not item:
            self.need_alive()
            # Every later step needs the item.
            raise Fatal("the item did not register with the new watcher within 60 s")
        self.item = item

        def drawn():
            path, box = self.item_crop("item-check.png")
            return (path, box) if box[2] >= 16 and image_spread(path) > 0.02 else None

        shown = poll(20, drawn, interval=0.5)
        if not shown:
            raise StepFailed("the item is registered but the panel shows nothing in its tray")
        return shown

    def step_panel_late(self):
        """Pomari starts on a desktop whose panel comes 10 s later (a slow login)."""
        self.panel.stop()
        d = self.defaults()
        d["PomLanguage"] = "vi"
        with open(self.defaults_path, "w", encoding="utf-8") as f:
            json.dump(d, f)
        self.pomari = self.launch("pomari-late.log")
        time.sleep(10)
        self.need_alive()
        started = time.monotonic()
        self.panel.start()
        self.item_on_panel()
        self.report.ok("panel-late", f"item on the {self.panel.kind} panel "
                       f"{time.monotonic() - started:.1f} s after it started")

    def step_panel_restart(self):
        """The panel is killed and started again while a phase runs."""
        self.panel.stop(signal.SIGKILL)
        time.sleep(1)
        self.need_alive()
        started = time.monotonic()
        self.panel.start()
        self.item_on_panel()
        self.report.ok("panel-restart", f"item back on the {self.panel.kind} panel "
                       f"{time.monotonic() - started:.1f} s after it started again")

    def changed_crop(self, name, than, limit=10):
        """Waits for the tray to look different from the picture `than`; returns the new one."""
        found = poll(limit, lambda: (lambda c: c if images_differ(c[0], than) else None)(
            self.item_crop(name)), interval=0.5)
        if not found:
            raise StepFailed(f"the item still looks as in {os.path.basename(than)}")
        return found[0]

    def step_time_shown(self):
        idle, _ = self.item_crop("item-idle.png")
        self.click(self.vi.L("Bắt đầu tập trung (%d phút)", FOCUS_MINUTES))
        if self.panel.draws_labels:
            label = poll(5, lambda: (lambda v: v if re.fullmatch(r" 00:5\d", v) else None)(
                self.item.prop("XAyatanaLabel")))
            if not label:
                raise StepFailed(f"XAyatanaLabel is {self.item.prop('XAyatanaLabel')!r}, "
                                 "expected ' 00:5x'")
            self.report.ok("label-read", f"XAyatanaLabel {label!r}")
            idle_width = content_width(idle)
            # The panel's handle and the symbol, at least: a panel that hides the icon of an
            # item with a label (even an empty one) leaves only its handle.
            if idle_width < 16:
                raise StepFailed(f"no symbol on the idle item: {idle_width} px drawn")
            shown = poll(10, lambda: (lambda w: w if w >= idle_width + 20 else None)(
                content_width(self.item_crop("item-label.png")[0])), interval=0.5)
            if not shown:
                raise StepFailed(f"the item is no wider with its label: {idle_width} px idle, "
                                 f"{content_width(self.item_crop('item-label.png')[0])} px while "
                                 "the focus period runs")
            # The symbol stands before the text: a run of ink at least 12 px wide that ends
            # well before the text " 00:5x" does.
            crop, _ = self.item_crop("item-label.png")
            runs = ink_runs(crop)
            right = runs[-1][0] + runs[-1][1] if runs else 0
            if not any(w >= 12 and x + w <= right - 25 for x, w in runs):
                raise StepFailed(f"no symbol beside the label; columns drawn: {runs}")
            self.panel_picture()
            self.report.ok("label-on-panel", f"item {idle_width} px wide idle, {shown} px with "
                           "the label, its symbol before it")
            self.click("Huỷ")
            return
        focus = self.changed_crop("item-focus.png", idle)
        self.click("Tạm dừng")
        paused = self.changed_crop("item-paused.png", focus)
        self.click("Huỷ")
        self.changed_crop("item-idle-again.png", paused)
        self.click(self.vi.L("Nghỉ ngắn (%d phút)", 5))
        self.break_started = time.monotonic()
        rest = self.changed_crop("item-break.png", idle)
        same = [f"{a} and {b}" for (a, x), (b, y) in
                ((("focus", focus), ("break", rest)), (("paused", paused), ("break", rest)),
                 (("idle", idle), ("paused", paused)))
                if not images_differ(x, y)]
        if same:
            raise StepFailed(f"the item looks the same in {', '.join(same)}")
        self.report.ok("icon-looks", "focus, paused, break and idle all differ")

    def step_icon_minute(self):
        """Without labels, the minutes in the icon change when the minute shown changes."""
        if self.panel.draws_labels:
            return
        before, _ = self.item_crop("item-break-5.png")
        c = self.countdown()
        if not c or c[1] <= 240:
            raise StepFailed(f"the break shows {c and c[0]}, expected more than 04:00")
        reached = poll(75, lambda: (lambda c: c if c and c[1] <= 239 else None)(self.countdown()),
                       interval=0.5)
        if not reached:
            raise StepFailed(f"the break did not reach 03:59: {self.countdown()}")
        self.changed_crop("item-break-4.png", before, limit=5)
        self.panel_picture()
        self.report.ok("icon-minute", f"the icon changed between {c[0]} and {reached[0]}")
        self.click("Huỷ")

    def step_button_images_off(self):
        """MATE with "show icons on buttons" turned off would show no symbol beside a label:
        there, once the panel comes again, the time goes into the icon and no label is offered."""
        if self.panel.kind != "mate":
            return
        conf, pid = os.environ.get("E2E_XSETTINGS_CONF"), os.environ.get("E2E_XSETTINGS_PID")
        if not conf or not pid:
            raise StepFailed("no settings daemon to change")
        with open(conf, "w", encoding="utf-8") as f:
            f.write("Gtk/ButtonImages 0\n")
        os.kill(int(pid), signal.SIGHUP)
        time.sleep(1)
        self.panel.stop()
        self.need_alive()
        self.panel.start()
        self.item_on_panel()
        self.click(self.vi.L("Bắt đầu tập trung (%d phút)", FOCUS_MINUTES))
        if not poll(5, lambda: self.countdown()):
            raise StepFailed("no countdown after the start")
        try:
            label = self.item.prop("XAyatanaLabel")
        except BusError:
            label = None
        if label is not None:
            raise StepFailed(f"the item still offers the label {label!r}")
        if self.item.prop("IconName"):
            raise StepFailed(f"the icon is the symbol {self.item.prop('IconName')!r}, not the time")
        shown = poll(10, lambda: (lambda w: w if w >= 16 else None)(
            content_width(self.item_crop("item-no-button-images.png")[0])), interval=0.5)
        if not shown:
            raise StepFailed("nothing but the panel's handle is drawn for the item")
        self.report.ok("button-images-off", f"time in the icon, no label; {shown} px drawn")
        self.click("Huỷ")

    def panel_picture(self):
        """The right end of the panel with the item showing the time."""
        _, box = self.tray_box()
        x = max(0, box[0] + box[2] - 320)
        screenshot(os.path.join(self.art, f"panel-{self.panel.kind}.png"),
                   crop=(x, 0, min(1280, box[0] + box[2] + 40) - x, box[1] + box[3]))

    # -- the order of the run --

    def main(self):
        steps = [
            ("launch", self.step_launch),
            ("item-properties", self.step_item_properties),
            ("idle-menu", self.step_idle_menu),
            ("update-announced", self.step_update_item),
            ("menu-on-click", self.step_menu_picture),
            ("sound-listen", self.step_sound_listen),
            ("focus-countdown", self.step_focus),
            ("focus-end-notification", self.step_focus_end),
            ("sound-at-focus-end", self.step_sound_played),
            ("statistics-recorded", self.step_recorded),
            ("auto-short-break", self.step_auto_break),
            ("cancel", self.step_cancel),
            ("command-line", self.step_command_line),
            ("single-instance", self.step_second_launch),
            ("stats-window", lambda: self.step_stats_window(self.vi, "stats-window", "stats-window.png")),
            ("stats-previous-week", self.step_stats_previous_week),
            ("stats-month", self.step_stats_month),
            ("update-dialog", self.step_update_dialog),
            ("download-page", self.step_download_item),
            ("language-english", self.step_english),
            ("stats-window-retitled", self.step_stats_retitled),
            ("stats-month-english", self.step_stats_month_english),
            ("quit", self.step_quit),
            ("panel-late", self.step_panel_late),
            ("time-shown", self.step_time_shown),
            ("panel-restart", self.step_panel_restart),
            ("icon-minute", self.step_icon_minute),
            ("button-images-off", self.step_button_images_off),
            ("quit-after-panel-steps", lambda: self.step_quit(self.vi)),
        ]
        try:
            self.prepare()
        except (Fatal, OSError, StepFailed) as e:
            self.report.fail("prepare", e)
            return
        try:
            run_steps(self.report, steps, errors=(BusError,))
        finally:
            self.stop_all()
            if self.server:
                self.server.close()
        # Also after an early stop: a crash report is the most useful line of such a run.
        try:
            self.step_logs()
        except (StepFailed, OSError) as e:
            self.report.fail("pomari-log", e)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pomari", required=True)
    ap.add_argument("--feed-tool")
    ap.add_argument("--work", required=True)
    ap.add_argument("--artifacts", required=True)
    ap.add_argument("--tag", required=True)
    ap.add_argument("--pids", required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--panel", default="xfce", choices=("xfce", "mate"))
    ap.add_argument("--panel-start", required=True)
    ap.add_argument("--panel-pid", required=True)
    args = ap.parse_args()
    run_ = Run(args)
    return drive(run_, run_.stop_all)


if __name__ == "__main__":
    sys.exit(main())
