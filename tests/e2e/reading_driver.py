"""The statistics window and the break screen as a screen reader and a keyboard-only user meet
them: Pomari runs with its accessibility bridge on, on a private session bus with a real AT-SPI
registry (at-spi-bus-launcher), under openbox on Xvfb. The windows' trees are read back through
the AT-SPI client library, the keys are real key presses (XTEST, through xdotool), and what a
reader is told comes as the events the registry hands a screen reader.

usage: reading_driver.py <pomari executable> <artifacts dir>
Prints "PASS <step>" / "FAIL <step>: <reason>" lines, also into <artifacts>/driver.log."""

import calendar
import datetime
import json
import os
import re
import subprocess
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_common import (Fatal, Report, StepFailed, drive, end_process, log,  # noqa: E402
                        run_steps, xdo)

WINDOW = "Pomari Statistics"
BREAK_WINDOW = "Short Break"
SKIP_BREAK = "Skip Break, Focus Now"
ADD_MINUTES = "Add 5 Minutes"
EXPORT_TITLE = "Export Focus History"


def minutes_words(n):
    return f"{n} minute of focus" if n == 1 else f"{n} minutes of focus"


def spoken(n):
    hours, rest = divmod(n, 60)
    if hours == 0:
        return minutes_words(rest)
    if rest == 0:
        return f"{hours} hour of focus" if hours == 1 else f"{hours} hours of focus"
    return (f"{hours} hour " if hours == 1 else f"{hours} hours ") + minutes_words(rest)


def day_words(day, today):
    named = f"{calendar.day_name[day.weekday()]} {day.day} {calendar.month_name[day.month]}"
    return f"Today, {named}" if day == today else named


def role(obj):
    """The role's name; AT-SPI 2.52 renamed "button" to "button"."""
    name = obj.get_role_name()
    return "button" if name == "push button" else name


def states(obj):
    try:
        return {s.value_nick for s in obj.get_state_set().get_states()}
    except GLib.Error:
        return set()


def walk(obj, depth=0):
    if obj is None or depth > 12:
        return
    yield obj
    try:
        count = obj.get_child_count()
    except GLib.Error:
        return
    for i in range(count):
        try:
            child = obj.get_child_at_index(i)
        except GLib.Error:
            continue
        yield from walk(child, depth + 1)


class Reading:
    def __init__(self, pomari, artifacts):
        self.pomari_path = pomari
        self.art = artifacts
        self.report = Report(os.path.join(artifacts, "driver.log"))
        self.pomari = None
        self.home = os.environ["HOME"]
        self.today = datetime.date.today()
        # Two days before today, the day before and today: a week with a best day.
        self.days = {self.today - datetime.timedelta(days=2): 45,
                     self.today - datetime.timedelta(days=1): 90,
                     self.today: 25}
        self.said = []
        self.listener = None

    # -- the reader's side --

    def pump(self, seconds=0.0):
        """Lets the registry's events in, for a while."""
        end = time.monotonic() + seconds
        context = GLib.MainContext.default()
        while True:
            while context.pending():
                context.iteration(False)
            if time.monotonic() >= end:
                return
            time.sleep(0.05)

    def heard(self, event):
        # An announcement carries its text; a changed description is read from its object.
        text = event.any_data if isinstance(event.any_data, str) else ""
        if not text and event.type.endswith("accessible-description") and event.source:
            try:
                text = event.source.get_description()
            except GLib.Error:
                text = ""
        if text:
            self.said.append((event.type, text))

    def app(self):
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            a = desktop.get_child_at_index(i)
            if a is not None and a.get_name() == "Pomari":
                return a
        return None

    def window(self):
        a = self.app()
        if a is None:
            return None
        for i in range(a.get_child_count()):
            w = a.get_child_at_index(i)
            if w is not None and w.get_name() == WINDOW:
                return w
        return None

    def find(self, wanted, name=None, root=None):
        root = root or self.window()
        for obj in walk(root):
            try:
                if role(obj) == wanted and (name is None or obj.get_name() == name):
                    return obj
            except GLib.Error:
                continue
        return None

    def all(self, wanted, root=None):
        return [o for o in walk(root or self.window()) if role(o) == wanted]

    def focused(self):
        """The innermost object of the window that has the focus, as (role, name)."""
        self.pump(0.1)
        last = None
        for obj in walk(self.window()):
            if "focused" in states(obj):
                last = (role(obj), obj.get_name())
        return last

    def wait_focus(self, want, limit=5):
        end = time.monotonic() + limit
        while True:
            got = self.focused()
            if got == want or time.monotonic() >= end:
                return got
            time.sleep(0.1)

    def key(self, *keys):
        for k in keys:
            xdo("key", "--clearmodifiers", k)
            self.pump(0.15)

    def tiles(self):
        return [o.get_name() for o in self.all("label") if ": " in (o.get_name() or "")]

    def expected_week(self, back=0):
        last = self.today - datetime.timedelta(days=7 * back)
        return [last - datetime.timedelta(days=i) for i in range(6, -1, -1)]

    def item_names(self, days):
        return [f"{day_words(d, self.today)}: {minutes_words(self.days.get(d, 0))}" for d in days]

    # -- the steps --

    def prepare(self):
        store = os.path.join(self.home, ".config", "pomari", "defaults.json")
        os.makedirs(os.path.dirname(store), exist_ok=True)
        with open(store, "w", encoding="utf-8") as f:
            json.dump({"PomLanguage": "en",
                       "minutesByDay": {d.isoformat(): m for d, m in self.days.items()},
                       "sessionsByDay": {self.today.isoformat(): 1}}, f)
        env = dict(os.environ)
        env.update(QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1",
                   QT_QPA_PLATFORM="xcb", ASAN_OPTIONS="detect_leaks=0")
        env.pop("NO_AT_BRIDGE", None)
        log_file = open(os.path.join(self.art, "pomari.log"), "w", encoding="utf-8")
        self.pomari = subprocess.Popen([self.pomari_path], env=env, stdout=log_file,
                                       stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        self.env = env
        self.listener = Atspi.EventListener.new(self.heard)
        for kind in ("object:announcement", "object:property-change:accessible-description"):
            self.listener.register(kind)

    def step_open(self):
        end = time.monotonic() + 30
        while time.monotonic() < end:
            if subprocess.run([self.pomari_path, "stats"], env=self.env, capture_output=True,
                              timeout=20).returncode == 0:
                break
            time.sleep(0.5)
        end = time.monotonic() + 20
        while self.window() is None and time.monotonic() < end:
            self.pump(0.2)
        w = self.window()
        if w is None:
            raise Fatal(f"no '{WINDOW}' window in the accessibility tree")
        if role(w) != "frame":
            raise StepFailed(f"the window reads as '{role(w)}', not as a frame")
        ids = xdo("search", "--name", WINDOW).stdout.split()
        if not ids:
            raise Fatal("the X server has no statistics window")
        xdo("windowactivate", "--sync", ids[0])
        got = self.wait_focus(("button", "Previous Week"))
        if got != ("button", "Previous Week"):
            raise StepFailed(f"the focus starts on {got}, not on ‹")
        self.report.ok("open", "a frame named after the window; the focus on ‹")

    def step_read(self):
        radios = [(o.get_name(), "checked" in states(o)) for o in self.all("radio button")]
        if radios != [("Week", True), ("Month", False), ("Year", False)]:
            raise StepFailed(f"the scales read as {radios}")
        buttons = [(o.get_name(), "sensitive" in states(o)) for o in self.all("button")]
        want = [("Previous Week", True), ("Today", False), ("Next Week", False), ("Export…", True)]
        if buttons != want:
            raise StepFailed(f"the buttons read as {buttons}")
        total = sum(self.days.values())
        tiles = self.tiles()
        want_tiles = [f"Today: {spoken(25)}, 1 focus period",
                      f"Past 7 Days: {spoken(total)}, on average {spoken(total // 7)} a day"]
        if tiles[:2] != want_tiles:
            raise StepFailed(f"the tiles read {tiles}, not {want_tiles}")
        chart = self.find("list")
        if chart is None or chart.get_name() != "Focus minutes by day":
            raise StepFailed("no list named 'Focus minutes by day'")
        items = [o.get_name() for o in self.all("list item", chart)]
        want_items = self.item_names(self.expected_week())
        if items != want_items:
            raise StepFailed(f"the chart reads {items}, not {want_items}")
        best = max(self.days, key=lambda d: self.days[d])
        footer = (f"Best focus day: {day_words(best, None)} with {spoken(self.days[best])}.")
        if footer not in [o.get_name() for o in self.all("label")]:
            raise StepFailed(f"no line reads '{footer}'")
        self.report.ok("read", "scales as radio buttons, each tile one text, the chart's seven "
                               "days in words, the best day")

    def step_tab_order(self):
        seen = []
        for _ in range(4):
            self.key("Tab")
            seen.append(self.focused())
        self.key("shift+Tab")
        seen.append(self.focused())
        today = ("list item", self.item_names([self.today])[0])
        want = [("button", "Export…"), today, ("radio button", "Week"),
                ("button", "Previous Week"), ("radio button", "Week")]
        if seen != want:
            raise StepFailed(f"Tab went {seen}, not {want}")
        self.report.ok("tab-order", "‹, Export…, the chart, the scales, round again; Shift+Tab "
                                    "back")

    def step_scales(self):
        if self.focused() != ("radio button", "Week"):
            raise StepFailed(f"the step starts with the focus on {self.focused()}")
        days_in_month = calendar.monthrange(self.today.year, self.today.month)[1]
        for key, name, count in (("Right", "Month", days_in_month), ("Down", "Year", None),
                                 ("Up", "Month", days_in_month), ("Left", "Week", 7)):
            self.key(key)
            radio = self.find("radio button", name)
            if radio is None or not {"checked", "focused"} <= states(radio):
                raise StepFailed(f"{key} did not choose and focus {name}: {self.focused()}")
            items = self.all("list item", self.find("list"))
            if count is not None and len(items) != count:
                raise StepFailed(f"after {key} the chart has {len(items)} items, not {count}")
            if count is None and len(items) < 52:
                raise StepFailed(f"the year's chart has {len(items)} weeks")
        if not self.tiles()[1].startswith("Past 7 Days:"):
            raise StepFailed(f"the arrows moved the period too: {self.tiles()[1]}")
        self.report.ok("scales", "Right, Down, Up and Left move the choice within the scales "
                                 "and never the period")

    def step_period_said(self):
        self.key("Tab")
        if self.focused() != ("button", "Previous Week"):
            raise StepFailed(f"Tab from the scales went to {self.focused()}")
        self.said.clear()
        self.key("Return")
        week = self.expected_week(1)
        first, last = week[0], week[-1]
        span = (f"{first:%d/%m} – {last:%d/%m/%Y}" if first.year == last.year
                else f"{first:%d/%m/%Y} – {last:%d/%m/%Y}")
        sentence = f"{span}: {spoken(0)}, on average {spoken(0)} a day"
        end = time.monotonic() + 5
        while not any(text == sentence for _, text in self.said) and time.monotonic() < end:
            self.pump(0.1)
        if not any(text == sentence for _, text in self.said):
            raise StepFailed(f"Enter on ‹ was not said as '{sentence}': heard {self.said}")
        kinds = sorted({kind for kind, text in self.said if text == sentence})
        items = [o.get_name() for o in self.all("list item", self.find("list"))]
        if items != self.item_names(week):
            raise StepFailed(f"the chart of the week before reads {items}")
        # On ‹ the arrows still move the period: Left goes back once more, Home to today.
        self.key("Left")
        if not self.tiles()[1].startswith(f"{self.expected_week(2)[0]:%d/%m}"):
            raise StepFailed(f"Left on ‹ did not go back a week: {self.tiles()[1]}")
        self.key("Home")
        if not self.tiles()[1].startswith("Past 7 Days:"):
            raise StepFailed(f"Home did not come back to today: {self.tiles()[1]}")
        self.report.ok("period-said", f"Enter on ‹ shows the week before and says it "
                                      f"({', '.join(kinds)}); Left and Home move from there")

    def step_chart(self):
        for _ in range(8):
            if (self.focused() or ("",))[0] == "list item":
                break
            self.key("Tab")
        names = self.item_names(self.expected_week())
        steps = (("", names[6]), ("Left", names[5]), ("Left", names[4]), ("Home", names[0]),
                 ("End", names[6]))
        for key, want in steps:
            if key:
                self.key(key)
            got = self.wait_focus(("list item", want), limit=3)
            if got != ("list item", want):
                raise StepFailed(f"after {key or 'Tab'} the chart's focus is on {got}, not {want}")
        if not self.tiles()[1].startswith("Past 7 Days:"):
            raise StepFailed(f"keys in the chart moved the period: {self.tiles()[1]}")
        self.report.ok("chart", "the focused column read as a list item; Left, Home and End move "
                                "between the days, not the period")

    def step_enter_export(self):
        self.key("shift+Tab")
        if self.focused() != ("button", "Export…"):
            raise StepFailed(f"Shift+Tab from the chart went to {self.focused()}")
        self.key("Return")

        def dialog():
            a = self.app()
            for i in range(a.get_child_count() if a else 0):
                w = a.get_child_at_index(i)
                if w is not None and w.get_name() == EXPORT_TITLE:
                    return w
            return None

        end = time.monotonic() + 10
        while dialog() is None and time.monotonic() < end:
            self.pump(0.2)
        if dialog() is None:
            raise StepFailed("Enter on Export… opened no file dialog")
        self.key("Escape")
        end = time.monotonic() + 10
        while dialog() is not None and time.monotonic() < end:
            self.pump(0.2)
        if dialog() is not None:
            raise StepFailed("Escape left the file dialog open")
        self.report.ok("enter-export", "Enter on Export… opens the file dialog; Escape closes it")

    def pomari_command(self, *args):
        p = subprocess.run([self.pomari_path, *args], env=self.env, capture_output=True,
                           text=True, timeout=20)
        if p.returncode != 0:
            raise StepFailed(f"'pomari {' '.join(args)}' exit {p.returncode}: {p.stderr[:200]}")
        return p.stdout

    def break_frame(self):
        a = self.app()
        for i in range(a.get_child_count() if a else 0):
            w = a.get_child_at_index(i)
            if w is not None and w.get_name() == BREAK_WINDOW and "showing" in states(w):
                return w
        return None

    def step_break_screen(self):
        """The break screen as a reader meets it: a frame named after the break, the time left
        as a sentence, two named buttons with the focus on the first, Tab to the second, Esc."""
        self.pomari_command("set", "break-screen", "on")
        self.pomari_command("start", "short")
        end = time.monotonic() + 20
        while self.break_frame() is None and time.monotonic() < end:
            self.pump(0.2)
        frame = self.break_frame()
        if frame is None:
            raise StepFailed(f"no '{BREAK_WINDOW}' frame in the accessibility tree")
        if role(frame) != "frame":
            raise StepFailed(f"the break screen reads as '{role(frame)}', not as a frame")
        said = [o.get_name() for o in self.all("label", frame)]
        if not any(re.fullmatch(r"\d+ minutes?( \d+ seconds?)? of break left", n or "")
                   for n in said):
            raise StepFailed(f"no label says the time left in words: {said}")
        if any("Strict" in (n or "") for n in said):
            raise StepFailed(f"a break that is not strict speaks of strict keys: {said}")
        buttons = [o.get_name() for o in self.all("button", frame)]
        if buttons != [SKIP_BREAK, ADD_MINUTES]:
            raise StepFailed(f"the buttons read {buttons}")

        def focus_in_frame():
            self.pump(0.1)
            for obj in walk(frame):
                if "focused" in states(obj):
                    return role(obj), obj.get_name()
            return None

        def wait(want, limit=5):
            end = time.monotonic() + limit
            got = focus_in_frame()
            while got != want and time.monotonic() < end:
                time.sleep(0.1)
                got = focus_in_frame()
            return got

        got = wait(("button", SKIP_BREAK))
        if got != ("button", SKIP_BREAK):
            raise StepFailed(f"the focus starts on {got}, not on {SKIP_BREAK}")
        self.key("Tab")
        got = wait(("button", ADD_MINUTES))
        if got != ("button", ADD_MINUTES):
            raise StepFailed(f"Tab moved the focus to {got}, not to {ADD_MINUTES}")
        self.key("Escape")
        end = time.monotonic() + 10
        while self.break_frame() is not None and time.monotonic() < end:
            self.pump(0.2)
        if self.break_frame() is not None:
            raise StepFailed("Esc did not take the break screen away")
        phase = json.loads(self.pomari_command("status", "--json"))["phase"]
        self.pomari_command("stop")
        if phase != "shortBreak":
            raise StepFailed(f"the break did not go on: {phase}")
        self.report.ok("break-screen", f"{said}, {buttons}")

    def step_quit(self):
        subprocess.run([self.pomari_path, "quit"], env=self.env, capture_output=True, timeout=20)
        try:
            status = self.pomari.wait(20)
        except subprocess.TimeoutExpired as e:
            raise StepFailed("Pomari did not end within 20 s of 'pomari quit'") from e
        if status != 0:
            raise StepFailed(f"Pomari ended with status {status}")
        self.report.ok("quit")

    def main(self):
        try:
            self.prepare()
        except (OSError, GLib.Error) as e:
            self.report.fail("prepare", e)
            return
        steps = [("open", self.step_open), ("read", self.step_read),
                 ("tab-order", self.step_tab_order), ("scales", self.step_scales),
                 ("period-said", self.step_period_said), ("chart", self.step_chart),
                 ("enter-export", self.step_enter_export),
                 ("break-screen", self.step_break_screen), ("quit", self.step_quit)]
        try:
            run_steps(self.report, steps, errors=(GLib.Error,), recover=self.recover)
        finally:
            self.stop()

    def recover(self):
        """After a failed step: the window active again with the focus on the chosen scale."""
        try:
            ids = xdo("search", "--name", WINDOW).stdout.split()
            if ids:
                xdo("windowactivate", "--sync", ids[0])
        except (StepFailed, subprocess.SubprocessError, OSError):
            pass

    def stop(self):
        if self.listener is not None:
            for kind in ("object:announcement", "object:property-change:accessible-description"):
                self.listener.deregister(kind)
        if self.pomari is not None and self.pomari.poll() is None:
            end_process(self.pomari)


if __name__ == "__main__":
    reading = Reading(sys.argv[1], sys.argv[2])
    sys.exit(drive(reading, reading.stop))
