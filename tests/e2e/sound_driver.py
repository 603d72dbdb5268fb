#!/usr/bin/env python3
"""Lets one focus period end under a given notification server and counts what is heard.

The session (X server, session bus, sound server, notification server, tray) is already up;
sound_servers.sh starts it and ends it. Pomari plays the end-of-phase sound itself and asks the
server to play none, so the sound server must make exactly one stream, Pomari's, whatever the
notification server: a server that played the sound as well would be heard twice. The streams
are counted from the sound server's events (`pactl subscribe`) and told apart by the properties
it logs for each; what the notification server got is read from the bus (`dbus-monitor`) and
from the server itself (dunst's history, or the window it shows).

Under dunst the run goes on with what the person chooses, set over D-Bus: a sound file of its own
at half volume, which the sound server must play from that file at 50 % (-18.06 dB) while the
notification server is still asked for silence; then ticking each second while a focus period
runs, which must make a stream of Pomari's tick a second and none while the period is paused.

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
import wave

from e2e_common import (end_process, Fatal, Report, SoundEvents, StepFailed, drive, dunst_history, make_home,
                        pomari_env, poll, run, run_steps, sanitizer_report, xdo)

FOCUS_MINUTES = 1
TITLE = "Hết giờ tập trung 🎉"
# A server plays a sound when it shows the notification; by then it has answered the call.
SETTLE_SECONDS = 6


# --- what the bus carried ----------------------------------------------------------------------

HEADER = re.compile(r"^(method call|method return|signal|error) ")
FIELD = re.compile(r"(\w+)=([^ ;]+)")


def bus_messages(path):
    """The messages dbus-monitor printed: (kind, header fields, body text)."""
    messages = []
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            m = HEADER.match(line)
            if m:
                messages.append((m.group(1), dict(FIELD.findall(line.rstrip())), ""))
            elif messages and line.startswith(" "):
                kind, fields, body = messages[-1]
                messages[-1] = (kind, fields, body + line)
    return messages


def notify_calls(path):
    """Every Notify call with what it asked and what the server answered (its id, or None)."""
    messages = bus_messages(path)
    calls = []
    for kind, fields, body in messages:
        if kind != "method call" or fields.get("member") != "Notify":
            continue
        strings = re.findall(r'^\s*string "(.*)"$', body, flags=re.M)
        replier, reply = next(((f.get("sender"), b) for k, f, b in messages
                               if k == "method return"
                               and f.get("destination") == fields.get("sender")
                               and f.get("reply_serial") == fields.get("serial")), (None, ""))
        id_ = re.search(r"uint32 (\d+)", reply)
        calls.append({
            "sender": fields.get("sender"),
            "app": strings[0] if strings else None,
            "summary": strings[2] if len(strings) > 2 else None,
            "suppress_sound": bool(re.search(
                r'string "suppress-sound"\s*variant\s+boolean true', body)),
            "sound_hints": sorted(set(re.findall(r'string "(sound-(?:file|name))"', body))),
            "id": int(id_.group(1)) if id_ else None,
            "server": replier,
        })
    return calls


# --- what the sound server logged --------------------------------------------------------------

def logged_streams(path):
    """The sink inputs the sound server created, by index, with the properties it logs for each
    at info level."""
    streams = {}
    current = None
    created = re.compile(r'sink-input\.c: Created input (\d+) "(.*)" on ')
    prop = re.compile(r'sink-input\.c:\s+([\w.-]+) = "(.*)"$')
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            m = created.search(line)
            if m:
                current = streams.setdefault(int(m.group(1)), {"media.name": m.group(2)})
                continue
            m = prop.search(line.rstrip("\n"))
            if m and current is not None:
                current[m.group(1)] = m.group(2)
            else:
                current = None
    return streams


def describe(index, props):
    return (f"#{index} {props.get('media.name', '?')!r} from "
            f"{props.get('application.name', '?')} (pid {props.get('application.process.id', '?')},"
            f" {props.get('application.process.binary', '?')})")


def playing_inputs(env):
    """The sink inputs playing now, as `pactl list sink-inputs` shows them: their volume as it
    prints it ("50%", "-18.06 dB") and their properties."""
    out = run(["pactl", "list", "sink-inputs"], env=env).stdout
    inputs = []
    for block in re.split(r"^Sink Input #", out, flags=re.M)[1:]:
        index = int(block.split("\n", 1)[0])
        volume = re.search(r"^\s*Volume:.*?(\d+)%\s*/\s*(-?[\d.]+|-inf) dB", block, flags=re.M)
        props = dict(re.findall(r'^\s+([\w.-]+) = "(.*)"$', block, flags=re.M))
        inputs.append({"index": index, "percent": volume.group(1) if volume else None,
                       "dB": volume.group(2) if volume else None, "props": props})
    return inputs


def write_tone(path, seconds=2.0, rate=48000):
    """A quiet tone of our own, long enough to be caught while it plays."""
    import math
    import struct
    frames = b"".join(struct.pack("<h", int(6000 * math.sin(2 * math.pi * 440 * n / rate)))
                      for n in range(int(seconds * rate)))
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(frames)


# --- the bus through busctl --------------------------------------------------------------------

def busctl_call(*args, timeout=15):
    p = run(["busctl", "--user", "--json=short", f"--timeout={timeout}", "call", *map(str, args)],
            timeout=timeout + 10)
    return json.loads(p.stdout)["data"]


# --- the run -----------------------------------------------------------------------------------

class Run:
    def __init__(self, args):
        self.args = args
        self.report = Report(args.log)
        self.art = args.artifacts
        self.procs = []
        self.pomari = None
        self.sound = None
        self.server_pid = None
        self.answered = None

    def prepare(self):
        w = os.path.join(self.args.work, "pomari")
        self.home, _, self.runtime, self.defaults_path = make_home(w)
        # Sound on, a one-minute focus period, no break after it: the run hears one phase end.
        with open(self.defaults_path, "w", encoding="utf-8") as f:
            json.dump({"focus": FOCUS_MINUTES, "autoBreak": False, "sound": True,
                       "PomLanguage": "vi"}, f)
        env = pomari_env(self.home, self.runtime, self.args.tag, "vi")
        env["UBSAN_OPTIONS"] = "print_stacktrace=1"
        env["PULSE_SERVER"] = self.args.sound_server
        self.env = env

    # -- Pomari --

    def cli(self, *args):
        p = run([self.args.pomari, *args], timeout=30, check=False, env=self.env)
        return p.returncode, p.stdout, p.stderr

    def status(self):
        code, out, err = self.cli("status", "--json")
        if code != 0:
            raise StepFailed(f"'pomari status --json': exit {code}, {out!r} {err!r}")
        return json.loads(out)

    def need_alive(self):
        if self.pomari.poll() is not None:
            raise Fatal(f"Pomari is not running any more (exit status {self.pomari.returncode})")

    def stop(self):
        for p in self.procs:
            if p.poll() is None:
                end_process(p)

    # -- steps --

    def step_sound_listen(self):
        self.sound = SoundEvents(self.args.sound_server,
                                 os.path.join(self.art, "sound-events.log"))
        self.procs.append(self.sound.process)
        if not self.sound.listening():
            raise Fatal("pactl subscribe reports no events")
        self.report.ok("sound-listen", f"pactl subscribe on {self.args.sound_server}")

    def server_process(self, connection):
        """The process behind a connection to the bus, checked to be the server under test and
        to reach the run's sound server: were it to play a sound, the count would show it."""
        pid = busctl_call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                          "GetConnectionUnixProcessID", "s", connection)[0]
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            program = os.path.basename(f.read().split(b"\0")[0].decode())
        if program != os.path.basename(self.args.server_exe):
            raise StepFailed(f"{connection} is {program} (pid {pid}), not {self.args.server_exe}")
        with open(f"/proc/{pid}/environ", "rb") as f:
            environ = dict(e.decode(errors="replace").partition("=")[::2]
                           for e in f.read().split(b"\0") if e)
        if environ.get("PULSE_SERVER") != self.args.sound_server:
            raise StepFailed(f"{program} plays to {environ.get('PULSE_SERVER')!r}, not to the "
                             f"run's sound server {self.args.sound_server}")
        return pid

    def step_notification_server(self):
        try:
            pid = self.server_process("org.freedesktop.Notifications")
        except StepFailed as e:
            raise Fatal(e) from e
        self.server_pid = pid
        name, vendor, version, _ = busctl_call(
            "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
            "org.freedesktop.Notifications", "GetServerInformation")
        caps = busctl_call("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                           "org.freedesktop.Notifications", "GetCapabilities")[0]
        self.report.ok("notification-server",
                       f"{name} {version} ({vendor}), pid {pid}, PULSE_SERVER set, "
                       f"capabilities: {' '.join(caps)}")

    def step_launch(self):
        logf = open(os.path.join(self.art, "pomari.log"), "w", encoding="utf-8")
        self.pomari = subprocess.Popen([self.args.pomari], env=self.env, stdout=logf,
                                       stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                       cwd=self.home)
        self.procs.insert(0, self.pomari)
        with open(self.args.pids, "a", encoding="utf-8") as f:
            f.write(f"{self.pomari.pid}\n")
        idle = poll(60, lambda: self.pomari.poll() is None and self.status().get("phase") == "idle",
                    interval=0.5)
        if not idle:
            self.need_alive()
            raise Fatal("'pomari status --json' did not answer 'idle' within 60 s")
        self.report.ok("launch", f"pid {self.pomari.pid}, idle")

    def step_focus(self):
        code, out, err = self.cli("start")
        if (code, out, err) != (0, "", ""):
            raise Fatal(f"'pomari start': exit {code}, {out!r} {err!r}")
        status = self.status()
        left = status.get("secondsLeft", 0)
        if status.get("phase") != "focus" or not 0 < left <= 60 * FOCUS_MINUTES:
            raise Fatal(f"after 'pomari start': {status}")
        self.focus_started = time.monotonic()
        if self.sound.new_streams():
            raise StepFailed(f"streams before the phase ended: {self.sound.text()[-400:]}")
        self.report.ok("focus", f"{status.get('text')}, no stream so far")

    def step_phase_end(self):
        def ended():
            self.need_alive()
            status = self.status()
            if status.get("phase") == "idle":
                return status
            # Nothing to see before the end: wake shortly before it, then poll closely.
            left = status.get("secondsLeft", 0)
            if left > 3:
                time.sleep(min(left - 3, 10))
            return None

        status = poll(FOCUS_MINUTES * 60 + 40, ended, interval=0.2)
        if not status:
            raise Fatal(f"the focus period did not end within {FOCUS_MINUTES * 60 + 40} s: "
                        f"{self.status()}")
        if status.get("todayPeriods") != 1:
            raise StepFailed(f"after the end: {status}")
        self.report.ok("phase-end", f"idle after {time.monotonic() - self.focus_started:.1f} s, "
                       f"{status.get('todayPeriods')} period today")

    def step_notification(self):
        traffic = self.args.traffic

        def answered():
            calls = [c for c in notify_calls(traffic) if c["summary"] == TITLE]
            return calls if calls and calls[0]["id"] else None

        if not poll(15, answered, interval=0.3):
            raise StepFailed(f"no answered Notify call {TITLE!r} on the bus within 15 s: "
                             f"{notify_calls(traffic)}")
        self.answered = time.monotonic()
        call = [c for c in notify_calls(traffic) if c["summary"] == TITLE][0]
        # The server that answered may have been started again by the bus since the first check.
        pid = self.server_process(call["server"])
        again = "" if pid == self.server_pid else f", started again by the bus as pid {pid}"
        server = self.args.server
        if server == "dunst":
            shown = poll(5, lambda: int(run(["dunstctl", "count", "displayed"]).stdout.strip()))
            what = f"{shown} shown by dunst"
        else:
            # The popup is a window of the server's own.
            shown = poll(5, lambda: xdo("search", "--onlyvisible", "--pid", pid).stdout.split())
            what = f"window {' '.join(shown)} of {server}" if shown else ""
        run(["import", "-window", "root", os.path.join(self.art, f"notification-{server}.png")],
            timeout=60)
        if not shown:
            raise StepFailed("the server answered the call but shows nothing")
        if server == "dunst":
            seen = poll(15, lambda: [n for n in dunst_history() if n.get("summary") == TITLE])
            if not seen:
                raise StepFailed(f"{TITLE!r} is not in dunst's history: "
                                 f"{[n.get('summary') for n in dunst_history()]}")
            what += f", then in its history from {seen[0].get('appname')!r}"
        calls = notify_calls(traffic)
        if call["app"] != "Pomari":
            raise StepFailed(f"the notification came from {call['app']!r}")
        # One notification in the whole run: no other one (such as the notice of a missing
        # tray) might carry a sound of the server's.
        if len(calls) != 1:
            raise StepFailed(f"{len(calls)} Notify calls, expected 1: {calls}")
        self.report.ok("notification", f"{TITLE!r} from Pomari, id {call['id']}, {what}{again}")

    def step_hint(self):
        calls = [c for c in notify_calls(self.args.traffic) if c["summary"] == TITLE]
        if not calls:
            raise StepFailed(f"no Notify call {TITLE!r} on the bus")
        call = calls[0]
        if not call["suppress_sound"]:
            raise StepFailed(f"the Notify call carries no suppress-sound hint: {call}")
        if call["sound_hints"]:
            raise StepFailed(f"the Notify call names a sound for the server: {call['sound_hints']}")
        self.report.ok("suppress-sound-hint", "suppress-sound true, no sound named")

    def step_sound_once(self):
        # Whatever a server plays, it plays on showing the notification: wait a little past it.
        since = self.answered or time.monotonic()
        time.sleep(max(0.0, since + SETTLE_SECONDS - time.monotonic()))
        streams = self.sound.new_streams()
        logged = logged_streams(self.args.sound_log)
        seen = "; ".join(describe(i, logged.get(i, {})) for i in streams) or "none"
        if sorted(streams) != sorted(logged):
            raise StepFailed(f"the events name the streams {streams}, the sound server's log "
                             f"{sorted(logged)}")
        if len(streams) != 1:
            raise StepFailed(f"{len(streams)} streams on the sound server, expected 1: {seen}")
        props = logged[streams[0]]
        if props.get("application.process.id") != str(self.pomari.pid):
            raise StepFailed(f"the one stream is not Pomari's (pid {self.pomari.pid}): {seen}")
        if props.get("event.id") != "complete":
            raise StepFailed(f"Pomari played {props.get('event.id')!r}, expected 'complete'")
        self.report.ok("sound-once", seen)

    def set_property(self, name, signature, value):
        run(["busctl", "--user", "set-property", "org.pomari.Pomari", "/org/pomari/Pomari",
             "org.pomari.Pomari", name, signature, str(value)], env=self.env)

    def streams_from(self, before, name_ends):
        """The sink inputs made since `before` (a list of indices) whose file ends so, with
        the properties the sound server logged for them."""
        logged = logged_streams(self.args.sound_log)
        return [(i, logged.get(i, {})) for i in self.sound.new_streams() if i not in before
                and logged.get(i, {}).get("media.filename", "").endswith(name_ends)]

    def step_chosen_file(self):
        # A sound file of the person's own at half volume: the sound server must play that file,
        # from Pomari, at 50 % of its volume scale, and the notification server must still be
        # asked for silence.
        tone = os.path.join(self.args.work, "chosen tone.wav")
        write_tone(tone)
        self.set_property("EndSound", "s", tone)
        self.set_property("SoundVolume", "i", 50)
        before = self.sound.new_streams()
        code, out, err = self.cli("start")
        if code != 0:
            raise StepFailed(f"'pomari start': exit {code}, {out!r} {err!r}")
        code, out, err = self.cli("finish")
        if code != 0:
            raise StepFailed(f"'pomari finish': exit {code}, {out!r} {err!r}")

        def heard():
            return [i for i in playing_inputs(self.sound.env)
                    if i["props"].get("media.filename") == tone]

        playing = poll(10, heard, interval=0.1)
        if not playing:
            raise StepFailed(f"no stream of {tone!r} within 10 s; streams since: "
                             f"{[describe(i, p) for i, p in self.streams_from(before, '')]}")
        stream = playing[0]
        if stream["props"].get("application.process.id") != str(self.pomari.pid):
            raise StepFailed(f"the stream of the file is not Pomari's: {stream}")
        if stream["percent"] != "50" or not stream["dB"] or abs(float(stream["dB"]) + 18.06) > 0.1:
            raise StepFailed(f"the file plays at {stream['percent']}% / {stream['dB']} dB, "
                             "expected 50% / -18.06 dB")
        time.sleep(SETTLE_SECONDS)
        made = [i for i in self.sound.new_streams() if i not in before]
        if len(made) != 1:
            logged = logged_streams(self.args.sound_log)
            raise StepFailed(f"{len(made)} streams for the period's end, expected 1: "
                             f"{'; '.join(describe(i, logged.get(i, {})) for i in made)}")
        calls = notify_calls(self.args.traffic)
        last = calls[-1] if calls else {}
        if len(calls) != 2 or not last.get("suppress_sound") or last.get("sound_hints"):
            raise StepFailed(f"the second notification asks the server for {last}")
        self.report.ok("chosen-file", f"#{stream['index']} {tone!r} from Pomari at "
                       f"{stream['percent']}% / {stream['dB']} dB; the notification asks for "
                       "silence")

    def step_ticking(self):
        # Ticking each second while the focus period runs, none while it is paused.
        self.set_property("Ticking", "s", "second")
        before = self.sound.new_streams()
        code, out, err = self.cli("start")
        if code != 0:
            raise StepFailed(f"'pomari start': exit {code}, {out!r} {err!r}")
        time.sleep(3.5)
        code, out, err = self.cli("pause")
        if code != 0:
            raise StepFailed(f"'pomari pause': exit {code}, {out!r} {err!r}")
        # The sound server logs a stream as it makes it; the last tick may still be on its way.
        time.sleep(0.5)
        running = self.streams_from(before, "/sounds/tick.wav")
        time.sleep(2)
        paused = [s for s in self.streams_from(before, "/sounds/tick.wav") if s not in running]
        self.cli("stop")
        self.set_property("Ticking", "s", "off")
        if not 2 <= len(running) <= 5:
            raise StepFailed(f"{len(running)} ticks in 3.5 s of focusing: "
                             f"{'; '.join(describe(i, p) for i, p in running)}")
        if any(p.get("application.process.id") != str(self.pomari.pid) for _, p in running):
            raise StepFailed(f"a tick not from Pomari: {running}")
        if paused:
            raise StepFailed(f"{len(paused)} ticks while paused")
        self.report.ok("ticking", f"{len(running)} ticks of Pomari's tick.wav in 3.5 s of "
                       "focusing, none in 2 s paused")

    def step_logs(self):
        line = sanitizer_report(os.path.join(self.art, "pomari.log"))
        if line:
            raise StepFailed(f"pomari.log: {line}")
        self.report.ok("pomari-log", "no sanitizer report")

    def main(self):
        steps = [
            ("sound-listen", self.step_sound_listen),
            ("notification-server", self.step_notification_server),
            ("launch", self.step_launch),
            ("focus", self.step_focus),
            ("phase-end", self.step_phase_end),
            ("notification", self.step_notification),
            ("suppress-sound-hint", self.step_hint),
            ("sound-once", self.step_sound_once),
        ]
        # The chosen sound and the ticking go through the same player whatever the notification
        # server: one server's run proves them.
        if self.args.server == "dunst":
            steps += [("chosen-file", self.step_chosen_file), ("ticking", self.step_ticking)]
        try:
            self.prepare()
        except OSError as e:
            self.report.fail("prepare", e)
            return
        try:
            run_steps(self.report, steps)
        finally:
            self.stop()
        if self.pomari:
            try:
                self.step_logs()
            except (StepFailed, OSError) as e:
                self.report.fail("pomari-log", e)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--server", required=True)
    ap.add_argument("--server-exe", required=True)
    ap.add_argument("--pomari", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--artifacts", required=True)
    ap.add_argument("--tag", required=True)
    ap.add_argument("--pids", required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--sound-server", required=True)
    ap.add_argument("--sound-log", required=True)
    ap.add_argument("--traffic", required=True)
    args = ap.parse_args()
    run_ = Run(args)
    return drive(run_, run_.stop)


if __name__ == "__main__":
    sys.exit(main())
