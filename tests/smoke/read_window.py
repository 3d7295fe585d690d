#!/usr/bin/python3
"""Reads the program's window through the accessibility bus, as a screen
reader does, and prints what it found, one line each:
    entry <state> <name>      the list's entries, state as the glyph shows it
    status <text>             the status line
    button <name> <enabled|disabled>
Waits (bounded) until the window shows the given number of entries.
usage: read_window.py <entries> <timeout seconds> [<text in the status line>]"""
import sys
import time

import pyatspi


def find(acc, role, found):
    try:
        if acc.getRole() == role:
            found.append(acc)
        for i in range(acc.childCount):
            find(acc.getChildAtIndex(i), role, found)
    except Exception:
        pass
    return found


def read():
    for app in pyatspi.Registry.getDesktop(0):
        if app is None or app.name != "quintune":
            continue
        lines = []
        for item in find(app, pyatspi.ROLE_LIST_ITEM, []):
            lines.append("entry %s %s" % (item.description or "empty", item.name))
        for label in find(app, pyatspi.ROLE_LABEL, []):
            lines.append("status %s" % label.name)
        for button in find(app, pyatspi.ROLE_PUSH_BUTTON, []):
            enabled = button.getState().contains(pyatspi.STATE_ENABLED)
            lines.append("button %s %s" % (button.name, "enabled" if enabled else "disabled"))
        return lines
    return []


def main():
    entries, limit = int(sys.argv[1]), float(sys.argv[2])
    status_part = sys.argv[3] if len(sys.argv) > 3 else None
    deadline = time.monotonic() + limit
    lines = []
    while time.monotonic() < deadline:
        lines = read()
        shown = [l for l in lines if l.startswith("entry ")]
        status = [l[len("status "):] for l in lines if l.startswith("status ")]
        if len(shown) == entries and (status_part is None or any(status_part in s for s in status)):
            print("\n".join(lines))
            return 0
        time.sleep(0.2)
    print("\n".join(lines))
    print("read_window: not %d entries%s within %g s" % (
        entries, "" if status_part is None else " and a status line with \"%s\"" % status_part, limit),
        file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
