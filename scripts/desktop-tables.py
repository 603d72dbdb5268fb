#!/usr/bin/env python3
"""Writes the tables of desktops in README.md (and any other Markdown file named) from
resources/desktops.json, between marker comments:

    <!-- desktops:NAME -->
    ...the table...
    <!-- /desktops:NAME -->

NAME is one of panels, panels-debian13, owners, quirks, idle, do-not-disturb. The markers'
indentation is the table's (a table inside a list item is indented with it). A file holds any of
the tables, at least one.

usage: desktop-tables.py [--check] [FILE.md ...]
  --check  changes nothing; fails, showing the difference, where a table is not the one the
           file of desktops makes.
"""

import argparse
import difflib
import json
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DESKTOPS = os.path.join(ROOT, "resources", "desktops.json")

IDLE = {
    "mutter": "GNOME Shell's idle monitor",
    "screensaver": "the `org.freedesktop.ScreenSaver` service",
    "wayland": "the compositor's idle notifications (`ext-idle-notify-v1`, or KDE's protocol)",
    "x11": "the X server's screen saver extension",
}


def row(*cells):
    return "| " + " | ".join(cells) + " |"


def header(*cells):
    return [row(*cells), "|" + "---|" * len(cells)]


def shows(tray):
    time = {"icon": "the time in the icon", "label": "the time as a label beside the symbol",
            "text": "the time as text"}[tray["time"]]
    if tray["symbols"] == "colour":
        symbols = "colour symbols"
    elif tray["time"] == "icon":
        # The time icon is the same coloured disc everywhere; only the idle symbol is symbolic.
        symbols = "symbolic symbol when idle"
    else:
        symbols = "symbolic symbols"
    return f"{time}; {symbols}"


def button(tray, side):
    return {"menu": tray.get("menuName", ""), "activate": "activates: Pomari's own menu",
            "own": "Pomari's own menu"}[tray[side]]


def pictures(name, stem):
    return (f"![Pomari on {name}](docs/{stem}-states.png)",
            f"![The menu on {name}](docs/{stem}-menu.png)")


def quirks(desktop, release=None):
    return [q["text"] + (f" ([why]({q['why']}))" if q.get("why") else "")
            for q in desktop.get("quirks", []) if q.get("release") == release]


def panels(desktops):
    lines = header("Panel", "The item shows", "Left button", "Right button",
                   "Idle, focus, paused, break", "Menu")
    for d in desktops:
        if "tray" in d and "pictures" in d:
            t = d["tray"]
            lines.append(row(t["panel"], shows(t), button(t, "left"), button(t, "right"),
                             *pictures(d["name"], d["pictures"])))
    return lines


def panels_debian13(desktops):
    lines = header("Panel (Debian 13)", "Differs from Debian 12", "Idle, focus, paused, break",
                   "Menu")
    for d in desktops:
        if "debian13" in d:
            differs = "; ".join(quirks(d, "debian13")) or "nothing"
            lines.append(row(d["debian13"], differs,
                             *pictures(d["debian13"], d["pictures"] + "-debian13")))
    return lines


def owners(desktops):
    lines = header("Owner of the watcher", "Desktop", "Time shown", "Symbols")
    for d in desktops:
        t = d.get("tray", {})
        if not t.get("watcherOwners"):
            continue
        owner = ", ".join(f"`{o}`" for o in t["watcherOwners"])
        if t.get("ownerNote"):
            owner += f" ({t['ownerNote']})"
        time = t["time"]
        if t.get("labelNeedsButtonImages"):
            time += " (icon while \"Show icons on buttons\" is off)"
        lines.append(row(owner, d["name"], time, t["symbols"]))
    # What TrayHost falls back to.
    lines.append(row("anything else, or no answer", "", "icon", "colour"))
    return lines


def switched(dnd):
    kind = dnd["switch"]
    if kind == "gsettings":
        return f"GSettings `{dnd['schema']} {dnd['key']}`"
    if kind == "xfconf":
        return f"xfconf `{dnd['channel']}` `{dnd['property']}`"
    if kind == "inhibition":
        return "an inhibition of notifications, which ends by itself with Pomari"
    if kind == "dunstPaused":
        return "its `paused` state (`dunstctl is-paused`)"
    if kind == "makoMode":
        mode = dnd["mode"]
        return (f"the mode `{mode}`, which your mako configuration must define "
                f"(`[mode={mode}]` with `invisible=1`)")
    raise SystemExit(f"desktop-tables: unknown do-not-disturb switch {kind!r}")


def do_not_disturb(desktops):
    lines = header("Desktop (server)", "What Pomari switches")
    for d in desktops:
        dnd = d.get("doNotDisturb")
        if not dnd:
            continue
        name = dnd["label"]
        # The server named where its name does not already say it.
        if dnd["server"].lower() not in name.lower().replace(" ", "-"):
            name += f" ({dnd['server']})"
        lines.append(row(name, switched(dnd)))
    return lines


def idle(desktops):
    lines = header("Desktop", "Time away learnt from")
    for d in desktops:
        if "idle" in d:
            learnt = ", then ".join(IDLE[s] for s in d["idle"]) or "nothing Pomari knows"
            lines.append(row(d["name"], learnt))
    return lines


def known_quirks(desktops):
    lines = header("Desktop", "Known quirk")
    for d in desktops:
        for text in quirks(d):
            lines.append(row(d["name"], text))
    return lines


TABLES = {
    "panels": panels,
    "panels-debian13": panels_debian13,
    "owners": owners,
    "quirks": known_quirks,
    "idle": idle,
    "do-not-disturb": do_not_disturb,
}


def update(path, desktops, check):
    """The faults found in path; the tables written anew unless check."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    faults = []
    found_any = False
    for name, make in TABLES.items():
        pattern = re.compile(r"^([ \t]*)<!-- desktops:%s -->\n(.*?)^[ \t]*<!-- /desktops:%s -->$"
                             % (re.escape(name), re.escape(name)), re.M | re.S)
        found = pattern.search(text)
        if not found:
            continue
        found_any = True
        indent = found.group(1)
        table = "".join(indent + line + "\n" for line in make(desktops))
        if found.group(2) == table:
            continue
        if check:
            diff = difflib.unified_diff(found.group(2).splitlines(), table.splitlines(),
                                        path, "resources/desktops.json", lineterm="")
            faults.append(f"{path}: the table {name} is not the one resources/desktops.json "
                          "makes (run scripts/desktop-tables.py):\n" + "\n".join(diff))
        text = text[:found.start(2)] + table + text[found.end(2):]
    if not found_any:
        faults.append(f"{path}: no table of desktops between <!-- desktops:NAME --> markers")
    if not check and not faults:
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
    return faults


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--check", action="store_true")
    ap.add_argument("files", nargs="*", default=[os.path.join(ROOT, "README.md")])
    args = ap.parse_args()

    with open(DESKTOPS, encoding="utf-8") as f:
        desktops = json.load(f)["desktops"]
    faults = []
    for path in args.files:
        faults += update(path, desktops, args.check)
    if faults:
        print("\n".join(faults), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
