#!/usr/bin/env python3
"""Talks to one program's tray item the way a panel does, over the session bus (busctl).

usage: tray_menu.py wait <pid> [seconds]      waits until the program's item is registered
       tray_menu.py tooltip <pid>             prints the item's tooltip (title and text)
       tray_menu.py click <pid> <label start> opens the menu and clicks the first row whose
                                              label starts with the given text
       tray_menu.py where <pid>               prints the item's unique bus name, its object path
                                              and its menu's object path
Exits 1 when the item or the row is not there.
"""
import json
import subprocess
import sys
import time

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"


def busctl(*args):
    p = subprocess.run(["busctl", "--user", "--json=short", "--timeout=10", "--",
                        *map(str, args)], capture_output=True, text=True, timeout=30)
    if p.returncode != 0:
        raise RuntimeError(p.stderr.strip() or "busctl failed")
    return json.loads(p.stdout)["data"] if p.stdout.strip() else None


def item_of(pid):
    entries = busctl("get-property", WATCHER, "/StatusNotifierWatcher", WATCHER,
                     "RegisteredStatusNotifierItems")
    for entry in entries:
        service, _, path = entry.partition("/")
        try:
            owner = busctl("call", "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "GetConnectionUnixProcessID", "s", service)[0]
        except RuntimeError:
            continue
        if owner == pid:
            return service, "/" + path if path else "/StatusNotifierItem"
    return None


def rows(node):
    _id, props, children = node
    for child in children:
        yield child["data"]
        yield from rows(child["data"])


def label_of(row):
    text = row[1].get("label", {}).get("data", "")
    return text.replace("__", "\0").replace("_", "").replace("\0", "_")


def main(argv):
    command, pid = argv[1], int(argv[2])
    if command == "wait":
        end = time.monotonic() + (float(argv[3]) if len(argv) > 3 else 60)
        while time.monotonic() < end:
            try:
                if item_of(pid):
                    return 0
            except (RuntimeError, subprocess.SubprocessError, ValueError):
                pass
            time.sleep(0.3)
        return 1
    item = item_of(pid)
    if not item:
        print(f"no tray item of process {pid}", file=sys.stderr)
        return 1
    service, path = item
    if command == "tooltip":
        _icon, _pixmaps, title, text = busctl("get-property", service, path, ITEM, "ToolTip")
        print(f"{title}\n{text}".strip())
        return 0
    if command == "where":
        unique = busctl("call", "org.freedesktop.DBus", "/org/freedesktop/DBus",
                        "org.freedesktop.DBus", "GetNameOwner", "s", service)[0]
        print(unique, path, busctl("get-property", service, path, ITEM, "Menu"))
        return 0
    if command == "click":
        menu = busctl("get-property", service, path, ITEM, "Menu")
        busctl("call", service, menu, MENU, "AboutToShow", "i", 0)
        _revision, layout = busctl("call", service, menu, MENU, "GetLayout", "iias", 0, -1, 0)
        for row in rows(layout):
            if label_of(row).startswith(argv[3]):
                busctl("call", service, menu, MENU, "Event", "isvu", row[0], "clicked", "i", 0,
                       int(time.time()) & 0xFFFFFFFF)
                return 0
        print(f"no menu row starting with {argv[3]!r}", file=sys.stderr)
        return 1
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
