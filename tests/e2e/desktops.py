#!/usr/bin/env python3
"""The table of desktops (resources/desktops.json), which Pomari reads too, as the end-to-end
drivers use it: the rows with an "e2e" entry are the hosts the clicks tests run on.

Besides the row's "tray" (which button opens whose menu), the drivers read its "e2e" entry:
  region         [x, y, w, h]: the part of the screen that holds the tray and nothing else that
                 changes by itself
  menuArea       where its menus open, and nothing else that changes by itself (notifications);
                 the top of the screen unless given
  menuButton     the button that opens the menu; otherwise the left one where it opens a menu,
                 the right one where the left one activates the item
  pointer        rows are chosen with the pointer (found by their text), not the keyboard
  submenuClick   a submenu opens on a click on its row, not on the pointer's arrival
  scrollStrip    the width at the right of a menu, left out of the rows read
  tooltip        the tooltip the panel draws on hovering the item is read
  notifications  where the notification server shows them (dunst's origin), bottom-left unless
                 given
  timeout        seconds the whole test may take, 600 unless given

Only the standard library is used. As a command, for the shell scripts and CTest:
  desktops.py hosts               the hosts, one a line
  desktops.py get HOST KEY [DEFAULT]
                                  the value at KEY ("e2e.notifications"), or DEFAULT
  desktops.py check               every "e2e" entry holds only these fields, of these types
"""

import json
import os
import sys

PATH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "resources",
                    "desktops.json")

# Where menus open on the panels along the top. Notifications show below it.
MENU_AREA = (0, 0, 1280, 600)


def rows():
    with open(PATH, encoding="utf-8") as f:
        return json.load(f)["desktops"]


def row(desktop_id):
    """The row of that id."""
    return next(r for r in rows() if r["id"] == desktop_id)


def hosts():
    """The rows the clicks tests run on, by id, in the file's order."""
    return {row["id"]: row for row in rows() if "e2e" in row}


def value(row, key, default=None):
    """The value at a dotted key of a row ("e2e.region"); default where a part is missing."""
    for part in key.split("."):
        if not isinstance(row, dict) or part not in row:
            return default
        row = row[part]
    return row


def menu_button(row):
    """The button that opens the item's menu."""
    given = value(row, "e2e.menuButton")
    if given:
        return given
    return 3 if value(row, "tray.left") == "activate" else 1


def menu_drawn_by(row):
    """Who draws the menu that button opens: "panel" (its own copy of Pomari's exported menu) or
    "pomari" (a Qt menu of Pomari's own)."""
    side = "left" if menu_button(row) == 1 else "right"
    return "pomari" if value(row, "tray." + side) == "own" else "panel"


def _box(v):
    return isinstance(v, list) and len(v) == 4 and all(type(n) is int and n >= 0 for n in v)


# Each field's test, and what it should be.
FIELDS = {
    "note": (lambda v: isinstance(v, str), "a text"),
    "region": (_box, "[x, y, w, h]"),
    "menuArea": (_box, "[x, y, w, h]"),
    "menuButton": (lambda v: v in (1, 3), "1 or 3"),
    "pointer": (lambda v: isinstance(v, bool), "true or false"),
    "submenuClick": (lambda v: isinstance(v, bool), "true or false"),
    "scrollStrip": (lambda v: type(v) is int and v >= 0, "a width"),
    "tooltip": (lambda v: isinstance(v, bool), "true or false"),
    "notifications": (lambda v: v in ("top-left", "top-right", "bottom-left", "bottom-right"),
                      "a corner of dunst's"),
    "timeout": (lambda v: type(v) is int and v > 0, "seconds"),
}


def faults():
    """What is wrong with the hosts' entries, a line each."""
    found = []
    for name, row in hosts().items():
        e2e = row["e2e"]
        if not isinstance(e2e, dict) or "region" not in e2e:
            found.append(f"{name}: e2e has no region")
            continue
        if value(row, "tray.left") is None or value(row, "tray.right") is None:
            found.append(f"{name}: a host needs a tray with its buttons")
        for key, given in e2e.items():
            if key not in FIELDS:
                found.append(f"{name}: e2e.{key} is no field of the drivers'")
            elif not FIELDS[key][0](given):
                found.append(f"{name}: e2e.{key} is {given!r}, not {FIELDS[key][1]}")
    return found


def main(argv):
    if argv[1:2] == ["check"]:
        found = faults()
        print("\n".join(found) or f"{len(hosts())} hosts", file=sys.stderr if found else sys.stdout)
        return 1 if found else 0
    if argv[1:2] == ["hosts"]:
        print("\n".join(hosts()))
        return 0
    if argv[1:2] == ["get"] and len(argv) in (4, 5):
        row = hosts().get(argv[2])
        if row is None:
            print(f"desktops.py: no host {argv[2]!r}", file=sys.stderr)
            return 2
        got = value(row, argv[3], argv[4] if len(argv) == 5 else None)
        if got is None:
            print(f"desktops.py: {argv[2]} has no {argv[3]}", file=sys.stderr)
            return 1
        print(json.dumps(got) if isinstance(got, (dict, list, bool)) else got)
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
