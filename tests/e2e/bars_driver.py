#!/usr/bin/env python3
"""The status-bar snippets of README.md, as written there, in the real bars: each bar starts
before Pomari and must follow it through a launch, a countdown, a quit and a new launch, without
being restarted.

The session (X server, session bus, notification server, sway drawing into a window of the X
server) is already up; status_bars.sh starts it and ends it. The snippets come from the README's
"Status bars" section; the only things added are PATH (the tested `pomari` first) and what a bar
needs around a snippet (a bar for polybar, the rest of a configuration for Waybar). What a bar
shows is read from the bar: the i3bar protocol that i3blocks writes, and the pictures polybar
and Waybar draw, read with OCR. Only the standard library is used.

Each check prints "PASS <step>" or "FAIL <step>: <reason>".
"""

import argparse
import difflib
import json
import os
import re
import signal
import subprocess
import sys
import threading
import time

from e2e_common import (end_process, Fatal, Report, StepFailed, copy_app, crop, drive, log, ocr, pomari_env,
                        poll, run, run_steps, screenshot, user_ids, xdo)

FOCUS_MINUTES = 1
NOT_RUNNING = "Pomari is not running"
IDLE = "Ready"
# "Focusing 00:59", forgiving the letters OCR takes digits for.
COUNTDOWN = re.compile(r"[a-z]*cusing\s*([0-9oOlI|]{2})\s*[:;.,]\s*([0-9oOlI|]{2})", re.I)
BARS = ("i3blocks", "polybar", "waybar")


# --- the README ------------------------------------------------------------------------------

def readme_snippets(path):
    """The fenced blocks of the "Status bars" section, each given to the bar that the prose
    before it names last: {bar: text}."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    m = re.search(r"^### Status bars[ \t]*\n(.*?)(?=^##)", text + "\n##", re.M | re.S)
    if not m:
        raise Fatal(f"no 'Status bars' section in {path}")
    snippets, named, body = {}, None, None
    for line in m.group(1).splitlines():
        if body is not None:
            if line.startswith("```"):
                if named in snippets:
                    raise Fatal(f"two blocks for {named} in the 'Status bars' section")
                if named:
                    snippets[named] = "\n".join(body) + "\n"
                named, body = None, None
            else:
                body.append(line)
        elif line.startswith("```"):
            body = []
        else:
            found = [(hit.start(), bar) for bar in BARS
                     for hit in re.finditer(re.escape(bar), line, re.I)]
            if found:
                named = max(found)[1]
    missing = [bar for bar in BARS if bar not in snippets]
    if missing:
        raise Fatal(f"the 'Status bars' section has no block for {', '.join(missing)}")
    return snippets


# --- what a bar shows ------------------------------------------------------------------------

def squeeze(text):
    return re.sub(r"[^a-z0-9]", "", text.lower())


def says(text, want):
    """Whether the text read from a bar holds want, forgiving OCR's small misreadings and what
    a bar's format puts around it (Waybar's symbol)."""
    got, want = squeeze(text or ""), squeeze(want)
    if want in got:
        return True
    return any(difflib.SequenceMatcher(None, want, got[i:i + len(want)]).ratio() >= 0.85
               for i in range(max(1, len(got) - len(want) + 1)))


def seconds_shown(text):
    """The countdown in the text, in seconds; None when it shows none."""
    m = COUNTDOWN.search(text or "")
    if not m:
        return None
    digits = str.maketrans("oOlI|", "00111")
    return int(m.group(1).translate(digits)) * 60 + int(m.group(2).translate(digits))


def descendants(pid):
    """The processes below pid."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", encoding="utf-8") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(ppid, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def command_line(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return [a.decode(errors="replace") for a in f.read().split(b"\0") if a]
    except OSError:
        return []


def ignored_signals(pid):
    """The names of the signals a process ignores."""
    try:
        with open(f"/proc/{pid}/status", encoding="utf-8") as f:
            mask = int(next(l for l in f if l.startswith("SigIgn:")).split()[1], 16)
    except (OSError, StopIteration, ValueError):
        return []
    return [signal.Signals(n).name for n in range(1, 65)
            if mask & (1 << (n - 1)) and n in signal.Signals._value2member_map_]


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


class Bar:
    """One bar running one snippet: starts it, reads what it shows, stops it."""

    click = {}  # the buttons the snippet binds: {button: the setting's name}

    def __init__(self, run_, snippet):
        self.run = run_
        self.snippet = snippet
        self.dir = os.path.join(run_.work, self.name)
        os.makedirs(self.dir, exist_ok=True)
        os.chmod(self.dir, 0o755)
        self.process = None
        self.shots = 0

    def write(self, name, text):
        path = os.path.join(self.dir, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        os.chmod(path, 0o644)
        with open(os.path.join(self.run.art, f"{self.name}-{name}"), "w", encoding="utf-8") as f:
            f.write(text)
        return path

    def start(self, cmd, env, **kwargs):
        log_file = open(os.path.join(self.run.art, f"{self.name}.log"), "w", encoding="utf-8")
        kwargs.setdefault("stdout", log_file)
        kwargs.setdefault("stdin", subprocess.DEVNULL)
        # In a process group of its own, which is what i3bar and sway end when they end a bar.
        self.process = subprocess.Popen([*self.run.as_user, *cmd], env=env, stderr=log_file,
                                        cwd=self.run.home, process_group=0, **kwargs)
        self.run.record_pid(self.process.pid)

    def followers(self):
        """The `pomari status --follow` processes the bar runs."""
        if self.process is None:
            return []
        return [pid for pid in descendants(self.process.pid)
                if alive(pid) and os.path.basename((command_line(pid) or [""])[0]) == "pomari"
                and "--follow" in command_line(pid)]

    def shown(self, name):
        """(text, classes): what the bar shows now; classes None where the bar has none."""
        raise NotImplementedError

    def picture(self, region, name, text_box=None):
        """The bar's strip of the screen, read with OCR (only text_box of it, relative to the
        strip, where given); the picture stays in the artifacts."""
        self.shots += 1
        shot = screenshot(os.path.join(self.dir, "screen.png"))
        path = crop(shot, region, os.path.join(self.run.art, f"{self.name}-{self.shots:02d}"
                                               f"-{name}.png"))
        read = crop(path, text_box, os.path.join(self.dir, "text.png")) if text_box else path
        # One row: tesseract looks for a block of rows in vain in a bar that is mostly empty.
        lines = ocr(read, psm=7)
        if lines is None:
            raise Fatal("reading the bar's picture needs tesseract")
        return path, " ".join(lines)

    def press(self, button):
        """A press on the module, at the left end of the bar; then the pointer leaves, so that
        neither it nor a tooltip covers the text."""
        xdo("mousemove", 60, self.region[3] // 2)
        time.sleep(0.2)
        xdo("click", button)
        time.sleep(0.2)
        xdo("mousemove", 900, 500)

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            try:
                os.killpg(self.process.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(5)


class I3blocks(Bar):
    """i3blocks on its own, as i3bar runs it: the i3bar protocol on its output, click events
    on its input."""

    name = "i3blocks"

    def __init__(self, run_, snippet):
        super().__init__(run_, snippet)
        m = re.search(r"^\[([^\]]+)\]", snippet, re.M)
        if not m:
            raise Fatal(f"the i3blocks block has no [name]: {snippet!r}")
        self.block = m.group(1)
        self.text = None
        self.lock = threading.Lock()

    def launch(self):
        config = self.write("config", self.snippet)
        self.start(["i3blocks", "-c", config], self.run.bar_env, stdin=subprocess.PIPE,
                   stdout=subprocess.PIPE)
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        """Follows the protocol: a header, "[", then one array of blocks per line, each line
        after the first led by a comma."""
        with open(os.path.join(self.run.art, "i3blocks-output.txt"), "w",
                  encoding="utf-8") as record:
            for raw in self.process.stdout:
                line = raw.decode(errors="replace")
                record.write(line)
                record.flush()
                line = line.strip().lstrip(",")
                if not line.startswith("[{"):
                    continue
                try:
                    blocks = json.loads(line)
                except ValueError:
                    continue
                for block in blocks:
                    if block.get("name") == self.block:
                        with self.lock:
                            self.text = block.get("full_text", "")

    def shown(self, name):
        with self.lock:
            return self.text, None


class Polybar(Bar):
    """polybar on the X server, one bar along the top holding the snippet's module."""

    name = "polybar"
    region = (0, 0, 1280, 48)

    def __init__(self, run_, snippet):
        super().__init__(run_, snippet)
        m = re.search(r"^\[module/([^\]]+)\]", snippet, re.M)
        if not m:
            raise Fatal(f"the polybar block defines no [module/...]: {snippet!r}")
        self.module = m.group(1)
        self.click = {1: "click-left"} if re.search(r"^click-left\s*=", snippet, re.M) else {}

    def launch(self):
        # Large black on white for OCR; above sway's window, which covers the X screen.
        bar = f"""[bar/status]
width = 100%
height = {self.region[3]}
override-redirect = true
background = #ffffff
foreground = #000000
font-0 = DejaVu Sans:size=22;5
padding-left = 1
modules-left = {self.module}

"""
        config = self.write("config.ini", bar + self.snippet)
        self.start(["polybar", "--config=" + config, "status"], self.run.bar_env)

    def shown(self, name):
        _, text = self.picture(self.region, name)
        return text, None


class Waybar(Bar):
    """Waybar on sway, one bar along the top holding the snippet's module; each class the
    module may get has a background of its own, so that the picture tells the class."""

    name = "waybar"
    region = (0, 0, 1280, 40)
    # The text after the snippet's stopwatch glyph, which throws tesseract off a short row
    # ("⏱ Ready" reads as nothing at all).
    text_box = (48, 0, 1232, 40)
    colours = {"notRunning": "#f4b4b4", "idle": "#c8c8c8", "focus": "#b4f0b4"}

    def __init__(self, run_, snippet):
        super().__init__(run_, snippet)
        m = re.match(r'\s*"([^"]+)"\s*:', snippet)
        if not m:
            raise Fatal(f"the Waybar block does not name its module: {snippet!r}")
        self.module = m.group(1)
        self.css_id = "#" + self.module.replace("/", "-")
        self.click = {b: k for b, k in ((1, "on-click"), (3, "on-click-right"))
                      if f'"{k}"' in snippet}

    def launch(self):
        config = ('{\n    "layer": "top",\n    "position": "top",\n'
                  f'    "height": {self.region[3]},\n'
                  f'    "modules-left": [{json.dumps(self.module)}],\n'
                  + "".join("    " + line + "\n" for line in self.snippet.splitlines()) + "}\n")
        try:
            json.loads(config)
        except ValueError as e:
            raise Fatal(f"the Waybar block is not valid in a configuration: {e}") from e
        css = ('* { font-family: "DejaVu Sans"; font-size: 24px; }\n'
               "window#waybar { background: #ffffff; color: #000000; }\n"
               f"{self.css_id} {{ padding: 0 16px; color: #000000; }}\n"
               + "".join(f"{self.css_id}.{c} {{ background: {colour}; }}\n"
                         for c, colour in self.colours.items()))
        paths = self.write("config", config), self.write("style.css", css)
        env = dict(self.run.bar_env, WAYLAND_DISPLAY=self.run.args.wayland,
                   XDG_SESSION_TYPE="wayland", GDK_BACKEND="wayland")
        env.pop("DISPLAY", None)
        self.start(["waybar", "-c", paths[0], "-s", paths[1]], env)

    def shown(self, name):
        path, text = self.picture(self.region, name, self.text_box)
        share = {}
        for c, colour in self.colours.items():
            # How much of the bar lies within a few steps of the class's colour.
            out = run(["convert", path, "(", "+clone", "-fill", colour, "-colorize", "100", ")",
                       "-compose", "difference", "-composite", "-colorspace", "gray",
                       "-threshold", "3%", "-negate", "-format", "%[fx:mean]", "info:"],
                      check=False).stdout.strip()
            share[c] = float(out) if out else 0.0
        best = max(share, key=share.get)
        return text, [best] if share[best] >= 0.05 else []


KINDS = {"i3blocks": I3blocks, "polybar": Polybar, "waybar": Waybar}


# --- the run ---------------------------------------------------------------------------------

class Run:
    def __init__(self, args):
        self.args = args
        self.report = Report(args.log)
        self.work = os.path.join(args.work, "bars")
        self.art = args.artifacts
        self.home = args.home
        self.pomari = None
        self.launches = 0

    def prepare(self):
        os.makedirs(self.work, exist_ok=True)
        os.chmod(self.work, 0o755)
        self.exe = copy_app(self.args.pomari, os.path.join(self.work, "app"))
        self.snippets = readme_snippets(self.args.readme)
        for bar, text in self.snippets.items():
            log(f"{bar} snippet from the README:\n{text}")
        # The bars and Pomari share the user's home, as on a desktop: a one-minute focus period,
        # English texts.
        defaults = os.path.join(self.home, ".config", "pomari", "defaults.json")
        os.makedirs(os.path.dirname(defaults), exist_ok=True)
        with open(defaults, "w", encoding="utf-8") as f:
            json.dump({"focus": FOCUS_MINUTES, "autoBreak": False, "sound": False,
                       "PomLanguage": "en"}, f)
        env = pomari_env(self.home, self.args.runtime, self.args.tag, "en",
                         drop=("DBUS_SYSTEM_BUS_ADDRESS",))
        env["PULSE_SERVER"] = "unix:" + os.path.join(self.work, "no-sound-server")
        self.env = env
        # The snippets say `pomari`: the tested one comes first in PATH.
        self.bar_env = dict(env, PATH=os.path.dirname(self.exe) + os.pathsep + env["PATH"])
        self.as_user = []
        if self.args.user:
            uid, gid = user_ids(self.args.user)
            for d in (os.path.dirname(defaults), defaults):
                os.chown(d, uid, gid)
            self.as_user = ["setpriv", f"--reuid={uid}", f"--regid={gid}", "--init-groups"]

    def record_pid(self, pid):
        with open(self.args.pids, "a", encoding="utf-8") as f:
            f.write(f"{pid}\n")

    # -- Pomari from outside --

    def launch(self):
        self.launches += 1
        logf = open(os.path.join(self.art, f"pomari-{self.launches}.log"), "w", encoding="utf-8")
        self.pomari = subprocess.Popen([*self.as_user, self.exe], env=self.env, stdout=logf,
                                       stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                       cwd=self.home)
        self.record_pid(self.pomari.pid)

    def cli(self, *args):
        p = run([*self.as_user, self.exe, *args], timeout=30, check=False, env=self.env)
        return p.returncode, p.stdout, p.stderr

    def status(self):
        code, out, err = self.cli("status", "--json")
        if code == 1 and not err.strip():
            return json.loads(out)  # not running: said on stdout
        if code != 0:
            raise StepFailed(f"'pomari status --json' exit {code}: {err.strip()[:200]}")
        return json.loads(out)

    def quit(self):
        """Quits Pomari the way a script does, over the bus, and waits for it to end."""
        run([*self.as_user, "busctl", "--user", "call", "org.pomari.Pomari", "/org/pomari/Pomari",
             "org.pomari.Pomari", "Quit"], env=self.env, timeout=20, check=False)
        if not poll(15, lambda: self.pomari.poll() is not None, interval=0.3):
            raise StepFailed("Pomari did not end within 15 s of Quit")
        if self.pomari.returncode != 0:
            raise StepFailed(f"Pomari ended with status {self.pomari.returncode} after Quit")

    def running(self):
        return self.pomari is not None and self.pomari.poll() is None

    def ensure_running(self):
        """Pomari idle, launched when a step before did not leave it running."""
        if not self.running():
            self.launch()
        if not poll(30, lambda: self.status().get("phase") == "idle", interval=0.5):
            self.cli("stop")
            if not poll(10, lambda: self.status().get("phase") == "idle", interval=0.5):
                raise StepFailed("Pomari is not idle")

    def ensure_stopped(self):
        if self.running():
            self.quit()

    def stop_pomari(self):
        if self.pomari is not None and self.pomari.poll() is None:
            end_process(self.pomari)

    # -- one bar --

    def wait_shown(self, bar, step, want, limit, what):
        """Reads the bar until want(text, classes) holds; returns (text, classes)."""
        seen = []

        def check():
            text, classes = bar.shown(step)
            seen.append(text if classes is None else f"{text} {classes}")
            return (text, classes) if want(text, classes) else None

        got = poll(limit, check, interval=0.3)
        if not got:
            last = seen[-3:] if seen else ["nothing"]
            raise StepFailed(f"{bar.name} did not show {what} within {limit} s; it showed: "
                             + " | ".join(map(str, last)))
        return got

    @staticmethod
    def with_class(cls, test):
        """test(text), and the class cls where the bar has classes."""
        return lambda text, classes: test(text) and (classes is None or cls in classes)

    def bar_steps(self, bar):
        state = {}
        not_running = self.with_class("notRunning", lambda t: says(t, NOT_RUNNING))
        idle = self.with_class("idle", lambda t: says(t, IDLE) and not says(t, NOT_RUNNING))

        def classes_note(classes):
            return f", class {' '.join(classes)}" if classes else ""

        def before_pomari():
            bar.launch()
            text, classes = self.wait_shown(bar, "not-running", not_running, 40,
                                            repr(NOT_RUNNING))
            followers = poll(10, bar.followers)
            if not followers or len(followers) != 1:
                raise Fatal(f"{bar.name} shows {text!r}, but runs {len(followers or [])} "
                            "'pomari status --follow' processes, not one")
            state["follower"] = followers[0]
            state["bar ignores"] = ignored_signals(bar.process.pid)
            self.report.ok(f"{bar.name}-before-pomari",
                           f"started before Pomari, shows {text!r}{classes_note(classes)}")

        def launched():
            self.ensure_stopped()
            self.launch()
            text, classes = self.wait_shown(bar, "idle", idle, 40, repr(IDLE))
            self.report.ok(f"{bar.name}-idle", f"Pomari launched: shows {text!r}"
                           f"{classes_note(classes)}")

        def countdown():
            self.ensure_running()
            code, _, err = self.cli("start")
            if code != 0:
                raise StepFailed(f"'pomari start': exit {code}: {err.strip()[:200]}")
            focus = self.with_class("focus", lambda t: seconds_shown(t) is not None
                                    and 0 < seconds_shown(t) <= FOCUS_MINUTES * 60)
            first, classes = self.wait_shown(bar, "focus", focus, 20, "a countdown")
            s1 = seconds_shown(first)
            later, _ = self.wait_shown(bar, "focus-later",
                                       lambda t, c: focus(t, c) and seconds_shown(t) < s1, 20,
                                       f"a countdown below {s1} s")
            self.report.ok(f"{bar.name}-countdown", f"'pomari start': shows {first!r}"
                           f"{classes_note(classes)}, then {later!r}")

        def quit_():
            if not self.running():
                self.launch()
                self.wait_shown(bar, "idle", idle, 40, repr(IDLE))
            self.quit()
            text, classes = self.wait_shown(bar, "quit", not_running, 20, repr(NOT_RUNNING))
            self.report.ok(f"{bar.name}-after-quit", f"Pomari quit over the bus: shows {text!r}"
                           f"{classes_note(classes)}")

        def relaunch():
            self.ensure_stopped()
            self.launch()
            text, classes = self.wait_shown(bar, "relaunched", idle, 40, repr(IDLE))
            follower = state.get("follower")
            now = bar.followers()
            if bar.process.poll() is not None:
                raise StepFailed(f"{bar.name} ended (status {bar.process.returncode})")
            if now != [follower]:
                raise StepFailed(f"{bar.name} shows {text!r}, but its 'pomari status --follow' "
                                 f"was {follower} and is now {now}: the command did not last")
            self.report.ok(f"{bar.name}-relaunch",
                           f"Pomari launched again: shows {text!r}{classes_note(classes)}; "
                           f"the same 'pomari status --follow' ({follower}) throughout")

        def clicks():
            # The buttons the snippet binds: the left one toggles, the right one stops.
            done = []
            self.ensure_running()
            if 1 in bar.click:
                bar.press(1)
                focus = self.with_class("focus", lambda t: seconds_shown(t) is not None)
                text, classes = self.wait_shown(bar, "clicked", focus, 20, "a countdown")
                st = self.status()
                if st.get("phase") != "focus":
                    raise StepFailed(f"after the left button the status is {st}")
                done.append(f"left button ({bar.click[1]}): {text!r}{classes_note(classes)}")
            if 3 in bar.click:
                bar.press(3)
                text, classes = self.wait_shown(bar, "right-clicked", idle, 20, repr(IDLE))
                done.append(f"right button ({bar.click[3]}): {text!r}{classes_note(classes)}")
            self.report.ok(f"{bar.name}-buttons", "; ".join(done))

        def stop():
            self.ensure_stopped()
            self.wait_shown(bar, "end", not_running, 20, repr(NOT_RUNNING))
            follower = state.get("follower")
            bar.stop()
            if not follower or poll(3, lambda: not alive(follower), interval=0.3):
                self.report.ok(f"{bar.name}-stop", "its 'pomari status --follow' ended with it")
                return
            # A bar that leaves its command behind (Waybar puts it in a process group of its
            # own, and ignores SIGPIPE for it): the command must see that no one reads.
            ignored = ignored_signals(follower)
            os.kill(follower, signal.SIGTERM)
            raise StepFailed(f"{bar.name} ended, and its 'pomari status --follow' ({follower}, "
                             f"ignoring {ignored}; {bar.name} ignores {state.get('bar ignores')}) "
                             "still ran; ended by the test")

        steps = [(f"{bar.name}-before-pomari", before_pomari), (f"{bar.name}-idle", launched),
                 (f"{bar.name}-countdown", countdown), (f"{bar.name}-after-quit", quit_),
                 (f"{bar.name}-relaunch", relaunch)]
        if bar.click:
            steps.append((f"{bar.name}-buttons", clicks))
        steps.append((f"{bar.name}-stop", stop))
        return steps

    def main(self):
        try:
            self.prepare()
        except (Fatal, OSError, StepFailed) as e:
            self.report.fail("prepare", e)
            return
        self.report.ok("readme", "snippets for " + ", ".join(self.snippets))
        for name in self.args.bars.split(","):
            try:
                bar = KINDS[name](self, self.snippets[name])
            except Fatal as e:
                self.report.fail(f"{name}-config", e)
                continue
            try:
                run_steps(self.report, self.bar_steps(bar))
            finally:
                self.stop_pomari()
                bar.stop()

    def stop(self):
        self.stop_pomari()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--readme", required=True)
    ap.add_argument("--pomari", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--artifacts", required=True)
    ap.add_argument("--tag", required=True)
    ap.add_argument("--pids", required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--home", required=True, help="the user's home, shared by Pomari and bars")
    ap.add_argument("--runtime", required=True)
    ap.add_argument("--wayland", required=True, help="sway's Wayland socket, for Waybar")
    ap.add_argument("--user", help="runs Pomari and the bars as this user")
    ap.add_argument("--bars", default=",".join(BARS))
    args = ap.parse_args()
    run_ = Run(args)
    return drive(run_, run_.stop)


if __name__ == "__main__":
    sys.exit(main())
