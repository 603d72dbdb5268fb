#!/usr/bin/env python3
"""Drives Pomari through the habits it keeps for the person, under one notification server.

The session (X server, session bus, notification server, a plain X11 tray, a record of the bus
traffic to the notification server) is already up; focus_habits.sh starts it and ends it.
Pomari is started as a person starts it and driven with `pomari` commands and `busctl --user`.
What happened is read from where it happened: the phase from `pomari status --json`, the idle
time from the X server itself (the pointer moved with XTEST, nothing else gives input), the
do-not-disturb from the notification server (`dunstctl is-paused`) or its settings
(`xfconf-query`), what the server was asked and answered from the bus, and what it showed from
dunst's count and history or from the window xfce4-notifyd draws.

Each check prints "PASS <step>" or "FAIL <step>: <reason>".
"""

import argparse
import json
import os
import re
import signal
import subprocess
import sys
import time

import desktops
from clicks_driver import changed_box, mentions, ocr_rows, same_picture
from e2e_common import (end_process, Fatal, Report, StepFailed, copy_app, crop, drive, dunst_history, geometry,
                        log, make_home, ocr, pomari_env, poll, run, run_steps, sanitizer_report,
                        screenshot, xdo)

FOCUS_MINUTES = 3
AWAY_MINUTES = 1
# When the pointer moves during the period, and when it is looked at again: before and after the
# threshold as counted from the start, but not from that input.
INPUT_AT = 40
STILL_RUNNING_AT = 70
FOCUS_DONE = "Focus period done 🎉"
AWAY_TITLE = "Focusing (paused)"
AWAY_BODY = "Paused while you were away — resume?"
RESUME = "Resume"
SERVICE = ("org.pomari.Pomari", "/org/pomari/Pomari", "org.pomari.Pomari")
# Xfce's do-not-disturb: the xfconf channel and property the table of desktops has Pomari switch.
_XFCE_QUIET = desktops.row("xfce")["doNotDisturb"]
XFCONF = [_XFCE_QUIET["channel"], _XFCE_QUIET["property"]]
# The D-Bus properties and the keys of `pomari status --json` that say the same.
PROPERTIES = {"Phase": "phase", "Paused": "paused", "EndTime": "endTime",
              "SecondsLeft": "secondsLeft", "PhaseLength": "phaseLength",
              "TodayPeriods": "todayPeriods", "TodayMinutes": "todayMinutes"}
# Seconds the countdown may be off: commands and status take their time, the count rounds up.
SLACK = 3
ADD_ROW = "Add 5 Minutes"
# Where the pointer rests while pictures are taken, and where the tray's menu opens.
REST = (900, 500)
MENU_AREA = (0, 0, 1280, 600)


# --- what the bus carried --------------------------------------------------------------------

HEADER = re.compile(r"^(method call|method return|signal|error) ")
FIELD = re.compile(r"(\w+)=([^ ;]+)")


def bus_messages(path):
    """The messages dbus-monitor printed, in order: (kind, header fields, body values). Strings,
    numbers and booleans are kept; arrays and dictionary entries become nested lists."""
    messages = []
    stack = None
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            m = HEADER.match(line)
            if m:
                body = []
                messages.append((m.group(1), dict(FIELD.findall(line.rstrip())), body))
                stack = [body]
                continue
            if stack is None or not line.startswith(" "):
                continue
            text = line.strip()
            if text.endswith("[") or text.endswith("("):
                inner = []
                stack[-1].append(inner)
                stack.append(inner)
            elif text in ("]", ")") and len(stack) > 1:
                stack.pop()
            else:
                s = re.match(r'^(?:variant\s+)?string "(.*)"$', text)
                n = re.match(r"^(?:variant\s+)?(?:u?int\d+|byte)\s+(-?\d+)$", text)
                b = re.match(r"^(?:variant\s+)?boolean (true|false)$", text)
                if s:
                    stack[-1].append(s.group(1))
                elif n:
                    stack[-1].append(int(n.group(1)))
                elif b:
                    stack[-1].append(b.group(1) == "true")
    return messages


def reply_to(messages, fields):
    """The body of the answer to a call, or None."""
    for kind, f, body in messages:
        if kind in ("method return", "error") and f.get("reply_serial") == fields.get("serial") \
                and f.get("destination") == fields.get("sender"):
            return body if kind == "method return" else None
    return None


def notify_calls(messages, sender):
    """The Notify calls of one connection, in order: {index, summary, body, actions, id}."""
    calls = []
    for i, (kind, fields, body) in enumerate(messages):
        if kind != "method call" or fields.get("member") != "Notify" \
                or fields.get("sender") != sender:
            continue
        strings = [v for v in body if isinstance(v, str)]
        arrays = [v for v in body if isinstance(v, list)]
        answer = reply_to(messages, fields)
        calls.append({
            "index": i,
            "summary": strings[2] if len(strings) > 2 else None,
            "body": strings[3] if len(strings) > 3 else None,
            "actions": arrays[0] if arrays else [],
            "id": answer[0] if answer and isinstance(answer[0], int) else None,
        })
    return calls


def quiet_writes(messages, sender):
    """The do-not-disturb changes one connection asked of the server or its settings, in order:
    (index, the value written, None for a setting removed)."""
    writes = []
    for i, (kind, fields, body) in enumerate(messages):
        if kind != "method call" or fields.get("sender") != sender:
            continue
        member = fields.get("member")
        if member == "Set" and body[:2] == ["org.dunstproject.cmd0", "paused"]:
            writes.append((i, body[2] if len(body) > 2 else None))
        elif member in ("SetProperty", "ResetProperty") \
                and body[:2] == XFCONF:
            writes.append((i, body[2] if member == "SetProperty" and len(body) > 2 else None))
    return writes


def actions_invoked(messages):
    """The ActionInvoked signals: (notification id, action key)."""
    return [(body[0], body[1]) for kind, fields, body in messages
            if kind == "signal" and fields.get("member") == "ActionInvoked" and len(body) >= 2]


# --- the run ---------------------------------------------------------------------------------

class Run:
    def __init__(self, args):
        self.args = args
        self.server = args.server
        self.report = Report(args.log)
        self.art = args.artifacts
        self.pomari = None
        self.launches = 0
        self.shots = 0
        self.sender = None

    def prepare(self):
        w = os.path.join(self.args.work, "pomari")
        self.home, _, self.runtime, self.defaults_path = make_home(w)
        self.exe = copy_app(self.args.pomari, os.path.join(w, "app"))
        # Short enough to see within the run, with breaks that start by themselves under dunst
        # (the long break needs them); under Xfce a finished period leaves Pomari idle.
        self.write_defaults({
            "focus": FOCUS_MINUTES, "short": 1, "long": 2,
            "autoBreak": self.server == "dunst", "sound": False,
            "pauseWhenIdle": AWAY_MINUTES if self.server == "dunst" else 0,
            "doNotDisturb": True, "longBreakInterval": 4, "PomLanguage": "en"})
        env = pomari_env(self.home, self.runtime, self.args.tag, "en")
        env["UBSAN_OPTIONS"] = "print_stacktrace=1"
        self.env = env

    # -- the store --

    def read_defaults(self):
        with open(self.defaults_path, encoding="utf-8") as f:
            return json.load(f)

    def write_defaults(self, values):
        """The choices a person made earlier; written before the first launch."""
        tmp = self.defaults_path + ".habits"
        with open(tmp, "w", encoding="utf-8") as f:
            json.dump(values, f)
        os.replace(tmp, self.defaults_path)

    # -- Pomari from outside --

    def launch(self):
        self.launches += 1
        logf = open(os.path.join(self.art, f"pomari-{self.launches}.log"), "w", encoding="utf-8")
        self.pomari = subprocess.Popen([self.exe], env=self.env, stdout=logf,
                                       stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                       cwd=self.home)
        with open(self.args.pids, "a", encoding="utf-8") as f:
            f.write(f"{self.pomari.pid}\n")
        if not poll(60, lambda: self.running() and self.status().get("phase") == "idle",
                    interval=0.5):
            self.need_alive()
            raise Fatal("Pomari did not answer 'idle' on the bus within 60 s")
        self.sender = self.busctl("call", "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                  "org.freedesktop.DBus", "GetNameOwner", "s", SERVICE[0])[0]

    def running(self):
        return self.pomari is not None and self.pomari.poll() is None

    def need_alive(self):
        if not self.running():
            raise Fatal(f"Pomari is not running any more (exit status {self.pomari.returncode})")

    def cli(self, *args):
        p = run([self.exe, *map(str, args)], timeout=30, check=False, env=self.env)
        return p.returncode, p.stdout, p.stderr

    def command(self, *args):
        code, out, err = self.cli(*args)
        if (code, out, err) != (0, "", ""):
            raise StepFailed(f"'pomari {' '.join(map(str, args))}': exit {code}, {out!r} {err!r}")

    def status(self):
        """The state as the D-Bus properties give it, under the names of `pomari status --json`.
        Polled through the bus: every `pomari status` rewrites the store, and one that overlaps
        Pomari's own writing of it can undo them (see cli_status)."""
        props = self.busctl("call", SERVICE[0], SERVICE[1], "org.freedesktop.DBus.Properties",
                            "GetAll", "s", SERVICE[2])[0]
        st = {key: props[name]["data"] for name, key in PROPERTIES.items()}
        st["text"] = (f"{st['phase']} {st['secondsLeft'] // 60:02d}:{st['secondsLeft'] % 60:02d}"
                      + (" (paused)" if st["paused"] else ""))
        return st

    def cli_status(self):
        """`pomari status --json`, asked once Pomari has nothing left to write: the command
        rewrites the whole store, undoing a change Pomari makes in between."""
        time.sleep(0.5)
        code, out, err = self.cli("status", "--json")
        if code != 0:
            raise StepFailed(f"'pomari status --json': exit {code}, {out!r} {err!r}")
        return json.loads(out)

    def wait_status(self, what, want, limit=10):
        seen = []

        def check():
            st = self.status()
            seen.append(st)
            return st if want(st) else None

        st = poll(limit, check, interval=0.3)
        if not st:
            self.need_alive()
            raise StepFailed(f"not {what} within {limit} s; last status: "
                             f"{seen[-1] if seen else None}")
        return st

    def wait_phase(self, phase, paused=False, limit=10):
        return self.wait_status(f"{phase}{' (paused)' if paused else ''}",
                                lambda s: s.get("phase") == phase and s.get("paused") == paused,
                                limit)

    def busctl(self, *args):
        p = run(["busctl", "--user", "--json=short", "--timeout=10", *map(str, args)], timeout=20,
                env=self.env)
        return json.loads(p.stdout)["data"] if p.stdout.strip() else None

    def prop(self, name):
        return self.busctl("get-property", *SERVICE, name)

    def set_prop(self, name, signature, value):
        run(["busctl", "--user", "--timeout=10", "set-property", *SERVICE, name, signature,
             str(value).lower() if isinstance(value, bool) else str(value)], timeout=20,
            env=self.env)

    def to_idle(self):
        if self.running() and self.status().get("phase") != "idle":
            self.cli("stop")
            self.wait_phase("idle")

    def quit(self):
        self.busctl("call", *SERVICE, "Quit")
        if not poll(15, lambda: self.pomari.poll() is not None, interval=0.3):
            raise StepFailed("Pomari did not end within 15 s of Quit")
        if self.pomari.returncode != 0:
            raise StepFailed(f"Pomari ended with status {self.pomari.returncode} after Quit")

    def stop(self):
        if self.running():
            end_process(self.pomari)

    # -- the notification server --

    def quiet(self):
        """The server's do-not-disturb as the server (or its settings) says: True, False, or
        None for an Xfce setting nobody made (off)."""
        if self.server == "dunst":
            out = run(["dunstctl", "is-paused"], env=self.env).stdout.strip()
            if out not in ("true", "false"):
                raise StepFailed(f"dunstctl is-paused said {out!r}")
            return out == "true"
        p = run(["xfconf-query", "-c", XFCONF[0], "-p", XFCONF[1]], check=False,
                env=self.env)
        if p.returncode != 0:
            if "does not exist" in p.stderr:
                return None
            raise StepFailed(f"xfconf-query: exit {p.returncode}: {p.stderr.strip()[:200]}")
        return p.stdout.strip() == "true"

    @staticmethod
    def said(value):
        return {True: "on", False: "off", None: "off (not set)"}[value]

    def wait_quiet(self, on, when, limit=10):
        """Waits for the do-not-disturb to be on (or off); returns what the server said."""
        seen = []

        def check():
            v = self.quiet()
            seen.append(v)
            return (bool(v) == on) and (v,)

        got = poll(limit, check, interval=0.3)
        if not got:
            raise StepFailed(f"{when}: do-not-disturb still {self.said(seen[-1] if seen else None)}"
                             f" after {limit} s, expected {'on' if on else 'off'}")
        return self.said(got[0])

    def stays_quiet(self, on, when, seconds=2.5):
        """The do-not-disturb is on (off) and stays so for a while."""
        end = time.monotonic() + seconds
        while True:
            v = self.quiet()
            if bool(v) != on:
                raise StepFailed(f"{when}: do-not-disturb turned {self.said(v)}")
            if time.monotonic() >= end:
                return self.said(v)
            time.sleep(0.3)

    def set_quiet(self, on):
        """The person's own do-not-disturb, as they would set it."""
        if self.server == "dunst":
            run(["dunstctl", "set-paused", "true" if on else "false"], env=self.env)
        elif on:
            run(["xfconf-query", "-c", XFCONF[0], "-p", XFCONF[1], "-n", "-t",
                 "bool", "-s", "true"], env=self.env)
        else:
            run(["xfconf-query", "-c", XFCONF[0], "-p", XFCONF[1], "-r"],
                check=False, env=self.env)

    def traffic(self):
        return bus_messages(self.args.traffic)

    def wait_notify(self, summary, after, limit=10):
        """The first Notify call of Pomari with this summary among the messages from number
        `after` on, once the server has answered it."""
        def found():
            calls = [c for c in notify_calls(self.traffic(), self.sender)
                     if c["index"] >= after and c["summary"] == summary and c["id"]]
            return calls[0] if calls else None

        call = poll(limit, found, interval=0.3)
        if not call:
            got = [(c["summary"], c["id"]) for c in notify_calls(self.traffic(), self.sender)
                   if c["index"] >= after]
            raise StepFailed(f"no notification {summary!r} answered by the server within "
                             f"{limit} s; Pomari posted {got}")
        return call

    def dunst_count(self, which):
        return int(run(["dunstctl", "count", which], env=self.env).stdout.strip())

    def dunst_shown(self, call):
        """Whether dunst showed the notification: on screen now, then in the history once
        closed by hand (dunst keeps only what it showed there)."""
        if not poll(10, lambda: self.dunst_count("displayed") >= 1
                    and self.dunst_count("waiting") == 0, interval=0.3):
            raise StepFailed(f"dunst shows {self.dunst_count('displayed')} notifications, "
                             f"{self.dunst_count('waiting')} held back")
        shot = self.picture("shown")
        run(["dunstctl", "close-all"], env=self.env)
        hit = poll(5, lambda: [n for n in dunst_history() if n.get("id") == call["id"]])
        if not hit or hit[0].get("summary") != call["summary"]:
            raise StepFailed(f"notification {call['id']} not in dunst's history: "
                             f"{[(n.get('id'), n.get('summary')) for n in dunst_history()][:5]}")
        return f"on screen ({os.path.basename(shot)}), then in dunst's history as #{call['id']}"

    def xfce_windows(self):
        p = xdo("search", "--onlyvisible", "--classname", "xfce4-notifyd")
        return set(p.stdout.split()) if p.returncode == 0 else set()

    def xfce_shown(self, call, before):
        """Whether xfce4-notifyd drew the notification: a window of its own, whose picture
        reads as the notification's summary."""
        new = poll(10, lambda: self.xfce_windows() - before, interval=0.3)
        if not new:
            raise StepFailed("xfce4-notifyd drew no window for the notification")
        time.sleep(0.5)  # it fades in
        shot = self.picture("shown")
        texts = []
        for win in sorted(new):
            path = crop(shot, geometry(win), os.path.join(self.art, f"notification-{win}.png"),
                        margin=4)
            texts.append(" ".join(ocr(path) or []))
        if not any(t.startswith(call["summary"].split(" 🎉")[0]) or
                   call["summary"].split(" 🎉")[0] in t for t in texts):
            raise StepFailed(f"the window of xfce4-notifyd reads {texts}, not {call['summary']!r}")
        return f"a window of xfce4-notifyd reading {texts[0]!r} ({os.path.basename(shot)})"

    def picture(self, name):
        self.shots += 1
        return screenshot(os.path.join(self.art, f"{self.shots:02d}-{name}.png"))

    def off_before(self, call, after):
        """Pomari's last do-not-disturb change before posting was to turn it off (dunst), or to
        put back what the person had (Xfce): the notification met no do-not-disturb."""
        writes = [(i, v) for i, v in quiet_writes(self.traffic(), self.sender)
                  if after <= i < call["index"]]
        if not writes or writes[-1][1] not in (False, None):
            raise StepFailed(f"Pomari posted {call['summary']!r} without turning do-not-disturb "
                             f"off first (its writes in between: {writes})")

    # -- steps --

    def step_launch(self):
        self.launch()
        info = self.busctl("call", "org.freedesktop.Notifications",
                           "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                           "GetServerInformation")
        props = {k: self.prop(k) for k in ("PauseWhenIdleMinutes", "DoNotDisturb",
                                           "LongBreakInterval")}
        want = {"PauseWhenIdleMinutes": AWAY_MINUTES if self.server == "dunst" else 0,
                "DoNotDisturb": True, "LongBreakInterval": 4}
        if props != want:
            raise StepFailed(f"the settings from the store read over D-Bus as {props}, not {want}")
        self.report.ok("launch", f"pid {self.pomari.pid}, idle, bus name {self.sender}; server "
                       f"{info[0]} {info[2]}; settings {props}")

    def step_away(self):
        """Idle time from the X server: input before the threshold keeps the period running;
        none for the threshold pauses it and gives the time away back; input then asks."""
        xdo("mousemove", 600, 400)
        self.command("start")
        started = time.monotonic()
        first = self.wait_phase("focus")
        quiet_on = self.wait_quiet(True, "'pomari start'")
        left0 = first["secondsLeft"]
        time.sleep(max(0.0, started + INPUT_AT - time.monotonic()))
        xdo("mousemove", 700, 450)
        moved = time.monotonic()
        time.sleep(max(0.0, started + STILL_RUNNING_AT - time.monotonic()))
        st = self.status()
        passed = time.monotonic() - started
        if st.get("paused") or st.get("phase") != "focus":
            raise StepFailed(f"{passed:.0f} s after the start, {passed - INPUT_AT:.0f} s after "
                             f"the pointer moved: {st}")
        if abs(st["secondsLeft"] - (left0 - passed)) > SLACK:
            raise StepFailed(f"{passed:.0f} s after the start {st['secondsLeft']} s are left")
        self.report.ok("away-input-keeps-running",
                       f"pointer moved {moved - started:.0f} s after 'pomari start'; at "
                       f"{passed:.0f} s still running, {st['text']!r}")

        # Nothing moves now: the threshold is counted from the pointer's last move.
        limit = moved + AWAY_MINUTES * 60 + 15 - time.monotonic()
        st = self.wait_status("paused", lambda s: s.get("paused"), limit=limit)
        paused_at = time.monotonic()
        expect = left0 - (moved - started)
        problems = []
        if paused_at - moved < AWAY_MINUTES * 60 - 1:
            problems.append(f"paused {paused_at - moved:.0f} s after the last input")
        if st.get("phase") != "focus" or st.get("endTime") != 0:
            problems.append(f"status {st}")
        if abs(st["secondsLeft"] - expect) > SLACK:
            problems.append(f"{st['secondsLeft']} s left, expected about {expect:.0f} (the time "
                            "left when the pointer last moved)")
        time.sleep(2)
        later = self.status()
        if later.get("secondsLeft") != st["secondsLeft"] or not later.get("paused"):
            problems.append(f"the paused countdown moved: {st} then {later}")
        if problems:
            raise StepFailed("; ".join(problems))
        quiet_off = self.wait_quiet(False, "paused while away")
        said = self.cli_status()
        if not said.get("paused") or said.get("secondsLeft") != st["secondsLeft"]:
            raise StepFailed(f"the bus says {st}, 'pomari status --json' {said}")
        mark = len(self.traffic())
        asked = [c for c in notify_calls(self.traffic(), self.sender) if c["body"] == AWAY_BODY]
        if asked:
            raise StepFailed(f"the question was posted before anyone came back: {asked}")
        self.picture("away")
        self.report.ok("away-paused",
                       f"paused {paused_at - moved:.0f} s after the last input; 'pomari status "
                       f"--json': {said['text']!r}, {said['secondsLeft']} s left (expected about "
                       f"{expect:.0f}: the {paused_at - moved:.0f} s away given back); countdown "
                       f"still; "
                       f"do-not-disturb {quiet_on} while running, {quiet_off} while paused")

        # Back at the keyboard: Pomari asks, and waits for the answer.
        xdo("mousemove", 300, 300)
        back = time.monotonic()
        call = self.wait_notify(AWAY_TITLE, mark, limit=15)
        asked_after = time.monotonic() - back
        if call["body"] != AWAY_BODY:
            raise StepFailed(f"the question reads {call['body']!r}")
        actions = dict(zip(call["actions"][::2], call["actions"][1::2]))
        if actions.get("default") != RESUME or not any(
                k != "default" and v == RESUME for k, v in actions.items()):
            raise StepFailed(f"the notification offers {call['actions']}, not {RESUME!r} as a "
                             "button and for a click on the notification")
        if not poll(10, lambda: self.dunst_count("displayed") >= 1, interval=0.3):
            raise StepFailed("dunst does not show the question")
        shot = self.picture("question")
        if not self.status().get("paused"):
            raise StepFailed("the period went on before the question was answered")
        # dunst's context menu lists the actions it offers; the recorder chooses none.
        listing = os.path.join(self.art, "dunst-context-menu.txt")
        run(["dunstctl", "context"], env=self.env)
        menu = poll(10, lambda: os.path.exists(listing) and
                    open(listing, encoding="utf-8").read())
        offered = [line for line in (menu or "").splitlines() if line.startswith(f"#{RESUME} ")]
        self.report.ok("away-question",
                       f"pointer moved, {asked_after:.1f} s later {call['summary']!r} / "
                       f"{call['body']!r}, actions {actions}; dunst shows it "
                       f"({os.path.basename(shot)}); its menu offers {offered}")

        # A click on the notification itself: dunst invokes the default action.
        run(["dunstctl", "action", "0"], env=self.env)
        st = self.wait_status("running again", lambda s: not s.get("paused")
                              and s.get("phase") == "focus", limit=10)
        invoked = [a for a in actions_invoked(self.traffic()) if a[0] == call["id"]]
        if "default" not in [k for _, k in invoked]:
            raise StepFailed(f"running again, but dunst reported {invoked} for #{call['id']}")
        if abs(st["secondsLeft"] - expect) > SLACK + 5:
            raise StepFailed(f"running again with {st['secondsLeft']} s left, not about "
                             f"{expect:.0f}")
        quiet = self.wait_quiet(True, "resumed from the notification")
        self.report.ok("away-resume-from-notification",
                       f"'dunstctl action 0': ActionInvoked {invoked}; {st['text']!r}, "
                       f"do-not-disturb {quiet} again")
        self.command("stop")
        self.wait_quiet(False, "'pomari stop'")
        self.set_prop("PauseWhenIdleMinutes", "i", 0)
        if self.prop("PauseWhenIdleMinutes") != 0:
            raise StepFailed("PauseWhenIdleMinutes did not take 0")
        run(["dunstctl", "close-all"], env=self.env)

    def step_quiet_follows_period(self):
        """Held only while the period runs."""
        self.to_idle()
        seen = [f"before: {self.said(self.quiet())}"]
        if self.quiet():
            raise StepFailed("do-not-disturb is on before the period")
        for cmd, on in (("start", True), ("pause", False), ("resume", True), ("stop", False)):
            self.command(cmd)
            seen.append(f"'pomari {cmd}' → {self.wait_quiet(on, f'pomari {cmd}')}")
        self.report.ok("quiet-follows-period", "; ".join(seen))

    def step_quiet_finish(self):
        """A period that ends gives do-not-disturb back, and then says so where it is seen."""
        self.to_idle()
        before = self.xfce_windows() if self.server == "xfce" else set()
        self.command("start")
        on = self.wait_quiet(True, "'pomari start'")
        mark = len(self.traffic())
        self.command("finish")
        off = self.wait_quiet(False, "'pomari finish'")
        after = "shortBreak" if self.server == "dunst" else "idle"
        self.wait_phase(after)
        call = self.wait_notify(FOCUS_DONE, mark)
        self.off_before(call, mark)
        shown = self.dunst_shown(call) if self.server == "dunst" else self.xfce_shown(call, before)
        self.report.ok("quiet-finish", f"do-not-disturb {on} while running; 'pomari finish' → "
                       f"{after}, do-not-disturb {off}, then {call['summary']!r} posted: {shown}")
        self.to_idle()

    def step_quiet_already_on(self):
        """The person's own do-not-disturb is theirs: left on after the period."""
        self.to_idle()
        self.set_quiet(True)
        try:
            self.wait_quiet(True, "set by the person")
            mark = len(self.traffic())
            self.command("start")
            self.wait_phase("focus")
            during = self.stays_quiet(True, "'pomari start'")
            self.command("stop")
            self.wait_phase("idle")
            after = self.stays_quiet(True, "'pomari stop'", seconds=3)
            writes = quiet_writes(self.traffic(), self.sender)
            writes = [w for w in writes if w[0] >= mark]
            if writes:
                raise StepFailed(f"Pomari changed a do-not-disturb that was on already: {writes}")
            self.report.ok("quiet-already-on", f"on before; {during} during the period, "
                           f"{after} after it; Pomari wrote nothing")
        finally:
            self.set_quiet(False)
        self.wait_quiet(False, "turned off by the person")

    def step_extend(self):
        self.to_idle()
        self.command("start")
        st = self.wait_phase("focus")
        length, left, at = st["phaseLength"], st["secondsLeft"], time.monotonic()
        self.command("extend", 2)
        now = self.status()
        gone = time.monotonic() - at
        bus = {k: self.prop(k) for k in ("PhaseLength", "SecondsLeft")}
        if now["phaseLength"] != length + 120 or bus["PhaseLength"] != length + 120:
            raise StepFailed(f"phase length {length} → {now['phaseLength']} (bus: "
                             f"{bus['PhaseLength']}), not {length + 120}")
        if abs(now["secondsLeft"] - (left + 120 - gone)) > SLACK:
            raise StepFailed(f"{left} s left → {now['secondsLeft']} after 'pomari extend 2'")
        # Paused, the time left grows by exactly the minutes added.
        self.command("pause")
        p = self.wait_phase("focus", paused=True)
        self.command("extend", 1)
        q = self.status()
        if q["secondsLeft"] != p["secondsLeft"] + 60 or q["phaseLength"] != length + 180 \
                or not q["paused"]:
            raise StepFailed(f"paused: {p} then, after 'pomari extend 1', {q}")
        self.command("resume")
        self.wait_phase("focus")
        self.report.ok("extend", f"'pomari extend 2': length {length} → {now['phaseLength']} s "
                       f"(bus PhaseLength {bus['PhaseLength']}), {left} → {now['secondsLeft']} s "
                       f"left (bus SecondsLeft {bus['SecondsLeft']}); paused, 'pomari extend 1': "
                       f"{p['secondsLeft']} → {q['secondsLeft']} s left")

    def step_extend_menu(self):
        """The menu's row, chosen with the pointer in the menu Pomari draws for the X11 tray."""
        st = self.status()
        if st.get("phase") != "focus" or st.get("paused"):
            self.to_idle()
            self.command("start")
            st = self.wait_phase("focus")
        run(["dunstctl", "close-all"], env=self.env, check=False)
        xdo("mousemove", *REST)
        time.sleep(0.3)
        before = self.picture("before-menu")
        icon = self.tray_icon()
        xdo("mousemove", icon[0] + icon[2] // 2, icon[1] + icon[3] // 2)
        time.sleep(0.2)
        xdo("click", 1)
        last = [None]

        def drawn():
            now = screenshot(os.path.join(self.args.work, "menu.png"))
            box = changed_box(before, now, MENU_AREA)
            if not (box and box[2] >= 60 and box[3] >= 40):
                return None
            steady = last[0] is not None and same_picture(last[0], now)
            last[0] = now
            return box if steady else None

        menu = poll(10, drawn, interval=0.3)
        if not menu:
            self.picture("no-menu")
            raise StepFailed(f"a press on the tray icon at {icon} drew no menu")
        shot = self.picture("menu")
        crop(shot, menu, os.path.join(self.art, "menu-focus.png"), margin=8)
        rows = ocr_rows(shot, menu)
        found = [b for text, b in rows if mentions([text], ADD_ROW)]
        if not found:
            raise StepFailed(f"no row reads {ADD_ROW!r}: {' | '.join(t for t, _ in rows)}")
        st = self.status()
        at = time.monotonic()
        x, y, _, h = found[0]
        # A menu highlights on motion within it, not on the pointer's arrival.
        xdo("mousemove", x + 4, y + h // 2)
        time.sleep(0.2)
        xdo("mousemove", x + 8, y + h // 2)
        time.sleep(0.3)
        xdo("click", 1)
        now = self.wait_status("five minutes longer",
                               lambda s: s.get("phaseLength") == st["phaseLength"] + 300)
        gone = time.monotonic() - at
        xdo("mousemove", *REST)
        if abs(now["secondsLeft"] - (st["secondsLeft"] + 300 - gone)) > SLACK:
            raise StepFailed(f"{st['secondsLeft']} s left → {now['secondsLeft']} after the row")
        self.command("stop")
        self.report.ok("extend-menu", f"the tray's menu shows {ADD_ROW!r} during focus; chosen "
                       f"with the pointer: length {st['phaseLength']} → {now['phaseLength']} s, "
                       f"{st['secondsLeft']} → {now['secondsLeft']} s left")

    def tray_icon(self):
        """The box of Pomari's icon, embedded in trayer's window."""
        wins = xdo("search", "--onlyvisible", "--classname", "pomari").stdout.split()
        boxes = [geometry(w) for w in wins]
        boxes = [b for b in boxes if 8 <= b[2] <= 64 and 8 <= b[3] <= 64]
        if not boxes:
            raise StepFailed(f"no icon of Pomari's on the screen: {wins}")
        return max(boxes, key=lambda b: b[2] * b[3])

    def step_crash(self):
        """Killed while holding do-not-disturb: it stays on until Pomari is launched again."""
        self.to_idle()
        self.command("start")
        self.wait_phase("focus")
        self.wait_quiet(True, "'pomari start'")
        stored = poll(5, lambda: self.read_defaults().get("doNotDisturbRestore"))
        if not isinstance(stored, dict):
            raise StepFailed(f"nothing stored to put back: {self.read_defaults()}")
        program = os.path.basename(os.readlink(f"/proc/{self.pomari.pid}/exe"))
        self.pomari.send_signal(signal.SIGKILL)
        self.pomari.wait(10)
        left_on = self.stays_quiet(True, "after the kill", seconds=3)
        self.launch()
        restored = self.wait_quiet(False, "the next launch", limit=15)
        gone = poll(10, lambda: "doNotDisturbRestore" not in self.read_defaults())
        if not gone:
            raise StepFailed(f"put back, but the store still holds "
                             f"{self.read_defaults().get('doNotDisturbRestore')}")
        self.report.ok("crash", f"store held doNotDisturbRestore={json.dumps(stored)}; "
                       f"kill -9 of {program}: do-not-disturb {left_on}; launched again (pid "
                       f"{self.pomari.pid}): {restored}, the store's key removed")

    def step_long_break(self):
        """Counted from a launch: Pomari starts afresh first."""
        self.to_idle()
        self.quit()
        self.launch()
        self.set_prop("LongBreakInterval", "i", 2)
        interval = self.prop("LongBreakInterval")
        stored = poll(5, lambda: self.read_defaults().get("longBreakInterval") == 2)
        if interval != 2 or not stored:
            raise StepFailed(f"LongBreakInterval reads {interval}, the store has "
                             f"{self.read_defaults().get('longBreakInterval')}")
        seen = []
        self.command("start")
        self.wait_phase("focus")
        for cmd, phase in (("finish", "shortBreak"), ("skip", "focus"), ("finish", "longBreak")):
            self.command(cmd)
            st = self.wait_phase(phase)
            seen.append(f"'pomari {cmd}' → {phase} ({st['phaseLength']} s)")
        st = self.status()
        self.command("stop")
        self.report.ok("long-break", f"LongBreakInterval set to 2 over D-Bus, reads {interval}, "
                       f"stored; " + "; ".join(seen) + f"; today {st['todayPeriods']} periods")

    def step_quit(self):
        self.to_idle()
        self.quit()
        for n in range(1, self.launches + 1):
            bad = sanitizer_report(os.path.join(self.art, f"pomari-{n}.log"))
            if bad:
                raise StepFailed(f"pomari-{n}.log: {bad}")
        self.report.ok("quit", f"Quit over the bus: exit 0; no sanitizer report in "
                       f"{self.launches} launches")

    def recover(self):
        """After a failed step: idle, the do-not-disturb off, nothing on screen."""
        try:
            if not self.running():
                self.launch()
            self.to_idle()
            self.set_quiet(False)
            if self.server == "dunst":
                run(["dunstctl", "close-all"], env=self.env, check=False)
                self.set_prop("PauseWhenIdleMinutes", "i", 0)
        except (StepFailed, Fatal, subprocess.SubprocessError, OSError, ValueError) as e:
            log(f"recovery: {e}")

    def main(self):
        try:
            self.prepare()
        except (Fatal, OSError, StepFailed) as e:
            self.report.fail("prepare", e)
            return
        steps = [("launch", self.step_launch)]
        if self.server == "dunst":
            steps.append(("away", self.step_away))
        steps += [("quiet-follows-period", self.step_quiet_follows_period),
                  ("quiet-finish", self.step_quiet_finish),
                  ("quiet-already-on", self.step_quiet_already_on)]
        if self.server == "dunst":
            steps += [("extend", self.step_extend), ("extend-menu", self.step_extend_menu)]
        steps.append(("crash", self.step_crash))
        if self.server == "dunst":
            steps.append(("long-break", self.step_long_break))
        steps.append(("quit", self.step_quit))
        if self.args.steps:
            chosen = self.args.steps.split(",")
            steps = [s for s in steps if s[0] in chosen or s[0] in ("launch", "quit")]
        try:
            run_steps(self.report, steps, recover=self.recover)
        finally:
            self.stop()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--server", required=True, choices=("dunst", "xfce"))
    ap.add_argument("--server-exe", required=True)
    ap.add_argument("--pomari", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--artifacts", required=True)
    ap.add_argument("--tag", required=True)
    ap.add_argument("--pids", required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--traffic", required=True)
    ap.add_argument("--steps", default="", help="only these steps (comma-separated), besides "
                    "launch and quit")
    args = ap.parse_args()
    run_ = Run(args)
    return drive(run_, run_.stop)


if __name__ == "__main__":
    sys.exit(main())
