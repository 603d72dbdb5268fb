#!/usr/bin/env python3
"""Drives Pomari through a real panel: pointer presses on the item the panel draws, keys in the
menu the panel draws, and the effect read with `pomari status --json`.

The session (X server, buses, notification server, the host panel) is already up;
panel_clicks.sh starts it and ends it. Nothing here talks to Pomari's menu over D-Bus: the item
and its menu are found on the screen (pictures taken before and after), rows are chosen with the
keyboard the way a person does, and what the menu showed is read back from its picture with OCR
when tesseract is there. Only the standard library is used.

Each check prints "PASS <step>" or "FAIL <step>: <reason>".
"""

import argparse
import difflib
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time

import desktops
from e2e_common import (end_process, SCREEN, Fatal, Report, StepFailed, copy_app, crop, drive, geometry, log,
                        make_home, ocr, pomari_env, poll, run, run_steps, screenshot, tagged_pids,
                        user_ids, xdo)

# Where the pointer rests between presses: away from the panels and the notifications, so that
# no hover highlight nor tooltip gets into a picture.
REST = (900, 500)
FOCUS_MINUTES = 1


class Host:
    """What differs between the panels, as the table of desktops (resources/desktops.json) tells
    it: where they draw, which button opens which menu, and how the keyboard walks into a
    submenu (see desktops.py for the fields)."""

    def __init__(self, name, row):
        e2e = row["e2e"]
        self.name = name
        # The part of the screen that holds the tray and nothing that changes by itself.
        self.region = tuple(e2e["region"])
        # Where its menus open, and nothing else that changes by itself (notifications).
        self.menu_area = tuple(e2e.get("menuArea", desktops.MENU_AREA))
        self.menu_button = desktops.menu_button(row)
        # "panel" (its own copy of Pomari's exported menu) or "pomari" (a Qt menu of Pomari's
        # own, as on an XEmbed tray).
        self.drawn_by = desktops.menu_drawn_by(row)
        # Rows are chosen with the pointer (found by their text) where the menu takes no keys.
        self.pointer = e2e.get("pointer", False)
        # A submenu opens on a click on its row (GNOME Shell's, in place), not on the pointer's
        # arrival.
        self.submenu_click = e2e.get("submenuClick", False)
        # Left out at the right of a menu: where a scroll bar may stand, beside which tesseract
        # loses the rows altogether.
        self.scroll_strip = e2e.get("scrollStrip", 0)
        self.submenu_keys = ("Right",)
        # The tooltip the panel draws on hovering the item is read (a second or two each).
        self.tooltip = e2e.get("tooltip", False)


HOSTS = {name: Host(name, row) for name, row in desktops.hosts().items()}

# --- the screen ------------------------------------------------------------------------------

def key(*names):
    for name in names:
        xdo("key", "--clearmodifiers", name)
        # Menus move their highlight on the next event loop turn; keys sent in one burst can
        # arrive before a submenu has opened.
        time.sleep(0.15)


def press(x, y, button):
    xdo("mousemove", x, y)
    time.sleep(0.1)
    xdo("click", button)


def visible_windows():
    """Every mapped window of the X server (none for the clients of a Wayland session)."""
    return {int(w) for w in xdo("search", "--onlyvisible", "--name", "").stdout.split()}


def weston_point(x, y):
    """Puts weston's pointer at a point of its window. weston moves its pointer by how far the
    X pointer moved, not to where it is: into the corner first, where its pointer stops, then
    out to the point."""
    xdo("mousemove", SCREEN[0] - 1, SCREEN[1] - 1)
    time.sleep(0.1)
    xdo("mousemove", 0, 0)
    time.sleep(0.1)
    xdo("mousemove", x, y)
    time.sleep(0.3)


def weston_park():
    """weston's pointer into the bottom right corner, where it hides: weston draws it into its
    pictures itself, so it must stand in the same place in every one compared."""
    xdo("mousemove", 0, 0)
    time.sleep(0.1)
    xdo("mousemove", SCREEN[0] - 1, SCREEN[1] - 1)
    time.sleep(0.3)


def rest_pointer():
    xdo("mousemove", *REST)


def changed_box(a, b, region=None):
    """The box around every pixel that differs between two screenshots, within region; or None."""
    cmd = ["convert", a, b, "-compose", "difference", "-composite"]
    if region:
        x, y, w, h = region
        cmd += ["-crop", f"{w}x{h}+{x}+{y}", "+repage"]
    # A black frame around it: ImageMagick misreports a box that touches the picture's edge (a
    # tray cut off by the region).
    cmd += ["-colorspace", "gray", "-threshold", "6%", "-bordercolor", "black", "-border", "1",
            "-format", "%@", "info:"]
    out = run(cmd, timeout=60, check=False).stdout.strip()
    m = re.fullmatch(r"(\d+)x(\d+)\+(\d+)\+(\d+)", out)
    if not m:
        return None
    w, h, x, y = map(int, m.groups())
    if w == 0 or h == 0 or x == 0 or y == 0:
        return None
    x, y = x - 1, y - 1
    if region:
        x, y = x + region[0], y + region[1]
    return x, y, w, h


def same_picture(a, b):
    return changed_box(a, b) is None


def ocr_rows(shot, box, trim=0):
    """The rows of text in a box of a screenshot with the screen box of each, [(text, (x, y, w,
    h))], the box's trim rightmost pixels left out; None without tesseract."""
    if not shutil.which("tesseract"):
        return None
    x0, y0, w, h = box
    box = (x0, y0, max(w - trim, 1), h)
    big = shot[:-4] + "-rows.png"
    run(["convert", shot, "-crop", f"{box[2]}x{box[3]}+{x0}+{y0}", "+repage", "-colorspace",
         "gray", "-resize", "300%", big], timeout=60)
    out = run(["tesseract", big, "-", "--psm", "6", "tsv"], timeout=60, check=False).stdout
    os.unlink(big)
    lines = {}
    for row in out.splitlines()[1:]:
        f = row.split("\t")
        if len(f) < 12 or f[0] != "5" or not f[11].strip():
            continue
        k = tuple(f[1:5])
        left, top, width, height = (int(v) // 3 for v in f[6:10])
        text, (l, t, r, b), words = lines.get(k, ("", (10 ** 6, 10 ** 6, 0, 0), False))
        text = (text + " " + f[11]).strip()
        # The row's box spans its words: a menu's edge or a submenu's arrow read as "|" or ">"
        # would stretch it to where a click misses the row.
        word = any(c.isalnum() for c in f[11])
        if word and not words:
            l, t, r, b = 10 ** 6, 10 ** 6, 0, 0
        if word or not words:
            l, t, r, b = min(l, left), min(t, top), max(r, left + width), max(b, top + height)
        lines[k] = (text, (l, t, r, b), words or word)
    return [(text, (x0 + l, y0 + t, r - l, b - t)) for text, (l, t, r, b), _ in lines.values()]


def screen_box(win):
    """A window's box on the screen as the X server has it (xdotool's geometry is off by the
    frame of a reparenting window manager)."""
    out = run(["xwininfo", "-id", str(win)], check=True).stdout
    v = dict(re.findall(r"^\s*(Absolute upper-left [XY]|Width|Height):\s*(-?\d+)", out, re.M))
    return (int(v["Absolute upper-left X"]), int(v["Absolute upper-left Y"]), int(v["Width"]),
            int(v["Height"]))


def ocr_line(shot, box):
    """The text of one line of a screenshot's box, read as a single line in black and white (a
    button's label over its shading, which the reading of whole rows misses); None without
    tesseract."""
    if not shutil.which("tesseract"):
        return None
    x, y, w, h = box
    big = shot[:-4] + "-line.png"
    run(["convert", shot, "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-colorspace", "gray",
         "-resize", "300%", "-threshold", "60%", big], timeout=60)
    out = run(["tesseract", big, "-", "--psm", "7"], timeout=60, check=False).stdout
    os.unlink(big)
    return out.strip()


def mentions(lines, text):
    """Whether one of the OCR lines is the row with this text (a shortcut may follow it),
    forgiving of the small misreadings OCR makes. A row is a line of its own: "Pause" is not
    in the header "Focusing (paused)"."""
    want = re.sub(r"[^a-z0-9]", "", text.lower())
    for line in lines:
        got = re.sub(r"[^a-z0-9]", "", line.lower())[:len(want)]
        if difflib.SequenceMatcher(None, want, got).ratio() >= 0.85:
            return True
    return False


# --- the run ---------------------------------------------------------------------------------

class Run:
    def __init__(self, args):
        self.args = args
        self.host = HOSTS[args.host]
        self.report = Report(args.log)
        self.work = os.path.join(args.work, "pomari")
        self.art = args.artifacts
        self.pomari = None
        self.baseline = None
        self.item_box = None
        self.menus = 0
        self.texts = {}

    # -- preparation --

    def prepare(self):
        w = self.work
        self.home, self.config, self.runtime, self.defaults_path = make_home(w)
        # A one-minute focus period so that a phase ends within the run; breaks do not start by
        # themselves until the settings row turns that on; English rows.
        with open(self.defaults_path, "w", encoding="utf-8") as f:
            json.dump({"focus": FOCUS_MINUTES, "autoBreak": False, "sound": False,
                       "PomLanguage": "en"}, f)

        app_root = os.path.join(w, "app")
        self.exe = copy_app(self.args.pomari, app_root)
        self.load_texts(os.path.join(app_root, "share", "pomari", "en.lproj",
                                     "Localizable.strings"))

        env = pomari_env(self.home, self.runtime, self.args.tag, "en",
                         drop=("DBUS_SYSTEM_BUS_ADDRESS",))
        env["PULSE_SERVER"] = "unix:" + os.path.join(w, "no-sound-server")
        if self.host.name in ("gnome", "topbar"):
            # Pomari tells GNOME apart (it speaks of the extension when no tray is there).
            env["XDG_CURRENT_DESKTOP"] = "GNOME"
        if self.host.name == "topbar":
            # Pomari finds its extension where the shell of a later login does.
            env["XDG_DATA_DIRS"] = os.environ["E2E_SHELL_DATA_DIRS"]
        elif self.host.name == "plasma":
            env.update({"XDG_CURRENT_DESKTOP": "KDE", "KDE_FULL_SESSION": "true",
                        "KDE_SESSION_VERSION": "6" if shutil.which("kded6") else "5"})
        if self.args.wayland:
            # A Wayland client only: no X server to fall back on.
            env.pop("DISPLAY", None)
            env.update({"QT_QPA_PLATFORM": "wayland", "WAYLAND_DISPLAY": self.args.wayland,
                        "XDG_SESSION_TYPE": "wayland"})
        self.env = env
        self.as_user = []
        if self.args.user:
            # The Wayland session's user runs Pomari and its command line; its files become hers.
            uid, gid = user_ids(self.args.user)
            for root, dirs, files in os.walk(w):
                for name in [root, *(os.path.join(root, n) for n in dirs + files)]:
                    os.chown(name, uid, gid)
            self.as_user = ["setpriv", f"--reuid={uid}", f"--regid={gid}", "--init-groups"]

    def load_texts(self, path):
        """The English rows, read from the bundle's strings file (keys are the source texts)."""
        with open(path, encoding="utf-8") as f:
            text = f.read()
        text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
        for k, v in re.findall(r'"((?:[^"\\]|\\.)*)"\s*=\s*"((?:[^"\\]|\\.)*)"\s*;', text):
            self.texts[k] = v

    def t(self, key, *args):
        text = self.texts.get(key, key)
        for a in args:
            text = re.sub(r"%[@d]", str(a), text, count=1)
        return text

    # -- Pomari from outside --

    def launch(self):
        logf = open(os.path.join(self.art, "pomari.log"), "w", encoding="utf-8")
        self.pomari = subprocess.Popen([*self.as_user, self.exe], env=self.env, stdout=logf,
                                       stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                       cwd=self.home)
        with open(self.args.pids, "a", encoding="utf-8") as f:
            f.write(f"{self.pomari.pid}\n")

    def need_alive(self):
        if self.pomari is None or self.pomari.poll() is not None:
            code = self.pomari.returncode if self.pomari else None
            raise Fatal(f"Pomari is not running (exit status {code})")

    def cli(self, *args):
        p = run([*self.as_user, self.exe, *args], timeout=30, check=False, env=self.env)
        return p.returncode, p.stdout, p.stderr

    def status(self):
        code, out, err = self.cli("status", "--json")
        if code != 0:
            raise StepFailed(f"'pomari status --json' exit {code}: {err.strip()[:200]}")
        return json.loads(out)

    def wait_status(self, want, limit=8):
        """Polls the status until want(status) holds; returns (held, last status)."""
        last = {}

        def check():
            nonlocal last
            last = self.status()
            return want(last)

        return bool(poll(limit, check, interval=0.3)), last

    def defaults(self):
        with open(self.defaults_path, encoding="utf-8") as f:
            return json.load(f)

    # -- the item on the panel --

    def shot(self, name=None):
        path = os.path.join(self.work, "shots", name or f"s{time.monotonic_ns()}.png")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        return screenshot(path)

    def find_item(self, limit=20):
        """The box of what Pomari added to the panel since the baseline picture."""
        rest_pointer()
        last = [None]

        def found():
            # The same box in two pictures: a panel may still be laying the item out after a
            # change (a label going, a new icon). Only the box: a running countdown changes the
            # picture every second.
            box = changed_box(self.baseline, self.shot("now.png"), self.host.region)
            steady = last[0] is not None and box == last[0]
            last[0] = box
            return box if steady and box and box[2] >= 8 and box[3] >= 8 else None

        box = poll(limit, found, interval=0.5)
        if not box:
            raise StepFailed("nothing new drawn in the panel's tray "
                             f"(searched {self.host.region})")
        self.item_box = box
        return box

    def picture_item(self, name):
        """A picture of the item for the record; not finding it is a failure of its own."""
        try:
            self.item_picture(name)
        except StepFailed as e:
            self.report.fail(f"picture-{name[:-4]}", e)

    def item_picture(self, name):
        box = self.find_item()
        # The item with some of the panel around it.
        x0 = max(self.host.region[0], box[0] - 60)
        x1 = min(self.host.region[0] + self.host.region[2], box[0] + box[2] + 60)
        crop(self.shot("now.png"), (x0, self.host.region[1], x1 - x0, self.host.region[3]),
             os.path.join(self.art, name))
        return box

    # -- menus drawn by the panel --

    def open_menu(self, name, button=None):
        """Presses the item and waits for a menu to be drawn and to hold still; returns its box
        and the OCR lines of its picture (None without OCR)."""
        self.need_alive()
        # A notification left from a phase end would change the pictures by itself.
        run(["dunstctl", "close-all"], check=False)
        box = self.find_item()
        before = self.shot("before.png")
        x, y = box[0] + box[2] // 2, box[1] + box[3] // 2
        press(x, y, button or self.host.menu_button)
        last = [None]
        moved = [False]

        def drawn():
            now = self.shot()
            changed = changed_box(before, now, self.host.menu_area)
            if not (changed and changed[2] >= 60 and changed[3] >= 40):
                return None
            if not moved[0]:
                # Off the item once the menu is there (a menu opened at the pointer must find
                # it on the item), so that no tooltip comes up over the menu.
                rest_pointer()
                moved[0] = True
                last[0] = None
                return None
            steady = last[0] is not None and changed_box(last[0], now, self.still_area()) is None
            last[0] = now
            return changed if steady else None

        menu = poll(10, drawn, interval=0.3)
        if not menu:
            screenshot(os.path.join(self.art, f"no-menu-{name}.png"))
            raise StepFailed(f"pressing the item (button {button or self.host.menu_button} at "
                             f"{x},{y}) drew no menu within 10 s")
        self.menus += 1
        path = os.path.join(self.art, f"menu-{self.menus:02d}-{name}.png")
        crop(last[0], menu, path, margin=8)
        lines = ocr(path)
        # A loaded machine may draw the menu's frame before its rows (GNOME Shell fills them in
        # as the menu opens): read it again until rows are there.
        for _ in range(5):
            if lines is None or lines:
                break
            time.sleep(1)
            again = self.shot()
            menu = changed_box(before, again, self.host.menu_area) or menu
            last[0] = again
            crop(again, menu, path, margin=8)
            lines = ocr(path)
        if lines is not None:
            with open(path[:-4] + ".txt", "w", encoding="utf-8") as f:
                f.write("\n".join(lines) + "\n")
        self.menu_before = before
        self.menu_shot = (last[0], menu)
        return menu, lines

    def still_area(self):
        """Where an open menu must hold still: its area without the panel's strip, whose label
        and clock tick by themselves (a picture takes long enough with ImageMagick 7 that two
        of them rarely fall within one second)."""
        x, y, w, h = self.host.menu_area
        px, py, pw, ph = self.host.region
        if py <= y < py + ph:
            return x, py + ph, w, h - (py + ph - y)
        return x, y, w, h

    def close_menu(self):
        """Escape until the screen is back to what it was before the menu; a click away else."""
        for _ in range(3):
            key("Escape")
            if poll(3, lambda: changed_box(self.menu_before, self.shot(), self.host.region) is None
                    or self.menu_closed()):
                rest_pointer()
                return
        press(*REST, 1)
        rest_pointer()

    def menu_closed(self):
        box = changed_box(self.menu_before, self.shot(), self.host.menu_area)
        return box is None or (box[2] < 60 and box[3] < 40)

    def choose(self, *path, label=None):
        """Chooses a row of the open menu with the keyboard: path counts the rows a person can
        choose (disabled rows and separators are passed over), one number per menu level. On a
        host whose menu takes no keys, the row that reads label is clicked instead."""
        if self.host.pointer:
            self.click_row(label, *self.menu_shot)
            poll(5, self.menu_closed, interval=0.3)
            rest_pointer()
            return
        for depth, n in enumerate(path):
            if depth == 0:
                key(*["Down"] * n)
            else:
                key(*self.host.submenu_keys)
                key(*["Down"] * (n - 1))
        key("Return")
        poll(5, self.menu_closed, interval=0.3)
        rest_pointer()

    def click_row(self, label, shot, box, click=True, lowest=False):
        """Moves the pointer onto the row of the menu in box (of the picture shot) that reads
        label, found with OCR, and clicks it; the lowest of several such rows where asked (a
        submenu opened in place lies below the rows of its parent). Two moves: a menu
        highlights (and opens a submenu) on motion within it, not on the pointer's arrival."""
        rows = ocr_rows(shot, box, self.host.scroll_strip)
        # Rows the shell had not drawn yet when the picture was taken: read the open menu again.
        for _ in range(3):
            if rows is None or rows:
                break
            time.sleep(1)
            shot = self.shot()
            rows = ocr_rows(shot, box, self.host.scroll_strip)
        if rows is None:
            raise StepFailed("choosing a row with the pointer needs tesseract")
        found = [b for text, b in rows if mentions([text], label)]
        if not found:
            raise StepFailed(f"no row reads {label!r} in the menu: "
                             + " | ".join(text for text, _ in rows))
        x, y, w, h = max(found, key=lambda b: b[1]) if lowest else found[0]
        log(f"row {label!r} at {(x, y, w, h)}")
        xdo("mousemove", x + 4, y + h // 2)
        time.sleep(0.2)
        xdo("mousemove", x + 8, y + h // 2)
        time.sleep(0.3)
        if click:
            xdo("click", 1)

    def rows_seen(self, lines, want, unwanted=()):
        """A reason when the menu's picture lacks a row it should show or shows one it should not
        (None when it matches, or when there is no OCR)."""
        if lines is None:
            return None
        missing = [w for w in want if not mentions(lines, w)]
        extra = [u for u in unwanted if mentions(lines, u)]
        if not missing and not extra:
            return None
        shown = " | ".join(lines)
        parts = []
        if missing:
            parts.append(f"missing {missing}")
        if extra:
            parts.append(f"showing {extra}")
        return f"the menu drawn {', '.join(parts)}; it reads: {shown}"

    # -- the steps --

    def settle(self, limit=60):
        """Waits until the screen holds still for a second (a panel that has just registered
        may still be laying itself out, a shell still animating)."""
        last = [self.shot("settle.png")]

        def still():
            time.sleep(1)
            now = self.shot()
            same = same_picture(last[0], now)
            last[0] = now
            return same

        return poll(limit, still, interval=0)

    def step_launch(self):
        rest_pointer()
        self.settle()
        if self.host.name in ("gnome", "topbar"):
            # The shell starts in its overview; a person leaves it before using the top bar.
            key("Escape")
            self.settle()
        self.baseline = self.shot("baseline.png")
        shutil.copy(self.baseline, os.path.join(self.art, "desktop-before-pomari.png"))
        self.launch()
        ok, st = self.wait_status(lambda s: s.get("phase") == "idle", limit=30)
        if not ok:
            self.need_alive()
            raise Fatal(f"'pomari status --json' does not report idle: {st}")
        try:
            box = self.item_picture("item-idle.png")
        except StepFailed as e:
            raise Fatal(e) from e
        self.report.ok("launch", f"idle, item drawn at {box}")

    def rows(self, state):
        """What the menu must show and must not show in a state."""
        start = self.t("Bắt đầu tập trung (%d phút)", FOCUS_MINUTES)
        pause, resume = self.t("Tạm dừng"), self.t("Tiếp tục")
        finish, skip, cancel = (self.t("Kết thúc phiên sớm (vẫn tính giờ)"),
                                self.t("Bỏ qua giờ nghỉ, tập trung luôn"), self.t("Huỷ"))
        if state == "idle":
            return [start], [pause, resume, cancel]
        if state == "focus":
            return [pause, finish, cancel], [start, resume]
        if state == "paused":
            return [resume, finish, cancel], [start, pause]
        if state == "break":
            return [pause, skip, cancel], [start, finish]
        raise ValueError(state)

    def menu_step(self, step, state, choose, want, describe, label):
        """Opens the panel's menu, checks what it draws for the state, chooses a row and polls
        the status for the effect. Both the picture and the effect are judged."""
        self.need_alive()
        before = self.pomari_windows()
        menu, lines = self.open_menu(state)
        own = bool(self.pomari_windows() - before)
        seen = self.rows_seen(lines, *self.rows(state))
        self.choose(*choose, label=label)
        if own != (self.host.drawn_by == "pomari"):
            want = "Pomari's own menu" if self.host.drawn_by == "pomari" else "the panel's menu"
            got = "Pomari's own menu" if own else "the panel's menu"
            raise StepFailed(f"button {self.host.menu_button} opened {got}, not {want}")
        ok, st = self.wait_status(want)
        if not ok:
            raise StepFailed(f"{describe} did not happen: status {compact(st)}"
                             + (f"; {seen}" if seen else ""))
        if seen:
            raise StepFailed(f"{describe} happened, but {seen}")
        self.report.ok(step, describe + (f"; menu at {menu}" if menu else ""))

    def step_keys(self):
        """Where rows are chosen with the pointer, the keyboard still reaches the menu: opened
        after the state changed elsewhere, a key moves the highlight within it."""
        self.cli("stop")
        self.cli("start")
        ok, st = self.wait_status(lambda s: s.get("phase") == "focus")
        if not ok:
            raise StepFailed(f"'pomari start' did not start a focus period: {compact(st)}")
        self.open_menu("keys")
        before = self.shot("keys-before.png")
        key("Down", "Down")
        moved = poll(5, lambda: changed_box(before, self.shot(), self.still_area()), interval=0.3)
        screenshot(os.path.join(self.art, "keys-after.png"))
        self.close_menu()
        self.cli("stop")
        if not moved:
            raise StepFailed("Down in the menu opened after a change moved no highlight "
                             "(keys-after.png)")
        self.report.ok("keys", "Down moved the highlight in the menu opened after a change")

    def step_start_focus(self):
        self.menu_step("start-focus", "idle", (1,),
                       lambda s: s.get("phase") == "focus" and not s.get("paused"),
                       "'Start Focus' started a focus period",
                       self.t("Bắt đầu tập trung (%d phút)", FOCUS_MINUTES))
        self.picture_item("item-focus.png")

    def ensure(self, state):
        """Brings Pomari to a state from the command line when the step before did not leave it
        there (it failed), so that each step is judged on its own; says whether it had to."""
        checks = {
            "idle": lambda s: s.get("phase") == "idle",
            "focus": lambda s: s.get("phase") == "focus" and not s.get("paused"),
            "paused": lambda s: s.get("phase") == "focus" and s.get("paused") is True,
        }
        if checks[state](self.status()):
            return False
        self.cli("stop")  # refused when idle already
        if state != "idle":
            self.cli("start")
        if state == "paused":
            self.cli("pause")
        ok, st = self.wait_status(checks[state])
        if not ok:
            raise StepFailed(f"could not bring Pomari to {state} from the command line: "
                             f"{compact(st)}")
        return True

    def step_pause_after_change(self):
        """The state changes elsewhere (the command line) between two openings: the menu must
        follow it."""
        self.cli("stop")  # refused when idle already
        code, out, err = self.cli("start")
        if code != 0:
            raise StepFailed(f"'pomari start': exit {code}: {err.strip()[:200]}")
        ok, st = self.wait_status(lambda s: s.get("phase") == "focus" and not s.get("paused"))
        if not ok:
            raise StepFailed(f"'pomari start' did not start a focus period: {compact(st)}")
        self.menu_step("pause-after-command-line", "focus", (1,),
                       lambda s: s.get("phase") == "focus" and s.get("paused") is True,
                       "'Pause' paused the focus period started from the command line",
                       self.t("Tạm dừng"))
        self.picture_item("item-paused.png")

    def step_tooltip_paused(self):
        """Hovering the item of a paused focus period: the tooltip the panel draws says it is
        paused (LXQt's panel draws the tooltip's title alone, which therefore holds the whole
        sentence)."""
        note = " (paused from the command line first)" if self.ensure("paused") else ""
        box = self.find_item()
        area = self.still_area()
        before = self.shot("tooltip-before.png")
        xdo("mousemove", box[0] + box[2] // 2, box[1] + box[3] // 2)
        last = [None]

        def drawn():
            now = self.shot()
            changed = changed_box(before, now, area)
            if not (changed and changed[2] >= 40 and changed[3] >= 10):
                return None
            steady = last[0] is not None and changed_box(last[0], now, area) is None
            last[0] = now
            return changed if steady else None

        tip = poll(8, drawn, interval=0.3)
        rest_pointer()
        if not tip:
            screenshot(os.path.join(self.art, "no-tooltip-paused.png"))
            raise StepFailed("hovering the item drew no tooltip within 8 s (no-tooltip-paused.png)")
        path = crop(last[0], tip, os.path.join(self.art, "tooltip-paused.png"), margin=4)
        lines = ocr(path)
        # Gone before the next step takes its pictures.
        poll(5, lambda: changed_box(before, self.shot(), area) is None, interval=0.3)
        # A one-minute period paused within its minute: the tooltip names whole minutes.
        want = self.t("%@, tạm dừng, còn %@", self.t("Đang tập trung"), self.t("%d phút", 1))
        if lines is None:
            self.report.ok("tooltip-paused", f"a tooltip drawn at {tip} (no OCR to read it)"
                           + note)
            return
        if not mentions(lines, want):
            raise StepFailed(f"the tooltip reads {lines}, not {want!r} (tooltip-paused.png)")
        self.report.ok("tooltip-paused", f"the tooltip reads {want!r}" + note)

    def step_accessible_desc(self):
        """GNOME Shell's AppIndicator extension names the item to a screen reader from
        IconAccessibleDesc, read again at each NewIcon: it reads the running phase, and the
        shell logged no failure to read it."""
        self.ensure("focus")
        items = run(["busctl", "--user", "get-property", "org.kde.StatusNotifierWatcher",
                     "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                     "RegisteredStatusNotifierItems"], check=False).stdout
        # Registered by bus name, or by name and object path.
        m = re.search(r'"([^"/]+)(/[^"]*)?"', items)
        if not m:
            raise StepFailed(f"no item registered with the extension's watcher: {items.strip()}")
        desc = run(["busctl", "--user", "get-property", m.group(1),
                    m.group(2) or "/StatusNotifierItem",
                    "org.kde.StatusNotifierItem", "IconAccessibleDesc"], check=False).stdout
        want = self.t("%@, còn %@", self.t("Đang tập trung"), "00:00")
        if not re.search(re.escape(want).replace("0", r"\d"), desc):
            raise StepFailed(f"IconAccessibleDesc is {desc.strip()!r}, not the running phase")
        # Long enough for the extension to have read the item again after a few NewIcon.
        time.sleep(3)
        with open(os.path.join(self.args.work, "panel.log"), encoding="utf-8",
                  errors="replace") as f:
            complaints = [line.strip() for line in f if "AccessibleDesc" in line]
        self.cli("stop")
        if complaints:
            raise StepFailed(f"the shell logged: {complaints[:3]}")
        self.report.ok("accessible-desc", f"IconAccessibleDesc reads {desc.strip()}; the shell "
                       "logged nothing about it")

    def step_resume(self):
        note = " (paused from the command line first)" if self.ensure("paused") else ""
        self.menu_step("resume", "paused", (1,),
                       lambda s: s.get("phase") == "focus" and not s.get("paused"),
                       "'Resume' resumed the focus period" + note, self.t("Tiếp tục"))

    def step_cancel(self):
        note = " (started from the command line first)" if self.ensure("focus") else ""
        # Pause, Add 5 Minutes, Finish Focus Early, Cancel.
        self.menu_step("cancel", "focus", (4,), lambda s: s.get("phase") == "idle",
                       "'Cancel' ended the focus period" + note, self.t("Huỷ"))

    def step_settings_toggle(self):
        self.ensure("idle")
        before = bool(self.defaults().get("autoBreak", True))
        self.need_alive()
        windows = visible_windows()
        menu, _ = self.open_menu("settings")
        # Idle rows a person can choose: Start Focus, Short Break, Long Break, View Statistics,
        # Settings; in Settings: Focus Time, Short Break, Long Break, Long Break After, Start
        # Breaks Automatically.
        if self.host.pointer:
            self.click_row(self.t("Cài đặt"), *self.menu_shot, click=self.host.submenu_click)
        else:
            key(*["Down"] * 5)
            key(*self.host.submenu_keys)
        shot, grown = self.submenu_on_screen(menu, windows)
        if self.host.pointer:
            # Only the submenu's side: OCR runs rows of two menus side by side into one. (A
            # submenu opened by a click opens in place, within the menu.)
            gx, gy, gw, gh = grown
            if self.host.submenu_click:
                pass
            elif gx < menu[0]:
                grown = (gx, gy, menu[0] - gx, gh)
            elif gx + gw > menu[0] + menu[2]:
                grown = (menu[0] + menu[2], gy, gx + gw - menu[0] - menu[2], gh)
            self.click_row(self.t("Tự bắt đầu giờ nghỉ"), shot, grown)
        else:
            key(*["Down"] * 4)
            key("Return")
        poll(5, self.menu_closed, interval=0.3)
        rest_pointer()
        toggled = poll(8, lambda: bool(self.defaults().get("autoBreak", True)) != before,
                       interval=0.3)
        if not toggled:
            raise StepFailed(f"'Start Breaks Automatically' did not toggle (still {before} in "
                             f"the store)")
        self.report.ok("settings-toggle", f"'Start Breaks Automatically' {before} -> {not before};"
                       " the submenu opened on screen")

    def submenu_on_screen(self, menu, windows):
        """The submenu that the keys opened is drawn beside (or in) the menu, and every window
        that opened for the menu lies wholly on the screen: a submenu placed past the screen's
        edge is chosen from blind."""
        grown = [None]

        def drawn():
            now = self.shot("submenu.png")
            box = changed_box(self.menu_before, now, self.host.menu_area)
            if box and (box[0] < menu[0] or box[1] < menu[1] or box[0] + box[2] > menu[0] + menu[2]
                        or box[1] + box[3] > menu[1] + menu[3]):
                grown[0] = box
                return True
            return False

        if not poll(5, drawn, interval=0.3):
            raise StepFailed(f"the Settings submenu drew nothing on screen beside the menu at {menu}")
        self.menus += 1
        shot = self.shot("submenu.png")
        crop(shot, grown[0],
             os.path.join(self.art, f"menu-{self.menus:02d}-settings-submenu.png"), margin=8)
        off = []
        for win in visible_windows() - windows:
            try:
                x, y, w, h = geometry(win)
            except StepFailed:
                continue  # gone in the meantime
            # Toolkits keep tiny helper windows far off screen (GTK's at -100,-100); a menu is
            # larger.
            if w >= 40 and h >= 20 and (x < 0 or y < 0 or x + w > SCREEN[0] or y + h > SCREEN[1]):
                off.append(f"{w}x{h}+{x}+{y}")
        if off:
            raise StepFailed(f"the menu's windows reach past the screen's edge: {', '.join(off)}")
        return shot, grown[0]

    def step_phase_end(self):
        """A focus period ends by itself; the break that follows (the settings row turned
        automatic breaks on) shows in the item and in the next menu, which must follow a change
        Pomari made on its own."""
        self.ensure("focus")
        note = ""
        ok, st = self.wait_status(lambda s: s.get("phase") not in ("focus", None),
                                  limit=FOCUS_MINUTES * 60 + 30)
        if not ok:
            raise StepFailed(f"the focus period did not end: {compact(st)}")
        if st.get("phase") == "idle":
            # Automatic breaks are still off (the settings step failed): a break by hand.
            self.cli("start", "short")
            note = " (automatic breaks were off: the break was started from the command line)"
            ok, st = self.wait_status(lambda s: s.get("phase") not in ("focus", "idle", None))
            if not ok:
                raise StepFailed(f"'pomari start short' started no break: {compact(st)}")
        self.picture_item("item-break.png")
        # Pause, Add 5 Minutes, Skip Break, Cancel.
        self.menu_step("phase-end", "break", (4,), lambda s: s.get("phase") == "idle",
                       "after the focus period ended, 'Cancel' ended the break" + note,
                       self.t("Huỷ"))

    def step_countdown(self):
        """Started from the command line, the phase's time left shows in the top bar as mm:ss
        and counts down there by itself."""
        self.ensure("idle")
        self.cli("start")
        ok, st = self.wait_status(lambda s: s.get("phase") == "focus")
        if not ok:
            raise StepFailed(f"'pomari start' did not start a focus period: {compact(st)}")
        readings = []

        def read():
            shot = self.shot("countdown.png")
            rows = ocr_rows(shot, self.host.region) or []
            for text, _ in rows:
                m = re.search(r"(\d{2})[:.](\d{2})", text)
                if m:
                    readings.append(int(m.group(1)) * 60 + int(m.group(2)))
                    return len(readings) >= 2 and readings[-1] < readings[0]
            return False

        counted = poll(15, read, interval=1)
        crop(self.shot("now.png"), self.host.region, os.path.join(self.art, "item-countdown.png"))
        self.cli("stop")
        if shutil.which("tesseract") is None:
            raise StepFailed("reading the countdown needs tesseract")
        if not counted:
            raise StepFailed(f"no countdown counting down in the top bar (read {readings})")
        self.report.ok("countdown", f"the top bar counted {readings[0]} s -> {readings[-1]} s")

    def step_third_level(self):
        """A row three levels down (Settings > Short Break > 10 min), each submenu opened in
        place by a click, as the shell's own menus open theirs."""
        self.ensure("idle")
        before = int(self.defaults().get("short", 5))
        want = 10 if before != 10 else 3
        windows = visible_windows()
        menu, _ = self.open_menu("third-level")
        self.click_row(self.t("Cài đặt"), *self.menu_shot)
        shot, grown = self.submenu_on_screen(menu, windows)
        # "Short Break: 5 min" in Settings, not "Short Break (5 min)" above it.
        label = self.t("%@: %d phút", self.t("Nghỉ ngắn"), before)
        self.click_row(label, shot, grown, lowest=True)
        time.sleep(1)
        shot = self.shot("third.png")
        # Below the panel's strip, whose clock ticks: the menu alone, which OCR reads best
        # without the desktop around it.
        area = changed_box(self.menu_before, shot, self.still_area()) or grown
        self.menus += 1
        crop(shot, area, os.path.join(self.art, f"menu-{self.menus:02d}-third-level.png"),
             margin=8)
        self.click_row(self.t("%d phút", want), shot, area, lowest=True)
        poll(5, self.menu_closed, interval=0.3)
        rest_pointer()
        if not poll(8, lambda: int(self.defaults().get("short", 0)) == want, interval=0.3):
            raise StepFailed(f"'{want} min' under Settings > Short Break did not set the short "
                             f"break (store: {self.defaults().get('short')})")
        self.report.ok("third-level", f"Settings > Short Break > {want} min set the short break "
                       f"({before} -> {want})")

    def shell_settings(self, *args):
        """gsettings on the shell's own settings (those of the session's home)."""
        env = dict(os.environ, XDG_CONFIG_HOME=os.environ["E2E_SHELL_CONFIG_HOME"])
        return run(["gsettings", *args[:1], "org.gnome.shell", *args[1:]], check=False,
                   env=env).stdout

    def login_again(self, extension):
        """GNOME Shell started anew in place of the running one, as at a login: with or without
        Pomari's extension where it looks. Ready once the new shell answers on the bus."""
        def shell_pid():
            out = run(["busctl", "--user", "call", "org.freedesktop.DBus", "/org/freedesktop/DBus",
                       "org.freedesktop.DBus", "GetConnectionUnixProcessID", "s",
                       "org.gnome.Shell"], timeout=10, check=False).stdout.split()
            return int(out[1]) if len(out) == 2 else None

        old = shell_pid()
        logf = open(os.path.join(self.art, f"shell-{extension}.log"), "w", encoding="utf-8")
        shell = subprocess.Popen(["bash", self.args.shell, extension], stdout=logf,
                                 stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        with open(self.args.pids, "a", encoding="utf-8") as f:
            f.write(f"{shell.pid}\n")
        if not poll(120, lambda: shell_pid() not in (None, old), interval=0.5):
            raise Fatal(f"GNOME Shell did not start anew ({extension} the extension)")
        rest_pointer()
        self.settle()
        key("Escape")  # out of the overview it starts in
        self.settle()

    def step_after_login(self):
        """Installed while the person is logged in, the extension is unknown to the running
        shell: Pomari puts it among those the shell turns on, and opens its small window, which
        a person uses with the pointer; at the next login the indicator shows the running
        phase."""
        if self.pomari.poll() is None:  # the quit step failed
            self.cli("quit")
            poll(15, lambda: self.pomari.poll() is not None, interval=0.3)
        self.shell_settings("set", "enabled-extensions", "[]")
        self.login_again("without")
        self.baseline = self.shot("baseline-after-login.png")
        before = self.pomari_windows()
        self.launch()
        windows = poll(20, lambda: self.pomari_windows() - before, interval=0.5)
        if not windows:
            raise StepFailed("no window of Pomari's opened where nothing shows its item")
        enabled = self.shell_settings("get", "enabled-extensions")
        if "pomari@" not in enabled:
            raise StepFailed(f"the extension is not among those the shell turns on: {enabled}")
        win = next(iter(windows))
        box = screen_box(win)
        time.sleep(1)
        shot = self.shot("window.png")
        crop(shot, box, os.path.join(self.art, "small-window.png"))
        # The Menu button spans the window's foot; its shaded label is read as one line.
        x, y, w, h = box
        button = ocr_line(shot, (x, y + h - 45, w, 45))
        if button is not None and self.t("Trình đơn").lower() not in button.lower():
            raise StepFailed(f"the small window's foot reads {button!r}, no Menu button")
        press(x + w // 2, y + h - 22, 1)
        opened = poll(10, lambda: self.pomari_windows() - before - windows, interval=0.3)
        if not opened:
            raise StepFailed("the small window's Menu button opened no menu")
        time.sleep(0.5)
        menu_box = screen_box(next(iter(opened)))
        shot = self.shot("window-menu.png")
        crop(shot, menu_box, os.path.join(self.art, "small-window-menu.png"))
        self.click_row(self.t("Bắt đầu tập trung (%d phút)", FOCUS_MINUTES), shot, menu_box)
        ok, st = self.wait_status(lambda s: s.get("phase") == "focus")
        if not ok:
            raise StepFailed(f"'Start Focus' in the small window's menu started nothing: "
                             f"{compact(st)}")
        self.login_again("with")
        try:
            box = self.item_picture("item-after-login.png")
        except StepFailed as e:
            raise StepFailed(f"after the next login no indicator showed: {e}") from e
        self.report.ok("after-login", "installed while logged in: the extension was put among "
                       "those turned on, the small window's menu started a focus period by "
                       f"clicks, and after a login anew the indicator showed it at {box}")

    def window_drawn(self, limit=25):
        """The box of what Pomari drew on the bare desktop since the baseline (its small window),
        once it holds still; None when nothing came."""
        last = [None]

        def found():
            run(["dunstctl", "close-all"], check=False)
            box = changed_box(self.baseline, self.shot("now.png"), self.host.region)
            steady = box is not None and box == last[0]
            last[0] = box
            return box if steady and box[2] >= 120 and box[3] >= 60 else None

        return poll(limit, found, interval=0.5)

    def step_window(self):
        """Where nothing can show the item, Pomari opens its small window by itself."""
        weston_park()
        self.settle()
        self.baseline = self.shot("baseline.png")
        shutil.copy(self.baseline, os.path.join(self.art, "desktop-before-pomari.png"))
        self.launch()
        ok, st = self.wait_status(lambda s: s.get("phase") == "idle", limit=30)
        if not ok:
            self.need_alive()
            raise Fatal(f"'pomari status --json' does not report idle: {st}")
        box = self.window_drawn()
        if not box:
            raise Fatal("no window opened on a desktop with no tray")
        self.window_box = box
        shot = self.shot("window.png")
        crop(shot, box, os.path.join(self.art, "small-window.png"))
        lines = [text for text, _ in ocr_rows(shot, box) or []]
        # The Menu button spans the window's foot.
        x, y, w, h = box
        self.button_box = (x, y + h - 45, w, 45)
        button = ocr_line(shot, self.button_box)
        seen = self.rows_seen(lines or None, [self.t("Sẵn sàng")])
        if button is not None and self.t("Trình đơn").lower() not in button.lower():
            seen = (seen or "") + f" the foot of the window reads {button!r}, no Menu button"
        if seen:
            raise StepFailed(f"the window opened, but {seen}")
        self.report.ok("window", f"Pomari's small window opened at {box}")

    def step_window_menu(self):
        """The window's Menu button opens Pomari's menu; its first row starts a focus period,
        and the window counts it down."""
        shot = self.shot("window.png")
        x, y, w, h = self.button_box
        weston_point(x + w // 2, y + h // 2)
        xdo("click", 1)
        menu = poll(10, lambda: changed_box(shot, self.shot("menu.png"), self.host.region),
                    interval=0.3)
        if not menu:
            raise StepFailed("the window's Menu button opened nothing")
        time.sleep(0.5)
        shot = self.shot("menu.png")
        menu = changed_box(self.baseline, shot, self.host.region)
        self.menus += 1
        crop(shot, menu, os.path.join(self.art, f"menu-{self.menus:02d}-small-window.png"))
        rows = ocr_rows(shot, menu) or []
        found = [b for text, b in rows
                 if mentions([text], self.t("Bắt đầu tập trung (%d phút)", FOCUS_MINUTES))]
        if not found:
            raise StepFailed("no row reads 'Start Focus' in the window's menu: "
                             + " | ".join(text for text, _ in rows))
        x, y, w, h = found[0]
        weston_point(x + 8, y + h // 2)
        xdo("click", 1)
        ok, st = self.wait_status(lambda s: s.get("phase") == "focus")
        if not ok:
            raise StepFailed(f"'Start Focus' in the window's menu started nothing: {compact(st)}")
        weston_park()
        time.sleep(1.5)
        shot = self.shot("counting.png")
        crop(shot, self.window_box, os.path.join(self.art, "small-window-focus.png"))
        rows = " ".join(text for text, _ in ocr_rows(shot, self.window_box) or [])
        if not re.search(r"\d{2}[:.]\d{2}", rows):
            raise StepFailed(f"the window shows no time left while focusing: {rows}")
        self.report.ok("window-menu", "the Menu button opened Pomari's menu; 'Start Focus' "
                       "started a focus period, counted down in the window")

    def step_second_launch(self):
        """Closed with Esc, the window comes back in front when Pomari is launched again."""
        key("Escape")
        weston_park()
        gone = poll(10, lambda: (run(["dunstctl", "close-all"], check=False) and False)
                    or changed_box(self.baseline, self.shot("now.png"), self.host.region) is None,
                    interval=0.5)
        if not gone:
            raise StepFailed("Esc did not close the small window")
        code, _, err = self.cli()
        if code != 0:
            raise StepFailed(f"launching Pomari again: exit {code}: {err.strip()[:200]}")
        box = self.window_drawn(limit=15)
        if not box:
            raise StepFailed("launching Pomari again opened no window")
        self.need_alive()
        self.report.ok("second-launch", f"Esc closed the window; launching Pomari again brought "
                       f"it back at {box}")

    def step_quit_command(self):
        code, _, err = self.cli("quit")
        if code != 0 or not poll(15, lambda: self.pomari.poll() is not None, interval=0.3):
            raise StepFailed(f"'pomari quit' did not end Pomari: exit {code}: {err.strip()[:200]}")
        self.report.ok("quit", f"'pomari quit' ended it (status {self.pomari.returncode})")

    def step_beside_appindicator(self):
        """With the AppIndicator extension on as well, Pomari is in the top bar once: the
        extension takes the item in (it registered with the extension's watcher) and leaves it
        out while the indicator shows Pomari."""
        self.need_alive()
        alone = self.item_picture("item-indicator-alone.png")
        uuid = "ubuntu-appindicators@ubuntu.com"
        self.shell_settings("set", "enabled-extensions", f"['{uuid}', 'pomari@pomari.org']")
        self.login_again("with")
        registered = poll(30, lambda: "StatusNotifierItem" in run(
            ["busctl", "--user", "get-property", "org.kde.StatusNotifierWatcher",
             "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
             "RegisteredStatusNotifierItems"], check=False).stdout, interval=0.5)
        if not registered:
            raise StepFailed("Pomari's item did not register with the AppIndicator extension")
        time.sleep(2)
        box = self.item_picture("item-beside-appindicator.png")
        if alone and box[2] > alone[2] + 8:
            raise StepFailed(f"the top bar shows more than the indicator: {box} against {alone} "
                             "(item-beside-appindicator.png)")
        self.cli("stop")
        self.report.ok("beside-appindicator", "registered with the AppIndicator extension's "
                       f"watcher, Pomari shows in the top bar once ({box})")

    def pomari_windows(self):
        """Pomari's mapped windows (its own menus among them): those of every process of this
        run whose name starts with "pomari"."""
        wins = set()
        for pid in tagged_pids(self.args.tag):
            try:
                with open(f"/proc/{pid}/comm", encoding="utf-8") as f:
                    if not f.read().startswith("pomari"):
                        continue
            except OSError:
                continue
            out = xdo("search", "--all", "--onlyvisible", "--pid", pid).stdout
            wins.update(int(w) for w in out.split())
        return wins

    def step_other_button(self):
        """The button that does not open the panel's menu must still lead somewhere useful: a
        menu (the panel's or Pomari's own) whose first row starts a focus period."""
        self.ensure("idle")
        button = 1 if self.host.menu_button == 3 else 3
        before = self.pomari_windows()
        menu, lines = self.open_menu(f"button-{button}", button=button)
        own = bool(self.pomari_windows() - before)
        drawer = "Pomari's own menu" if own else "the panel's menu"
        seen = self.rows_seen(lines, *self.rows("idle"))
        self.choose(1, label=self.t("Bắt đầu tập trung (%d phút)", FOCUS_MINUTES))
        ok, st = self.wait_status(lambda s: s.get("phase") == "focus" and not s.get("paused"))
        keys = ""
        if ok and own:
            keys = self.own_menu_keys(button)
        self.cli("stop")
        if not ok:
            raise StepFailed(f"button {button} opened {drawer}, but its first row started "
                             f"nothing: {compact(st)}" + (f"; {seen}" if seen else ""))
        if seen:
            raise StepFailed(f"button {button} opened {drawer}; 'Start Focus' worked, but {seen}")
        self.report.ok(f"button-{button}", f"opened {drawer}; its 'Start Focus' started a focus "
                       "period" + keys)

    def own_menu_keys(self, button):
        """The keys Pomari's own menu shows beside a row act while it is open: Ctrl+P pauses."""
        self.open_menu(f"button-{button}-keys", button=button)
        key("ctrl+p")
        ok, st = self.wait_status(lambda s: s.get("paused") is True)
        # Away from the panel's strip, where the item itself has just changed.
        closed = poll(10, lambda: changed_box(self.menu_before, self.shot(), self.still_area())
                      is None, interval=0.3)
        rest_pointer()
        if not ok:
            self.close_menu()
            raise StepFailed(f"Ctrl+P in Pomari's own menu paused nothing: {compact(st)}")
        if not closed:
            raise StepFailed("Ctrl+P in Pomari's own menu paused, but the menu stayed open")
        return "; Ctrl+P in it paused the period and closed it"

    def step_quit(self):
        """The last row ends Pomari, and its item leaves the panel."""
        self.ensure("idle")
        menu, lines = self.open_menu("quit")
        seen = self.rows_seen(lines, [self.t("Thoát Pomari")])
        # The idle rows a person can choose: Start Focus, Short Break, Long Break, View
        # Statistics, Settings, Check for Updates, About, Quit. (Up from no highlighted row
        # does not reach the last one in every panel: the shell's menus do not wrap.)
        self.choose(8, label=self.t("Thoát Pomari"))
        if not poll(15, lambda: self.pomari.poll() is not None, interval=0.3):
            raise StepFailed("'Quit Pomari' did not end Pomari within 15 s"
                             + (f"; {seen}" if seen else ""))
        code = self.pomari.returncode
        if code != 0:
            raise StepFailed(f"Pomari ended with status {code} after 'Quit Pomari'")
        rest_pointer()

        def item_gone():
            box = changed_box(self.baseline, self.shot("now.png"), self.host.region)
            # MATE's notification area may keep a grip of its own (a few pixels wide) where its
            # last item was; the item is gone once nothing near its width is left.
            return box is None or (self.item_box is not None and box[2] * 3 < self.item_box[2])

        gone = poll(15, item_gone, interval=0.5)
        if not gone:
            crop(self.shot("now.png"), self.host.region, os.path.join(self.art, "item-after-quit.png"))
            raise StepFailed("Pomari ended, but the panel still draws something in its place "
                             "(item-after-quit.png)")
        self.report.ok("quit", "'Quit Pomari' ended it (status 0) and its item left the panel")

    # -- the order of the run --

    def main(self):
        steps = [
            ("window", self.step_window),
            ("window-menu", self.step_window_menu),
            ("second-launch", self.step_second_launch),
            ("quit", self.step_quit_command),
        ] if self.host.name == "weston" else [
            ("launch", self.step_launch),
            ("start-focus", self.step_start_focus),
            ("pause-after-command-line", self.step_pause_after_change),
            *([("tooltip-paused", self.step_tooltip_paused)] if self.host.tooltip
              else []),
            ("resume", self.step_resume),
            ("cancel", self.step_cancel),
            ("settings-toggle", self.step_settings_toggle),
            ("phase-end", self.step_phase_end),
            ("other-button", self.step_other_button),
            *([("keys", self.step_keys), ("accessible-desc", self.step_accessible_desc)]
              if self.host.name == "gnome" else []),
            *([("countdown", self.step_countdown), ("third-level", self.step_third_level),
               ("keys", self.step_keys)] if self.host.name == "topbar" else []),
            ("quit", self.step_quit),
            *([("after-login", self.step_after_login),
               ("beside-appindicator", self.step_beside_appindicator)] if self.args.shell else []),
        ]
        try:
            self.prepare()
        except (Fatal, OSError, StepFailed) as e:
            self.report.fail("prepare", e)
            return
        try:
            run_steps(self.report, steps, recover=self.recover)
            hold = float(os.environ.get("E2E_HOLD", "0") or 0)
            if hold > 0:
                # For a look at the session by hand: its environment is in session.env.
                with open(os.path.join(self.art, "session.env"), "w", encoding="utf-8") as f:
                    for k in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS"):
                        f.write(f"export {k}={self.env.get(k, '')}\n")
                    f.write(f"export POMARI_ENV_HOME={self.home}\n")
                time.sleep(hold)
        finally:
            self.stop()
            summary = summarize_traffic(os.path.join(self.art, "dbusmenu-traffic.txt"))
            with open(os.path.join(self.art, "dbusmenu-summary.txt"), "w", encoding="utf-8") as f:
                f.write("\n".join(summary) + "\n")
            for line in summary:
                log(f"menu traffic: {line}")

    def recover(self):
        """After a failed step: no menu left open, and the next step may expect a known state
        only from its own set-up."""
        try:
            key("Escape")
            key("Escape")
            rest_pointer()
        except (StepFailed, subprocess.SubprocessError, OSError):
            pass

    def stop(self):
        if self.pomari is not None and self.pomari.poll() is None:
            end_process(self.pomari)


def summarize_traffic(path):
    """What the panel asked of the item and its exported menu, from dbus-monitor's record: each
    method with how often it was called and its arguments in short, and the signals Pomari
    sent."""
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
    except OSError:
        return []
    counts, details = {}, {}
    blocks = re.split(r"\n(?=(?:method call|method return|signal|error) )", text)
    for block in blocks:
        head, _, body = block.partition("\n")
        m = re.search(r"interface=(?:com\.canonical\.dbusmenu|org\.kde\.StatusNotifierItem); "
                      r"member=(\w+)", head)
        if not m:
            continue
        kind = "signal" if head.startswith("signal") else "call"
        name = f"{kind} {m.group(1)}"
        counts[name] = counts.get(name, 0) + 1
        ints = re.findall(r"^\s*int32 (-?\d+)", body, flags=re.M)
        events = re.findall(r'string "(clicked|opened|closed|hovered)"', body)
        if m.group(1) == "GetLayout" and len(ints) >= 2:
            detail = f"parent {ints[0]} depth {ints[1]}"
        elif m.group(1) in ("Event", "EventGroup"):
            detail = "events " + ",".join(events) if events else ""
        elif m.group(1) in ("AboutToShow", "AboutToShowGroup"):
            detail = "ids " + ",".join(ints[:6]) if ints else "no ids"
        else:
            detail = ""
        if detail:
            d = details.setdefault(name, {})
            d[detail] = d.get(detail, 0) + 1
    lines = []
    for name, n in sorted(counts.items()):
        extra = "; ".join(f"{k} (x{v})" for k, v in sorted(details.get(name, {}).items(),
                                                          key=lambda kv: -kv[1])[:6])
        lines.append(f"{name} x{n}" + (f": {extra}" if extra else ""))
    return lines


def compact(status):
    keys = ("phase", "paused", "remaining", "remainingSeconds")
    return {k: status[k] for k in keys if k in status} or status


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", required=True, choices=sorted(HOSTS))
    ap.add_argument("--pomari", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--artifacts", required=True)
    ap.add_argument("--tag", required=True)
    ap.add_argument("--pids", required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--user", help="runs Pomari as this user (the Wayland session's)")
    ap.add_argument("--wayland", help="the Wayland socket Pomari connects to, instead of X11")
    ap.add_argument("--shell", help="starts GNOME Shell anew, as a login does: 'with' or "
                    "'without' Pomari's extension where the shell looks")
    args = ap.parse_args()
    run_ = Run(args)
    return drive(run_, run_.stop)

if __name__ == "__main__":
    sys.exit(main())
