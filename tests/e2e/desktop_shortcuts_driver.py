"""Pomari's keys in the desktop's own shortcut settings, as a person meets them on KDE Plasma:
Pomari started before the desktop's portal, then the real xdg-desktop-portal with its KDE
backend; Pomari's two shortcuts read back from KDE's shortcut daemon (kglobalaccel), keys bound
to them there as the desktop's settings bind them, pressed through XTEST, and the effect read
with `pomari status --json`; the portal started again while Pomari runs.

usage: desktop_shortcuts_driver.py <pomari executable> <artifacts dir> <work dir> <run tag>
                                   <portal executable> <panel home>
Prints "PASS <step>" / "FAIL <step>: <reason>" lines, also into <artifacts>/driver.log."""

import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_common import (Fatal, PomariCommands, Report, StepFailed, copy_app, drive,  # noqa: E402
                        end_process, log, make_home, poll, pomari_env, run, run_steps, sanitizer_report,
                        xdo)

PORTAL = "org.freedesktop.portal.Desktop"
DAEMON = "org.kde.kglobalaccel"
START_OR_PAUSE = "start-or-pause"
SKIP_BREAK = "skip-break"
# As the English table has them: the desktop shows the words Pomari gave.
NAMES = {START_OR_PAUSE: "Start or Pause", SKIP_BREAK: "Skip Break, Focus Now"}
# Qt's key codes, as kglobalaccel stores them: Ctrl+Alt+Shift with P, and with K.
MODIFIERS = 0x04000000 | 0x08000000 | 0x02000000
KEYS = {START_OR_PAUSE: (MODIFIERS | 0x50, "ctrl+alt+shift+p"),
        SKIP_BREAK: (MODIFIERS | 0x4B, "ctrl+alt+shift+k")}


def bus_call(*args):
    """A method call on the session bus, its answer as busctl's JSON."""
    out = run(["busctl", "--user", "--json=short", "call", *map(str, args)], timeout=30).stdout
    return json.loads(out)["data"] if out.strip() else []


def name_owned(name):
    return run(["busctl", "--user", "status", name], check=False).returncode == 0


class Run(PomariCommands):
    def __init__(self, pomari, artifacts, work, tag, portal, panel_home):
        self.art = artifacts
        self.work = os.path.join(work, "pomari")
        self.pids_file = os.path.join(work, "pids")
        self.report = Report(os.path.join(artifacts, "driver.log"))
        self.home, _, self.runtime, self.defaults_path = make_home(self.work)
        with open(self.defaults_path, "w", encoding="utf-8") as f:
            json.dump({"sound": False, "PomLanguage": "en"}, f)
        self.exe = copy_app(pomari, os.path.join(self.work, "app"))
        self.env = pomari_env(self.home, self.runtime, tag, "en")
        self.portal_exe = portal
        self.portal_env = dict(os.environ, HOME=panel_home,
                               XDG_CONFIG_HOME=os.path.join(panel_home, ".config"),
                               XDG_CACHE_HOME=os.path.join(panel_home, ".cache"),
                               XDG_DATA_HOME=os.path.join(panel_home, ".local", "share"),
                               XDG_RUNTIME_DIR=os.path.join(panel_home, "runtime"),
                               XDG_CURRENT_DESKTOP="KDE")
        self.pomari = None
        self.portal = None
        self.portals = 0
        self.component = None

    # -- Pomari from outside --

    def record_pid(self, pid):
        with open(self.pids_file, "a", encoding="utf-8") as f:
            f.write(f"{pid}\n")

    # -- the desktop --

    def start_portal(self):
        self.portals += 1
        logf = open(os.path.join(self.art, f"portal-{self.portals}.log"), "w", encoding="utf-8")
        self.portal = subprocess.Popen([self.portal_exe, "--verbose"], env=self.portal_env,
                                       stdout=logf, stderr=subprocess.STDOUT,
                                       stdin=subprocess.DEVNULL)
        self.record_pid(self.portal.pid)
        if not poll(30, lambda: name_owned(PORTAL)):
            raise Fatal(f"{self.portal_exe} did not take {PORTAL} within 30 s")

    def shortcuts(self):
        """{component path: {id: (name, keys, component name)}} of every component the daemon
        knows."""
        found = {}
        for path in bus_call(DAEMON, "/kglobalaccel", "org.kde.KGlobalAccel", "allComponents")[0]:
            infos = bus_call(DAEMON, path, "org.kde.kglobalaccel.Component", "allShortcutInfos")
            found[path] = {info[0]: (info[1], info[6], info[2]) for info in infos[0]}
        return found

    def pomari_component(self):
        for path, infos in self.shortcuts().items():
            if START_OR_PAUSE in infos or SKIP_BREAK in infos:
                return path, infos
        return None

    def bind_key(self, shortcut):
        """Gives the shortcut its key in the daemon, as the desktop's settings do."""
        component = self.shortcuts()[self.component][shortcut][2]
        code, _ = KEYS[shortcut]
        bus_call(DAEMON, "/kglobalaccel", "org.kde.KGlobalAccel", "setForeignShortcut", "asai",
                 4, component, shortcut, "", "", 1, code)
        keys = self.shortcuts()[self.component][shortcut][1]
        if keys != [code]:
            raise StepFailed(f"the daemon holds the keys {keys} for {shortcut}, not [{code}]")

    def press(self, shortcut):
        xdo("key", KEYS[shortcut][1], check=True)

    def wait_status(self, what, check, limit=10):
        st = poll(limit, lambda: (lambda s: s if check(s) else None)(self.status()))
        if not st:
            raise StepFailed(f"{what}: status is {self.status()}")
        return st

    # -- steps --

    def step_launch_before_portal(self):
        logf = open(os.path.join(self.art, "pomari.log"), "w", encoding="utf-8")
        self.pomari = subprocess.Popen([self.exe], env=self.env, stdout=logf,
                                       stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                       cwd=self.home)
        self.record_pid(self.pomari.pid)
        if not poll(20, lambda: self.status().get("phase") == "idle"):
            raise Fatal("Pomari did not answer on the bus within 20 s")
        # Without a portal nothing is registered, and none is started on demand.
        time.sleep(1)
        if name_owned(PORTAL):
            raise StepFailed("a portal runs although nobody started one")
        if self.pomari_component():
            raise StepFailed(f"shortcuts without a portal: {self.pomari_component()}")
        self.report.ok("launch-without-portal")

    def step_portal_appears(self):
        self.start_portal()
        found = poll(20, self.pomari_component, interval=0.5)
        if not found:
            raise Fatal(f"no shortcuts of Pomari's in kglobalaccel: {self.shortcuts()}")
        self.component, infos = found
        names = {k: v[0] for k, v in infos.items()}
        if names != NAMES:
            raise StepFailed(f"the desktop has {names}, not {NAMES}")
        # No key is forced on the person.
        if any(v[1] for v in infos.values()):
            raise StepFailed(f"keys came bound: {infos}")
        self.report.ok("registered-when-portal-appears", self.component)

    def step_start_then_pause(self):
        self.bind_key(START_OR_PAUSE)
        self.press(START_OR_PAUSE)
        self.wait_status("the key did not start a focus period",
                         lambda s: s["phase"] == "focus" and not s["paused"])
        self.press(START_OR_PAUSE)
        self.wait_status("the key did not pause it",
                         lambda s: s["phase"] == "focus" and s["paused"])
        self.report.ok("key-starts-then-pauses")

    def step_skip_break(self):
        self.bind_key(SKIP_BREAK)
        # Outside a break (a paused focus period here) the key does nothing.
        fields = ("phase", "paused", "secondsLeft")
        before = {k: self.status()[k] for k in fields}
        self.press(SKIP_BREAK)
        time.sleep(1)
        after = {k: self.status()[k] for k in fields}
        if after != before:
            raise StepFailed(f"skip outside a break changed {before} to {after}")
        self.command("stop")
        self.command("start", "short")
        self.press(SKIP_BREAK)
        self.wait_status("the key did not skip the break",
                         lambda s: s["phase"] == "focus" and not s["paused"])
        self.report.ok("key-skips-break")

    def step_portal_again(self):
        end_process(self.portal)
        if not poll(10, lambda: not name_owned(PORTAL)):
            raise Fatal("the portal kept its name after it ended")
        self.start_portal()
        sessions = lambda: "/Pomari" in run(["busctl", "--user", "tree", PORTAL],  # noqa: E731
                                            check=False).stdout
        if not poll(20, sessions, interval=0.5):
            raise StepFailed("Pomari made no session with the new portal")
        # The old backend session stays with the daemon; the key must still act once only.
        before = self.status()
        self.press(START_OR_PAUSE)
        st = self.wait_status("the key did nothing after the portal started again",
                              lambda s: s["paused"] != before["paused"])
        time.sleep(1)
        if self.status()["paused"] != st["paused"]:
            raise StepFailed(f"one press acted twice: {before} then {self.status()}")
        self.report.ok("portal-started-again")

    def main(self):
        steps = [
            ("launch", self.step_launch_before_portal),
            ("portal", self.step_portal_appears),
            ("start-pause", self.step_start_then_pause),
            ("skip", self.step_skip_break),
            ("portal-again", self.step_portal_again),
        ]
        run_steps(self.report, steps)
        self.stop()
        bad = sanitizer_report(os.path.join(self.art, "pomari.log"))
        if bad:
            self.report.fail("sanitizers", bad)

    def stop(self):
        if self.pomari:
            self.cli("quit")
            try:
                self.pomari.wait(10)
            except subprocess.TimeoutExpired:
                pass
            end_process(self.pomari)
        if self.portal:
            end_process(self.portal)


if __name__ == "__main__":
    if len(sys.argv) != 7:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    log("desktop shortcuts driver")
    sys.exit(drive(Run(*sys.argv[1:]), lambda: None))
