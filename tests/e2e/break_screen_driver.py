"""The break screen as a person meets it on two monitors: Pomari started as a person starts it,
breaks started with its command line, the windows read back from the X server (which client
made them, where they stand) and from pictures of the screen, real keys and pointer presses
through XTEST, monitors taken away and added with RandR while the break lasts.

usage: break_screen_driver.py <pomari executable> <artifacts dir> <work dir> <run tag>
Prints "PASS <step>" / "FAIL <step>: <reason>" lines, also into <artifacts>/driver.log."""

import json
import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_common import (Fatal, PomariCommands, Report, StepFailed, copy_app, drive,  # noqa: E402
                        end_process, log, make_home, poll, pomari_env, run, run_steps, sanitizer_report,
                        screenshot, xdo)

# The monitors break_screen.sh makes: (name, x, y, width, height).
MONITORS = [("left", 0, 0, 1280, 800), ("right", 1280, 0, 1280, 800)]
# The screen's ground, as BreakWindow paints it.
GROUND = (0x1D, 0x2B, 0x2A)
SHORT_TITLE = "Short Break"
LONG_TITLE = "Long Break"
SKIP_WORD = "Skip"


def window_box(win):
    """A window's box on the screen as the X server has it."""
    out = run(["xwininfo", "-id", str(win)], check=True).stdout
    v = dict(re.findall(r"^\s*(Absolute upper-left [XY]|Width|Height|Map State):\s*(\S+)", out,
                        re.M))
    if v.get("Map State") != "IsViewable":
        return None
    return (int(v["Absolute upper-left X"]), int(v["Absolute upper-left Y"]), int(v["Width"]),
            int(v["Height"]))


def window_pid(win):
    out = run(["xprop", "-id", str(win), "_NET_WM_PID"], check=False).stdout
    m = re.search(r"=\s*(\d+)", out)
    return int(m.group(1)) if m else None


def pixel(shot, x, y):
    out = run(["convert", shot, "-format", f"%[fx:int(255*p{{{x},{y}}}.r)],"
               f"%[fx:int(255*p{{{x},{y}}}.g)],%[fx:int(255*p{{{x},{y}}}.b)]", "info:"],
              timeout=60).stdout.strip()
    return tuple(int(v) for v in out.split(","))


def near(a, b, tolerance=6):
    return all(abs(p - q) <= tolerance for p, q in zip(a, b))


def word_boxes(shot, box):
    """The words tesseract reads in a box of a screenshot, [(word, (x, y, w, h))] on the
    screen; None without tesseract."""
    if not shutil.which("tesseract"):
        return None
    x0, y0, w, h = box
    big = shot[:-4] + "-words.png"
    # As a block of rows at its own size: sparse reading, or the picture enlarged, loses the
    # buttons' small words between the large dark ground and the large figures.
    run(["convert", shot, "-crop", f"{w}x{h}+{x0}+{y0}", "+repage", "-colorspace", "gray", big],
        timeout=60)
    out = run(["tesseract", big, "-", "--psm", "6", "tsv"], timeout=60, check=False).stdout
    os.unlink(big)
    words = []
    for row in out.splitlines()[1:]:
        f = row.split("\t")
        if len(f) < 12 or f[0] != "5" or not f[11].strip():
            continue
        left, top, width, height = (int(v) for v in f[6:10])
        words.append((f[11].strip(), (x0 + left, y0 + top, width, height)))
    return words


class BreakScreenRun(PomariCommands):
    def __init__(self, pomari, artifacts, work, tag):
        self.art = artifacts
        self.work = os.path.join(work, "pomari")
        self.tag = tag
        self.pids_file = os.path.join(work, "pids")
        self.report = Report(os.path.join(artifacts, "driver.log"))
        self.home, _, self.runtime, self.defaults_path = make_home(self.work)
        with open(self.defaults_path, "w", encoding="utf-8") as f:
            json.dump({"sound": False, "PomLanguage": "en"}, f)
        self.exe = copy_app(pomari, os.path.join(self.work, "app"))
        self.env = pomari_env(self.home, self.runtime, tag, "en")
        self.pomari = None
        self.other = None
        self.pid = None
        self.shots = 0

    # -- Pomari from outside --

    def shot(self, name):
        self.shots += 1
        return screenshot(os.path.join(self.art, f"{self.shots:02d}-{name}.png"))

    # -- what the X server has --

    def pomari_windows(self):
        """Pomari's mapped windows with their boxes, {window: box}, but its tray icon (a small
        window that the tray embeds)."""
        out = xdo("search", "--onlyvisible", "--pid", self.pid).stdout.split()
        boxes = {}
        for w in out:
            box = window_box(int(w))
            if box and box[2] > 100 and box[3] > 100:
                boxes[int(w)] = box
        return boxes

    def covering(self, title):
        """The monitors that a window of Pomari's titled so covers whole, by name."""
        covered = set()
        for w, box in self.pomari_windows().items():
            name = xdo("getwindowname", w).stdout.strip()
            if name != title:
                continue
            for monitor, *rect in MONITORS:
                if tuple(rect) == box:
                    covered.add(monitor)
        return covered

    def wait_covered(self, title, monitors, limit=15):
        want = {m for m, *_ in MONITORS if m in monitors}
        seen = poll(limit, lambda: self.covering(title) == want and want)
        if not seen:
            raise StepFailed(f"windows {self.pomari_windows()} cover {self.covering(title)}, "
                             f"not {sorted(want)}")

    def wait_uncovered(self, limit=10):
        if not poll(limit, lambda: not self.covering(SHORT_TITLE) and
                    not self.covering(LONG_TITLE)):
            raise StepFailed(f"Pomari's windows are still there: {self.pomari_windows()}")

    def ground_everywhere(self, shot):
        """Each monitor's picture shows the break screen's ground (a corner away from text)."""
        for monitor, x, y, w, h in MONITORS:
            for px, py in ((x + 20, y + 20), (x + w - 20, y + h - 20)):
                seen = pixel(shot, px, py)
                if not near(seen, GROUND):
                    raise StepFailed(f"{monitor} at {px},{py} shows {seen}, not {GROUND}")

    # -- steps --

    def step_launch(self):
        logf = open(os.path.join(self.art, "pomari.log"), "w", encoding="utf-8")
        self.pomari = subprocess.Popen([self.exe], env=self.env, stdout=logf,
                                       stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                       cwd=self.home)
        with open(self.pids_file, "a", encoding="utf-8") as f:
            f.write(f"{self.pomari.pid}\n")
        if not poll(20, lambda: self.status().get("phase") == "idle"):
            raise Fatal("Pomari did not answer on the bus within 20 s")
        out = run(["busctl", "--user", "call", "org.freedesktop.DBus", "/org/freedesktop/DBus",
                   "org.freedesktop.DBus", "GetConnectionUnixProcessID", "s",
                   "org.pomari.Pomari"]).stdout
        self.pid = int(out.split()[-1])
        if self.pomari_windows():
            raise StepFailed(f"windows while idle: {self.pomari_windows()}")
        self.report.ok("launch", f"pid {self.pid}, no window while idle")

    def step_setting(self):
        # Off unless chosen: a break without it shows nothing.
        self.command("start", "short")
        time.sleep(1.5)
        windows = self.pomari_windows()
        self.command("stop")
        if windows:
            raise StepFailed(f"windows with the setting off: {windows}")
        self.command("set", "break-screen", "on")
        with open(self.defaults_path, encoding="utf-8") as f:
            stored = json.load(f).get("breakScreen")
        if stored is not True:
            raise StepFailed(f"the store holds breakScreen {stored!r}")
        self.report.ok("off-by-default-then-set-on")

    def step_focus_shows_nothing(self):
        self.command("start", "focus")
        time.sleep(1.5)
        windows = self.pomari_windows()
        self.command("stop")
        if windows:
            raise StepFailed(f"windows during a focus period: {windows}")
        self.report.ok("focus-no-screen")

    def step_short_break_covers_both(self):
        # Another program has the keyboard when the break begins, as during work.
        self.other = subprocess.Popen(["xmessage", "-center", "working"], env=self.env,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def other_active():
            active = xdo("getactivewindow").stdout.strip()
            return active and xdo("getwindowname", active).stdout.strip() == "xmessage"

        if not poll(10, other_active):
            raise StepFailed("the other program's window did not get the focus")
        self.command("start", "short")
        self.wait_covered(SHORT_TITLE, ("left", "right"))
        shot = self.shot("short-break")
        self.ground_everywhere(shot)
        self.report.ok("short-break-covers-both-monitors")

    def step_esc_closes_break_goes_on(self):
        before = self.status()
        xdo("key", "--clearmodifiers", "Escape", check=True)
        self.wait_uncovered()
        after = self.status()
        if after.get("phase") != "shortBreak" or after.get("paused"):
            raise StepFailed(f"the break did not go on: {after}")
        if after.get("endTime") != before.get("endTime"):
            raise StepFailed(f"the break's end moved: {before} then {after}")
        self.report.ok("esc-closes-break-goes-on")

    def step_monitors_come_and_go(self):
        self.command("stop")
        self.command("start", "long")
        self.wait_covered(LONG_TITLE, ("left", "right"))
        run(["xrandr", "--delmonitor", "right"])
        try:
            self.wait_covered(LONG_TITLE, ("left",))
        finally:
            run(["xrandr", "--setmonitor", "right", "1280/338x800/211+1280+0", "none"])
        self.wait_covered(LONG_TITLE, ("left", "right"))
        self.report.ok("monitor-removed-and-added")

    def step_skip_button(self):
        # The long break's screen of the step before, or a new one.
        if self.covering(LONG_TITLE) != {"left", "right"}:
            self.command("stop")
            self.command("start", "long")
            self.wait_covered(LONG_TITLE, ("left", "right"))
        shot = self.shot("long-break")
        _, x, y, w, h = MONITORS[1]
        words = word_boxes(shot, (x, y + h // 2, w, h // 2))
        if words is None:
            raise StepFailed("no tesseract to find the button by its words")
        found = [box for word, box in words if word.rstrip(",") == SKIP_WORD]
        if not found:
            raise StepFailed(f"no '{SKIP_WORD}' on the right monitor: {[w for w, _ in words]}")
        bx, by, bw, bh = found[0]
        xdo("mousemove", bx + bw // 2, by + bh // 2, check=True)
        time.sleep(0.2)
        xdo("click", 1, check=True)
        self.wait_uncovered()
        if not poll(5, lambda: self.status().get("phase") == "focus"):
            raise StepFailed(f"the break was not skipped: {self.status()}")
        self.report.ok("skip-button-clicked", f"at {bx + bw // 2},{by + bh // 2}")

    def step_keyboard_extends(self):
        self.command("stop")
        self.command("start", "short")
        self.wait_covered(SHORT_TITLE, ("left", "right"))
        length = self.status()["phaseLength"]
        # The skip button has the focus; Tab moves it to the other one, Enter presses it.
        xdo("key", "--clearmodifiers", "Tab", check=True)
        time.sleep(0.3)
        xdo("key", "--clearmodifiers", "Return", check=True)
        self.wait_uncovered()
        st = self.status()
        if st.get("phase") != "shortBreak" or st.get("phaseLength") != length + 5 * 60:
            raise StepFailed(f"five minutes were not added: length {length}, then {st}")
        self.report.ok("tab-enter-adds-five-minutes")

    def step_strict(self):
        self.command("stop")
        run(["busctl", "--user", "set-property", "org.pomari.Pomari", "/org/pomari/Pomari",
             "org.pomari.Pomari", "BreakScreenStrict", "b", "true"])
        self.command("start", "short")
        self.wait_covered(SHORT_TITLE, ("left", "right"))
        xdo("key", "--clearmodifiers", "Escape", check=True)
        time.sleep(1)
        if self.covering(SHORT_TITLE) != {"left", "right"}:
            raise StepFailed("Esc closed a strict break's screen")
        # The window manager's key for the next window reaches it not: the window that has the
        # keyboard keeps it (without the hold, openbox would move it to the other monitor's).
        before = xdo("getactivewindow").stdout.strip()
        xdo("key", "--clearmodifiers", "alt+Tab", check=True)
        time.sleep(1)
        active = xdo("getactivewindow").stdout.strip()
        if not before or active != before or window_pid(int(active)) != self.pid:
            name = xdo("getwindowname", active).stdout.strip() if active else None
            raise StepFailed(f"Alt+Tab gave the keyboard from {before} to {active} ({name!r})")
        self.shot("strict")
        xdo("key", "--clearmodifiers", "ctrl+alt+shift+e", check=True)
        self.wait_uncovered()
        if self.status().get("phase") != "shortBreak":
            raise StepFailed(f"the break did not go on: {self.status()}")
        self.report.ok("strict-esc-and-alt-tab-held-emergency-keys-close")

    def step_cancel_takes_it_away(self):
        self.command("stop")
        self.command("start", "short")
        self.wait_covered(SHORT_TITLE, ("left", "right"))
        self.command("stop")
        self.wait_uncovered()
        self.report.ok("cancel-takes-it-away")

    def step_quit_during_break(self):
        self.command("start", "short")
        self.wait_covered(SHORT_TITLE, ("left", "right"))
        self.command("quit")
        try:
            status = self.pomari.wait(20)
        except subprocess.TimeoutExpired as e:
            raise StepFailed("Pomari did not end within 20 s of 'pomari quit'") from e
        if status != 0:
            raise StepFailed(f"Pomari ended with status {status} while its break screen showed")
        self.wait_uncovered()
        self.report.ok("quit-during-break")

    def main(self):
        steps = [
            ("launch", self.step_launch),
            ("setting", self.step_setting),
            ("focus", self.step_focus_shows_nothing),
            ("short-break", self.step_short_break_covers_both),
            ("esc", self.step_esc_closes_break_goes_on),
            ("monitors", self.step_monitors_come_and_go),
            ("skip", self.step_skip_button),
            ("keyboard", self.step_keyboard_extends),
            ("strict", self.step_strict),
            ("cancel", self.step_cancel_takes_it_away),
            ("quit", self.step_quit_during_break),
        ]
        run_steps(self.report, steps)
        self.stop()
        bad = sanitizer_report(os.path.join(self.art, "pomari.log"))
        if bad:
            self.report.fail("sanitizers", bad)

    def stop(self):
        if self.other:
            end_process(self.other)
        if self.pomari:
            self.cli("quit")
            try:
                self.pomari.wait(10)
            except subprocess.TimeoutExpired:
                pass
            end_process(self.pomari)


if __name__ == "__main__":
    if len(sys.argv) != 5:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    r = BreakScreenRun(*sys.argv[1:])
    log("break screen on two monitors")
    sys.exit(drive(r, r.stop))
