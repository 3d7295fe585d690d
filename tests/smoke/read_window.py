#!/usr/bin/python3
"""Reads the program's window through the accessibility bus, as a screen
reader does, and prints what it found, one line each:
    window <width>x<height>   the main window's size
    entry <state> <name>      the list's entries, state as the glyph shows it
    status <text>             the status line
    button <name> <enabled|disabled>
Waits (bounded) until the window shows the given number of entries.
usage: read_window.py <entries> <timeout seconds> [<text in the status line>]
       read_window.py press <button> <box caption> <timeout seconds> [<closing button>]
         presses the button, waits for a box or dialog with that caption,
         prints its text and closes it with its OK button (or the one named).
       read_window.py answer <box caption> <timeout seconds> [<closing button>]
         the same for a box that comes by itself: waits for it, prints its
         text and closes it.
       read_window.py field <box caption> <timeout seconds> [<text>]
         waits until a text field of the box or dialog with that caption has
         the keyboard focus (and, if given, shows exactly that text), and
         prints "field <its text>": keys typed before that are lost.
       read_window.py entries <timeout seconds> <entry>...
         waits until the list's entries are exactly these, in order, each
         "<state> <name>", and prints the window as above.
With READ_WINDOW_PID set, only that process's window is read, where
several run."""
import os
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


def ours(app):
    if app is None or app.name != "quintune":
        return False
    wanted = os.environ.get("READ_WINDOW_PID")
    try:
        return not wanted or app.get_process_id() == int(wanted)
    except Exception:
        return False  # gone meanwhile


def read():
    for app in pyatspi.Registry.getDesktop(0):
        if not ours(app):
            continue
        lines = []
        for i in range(app.childCount):
            window = app.getChildAtIndex(i)
            if window is not None and window.name.startswith("Quintune by"):
                extents = window.queryComponent().getExtents(pyatspi.WINDOW_COORDS)
                lines.append("window %dx%d" % (extents.width, extents.height))
        for item in find(app, pyatspi.ROLE_LIST_ITEM, []):
            lines.append("entry %s %s" % (item.description or "empty", item.name))
        for label in find(app, pyatspi.ROLE_LABEL, []):
            lines.append("status %s" % label.name)
        for button in find(app, pyatspi.ROLE_PUSH_BUTTON, []):
            enabled = button.getState().contains(pyatspi.STATE_ENABLED)
            lines.append("button %s %s" % (button.name, "enabled" if enabled else "disabled"))
        return lines
    return []


def application():
    for app in pyatspi.Registry.getDesktop(0):
        if ours(app):
            return app
    return None


def box_named(app, caption):
    for i in range(app.childCount):
        window = app.getChildAtIndex(i)
        if window is not None and window.name == caption:
            return window
    return None


def press(button_name, caption, limit, closer="OK"):
    app = application()
    buttons = [b for b in find(app, pyatspi.ROLE_PUSH_BUTTON, []) if b.name == button_name] if app else []
    if not buttons:
        print("read_window: no button %s" % button_name, file=sys.stderr)
        return 1
    buttons[0].queryAction().doAction(0)
    return answer(caption, limit, closer)


def answer(caption, limit, closer="OK"):
    deadline = time.monotonic() + limit
    box = None
    while time.monotonic() < deadline and box is None:
        app = application()
        box = box_named(app, caption) if app else None
        time.sleep(0.1)
    if box is None:
        print("read_window: no box \"%s\" within %g s" % (caption, limit), file=sys.stderr)
        return 1
    texts = [l.name for l in find(box, pyatspi.ROLE_LABEL, []) if l.name]
    print("box %s: %s" % (caption, " | ".join(t.replace("\n", " / ") for t in texts)))
    ok = [b for b in find(box, pyatspi.ROLE_PUSH_BUTTON, []) if b.name == closer]
    if not ok:
        print("read_window: the box has no %s button" % closer, file=sys.stderr)
        return 1
    ok[0].queryAction().doAction(0)
    while time.monotonic() < deadline:
        app = application()
        if app is None or box_named(app, caption) is None:
            return 0
        time.sleep(0.1)
    print("read_window: the box stayed open", file=sys.stderr)
    return 1


def focused_field(box):
    for acc in find(box, pyatspi.ROLE_TEXT, []) + find(box, pyatspi.ROLE_ENTRY, []):
        try:
            states = acc.getState()
            if states.contains(pyatspi.STATE_FOCUSED) and states.contains(pyatspi.STATE_EDITABLE):
                return acc
        except Exception:
            pass  # gone meanwhile
    return None


def field_text(field):
    text = field.queryText()
    return text.getText(0, text.characterCount)


def field(caption, limit, wanted=None):
    deadline = time.monotonic() + limit
    shown = None
    while time.monotonic() < deadline:
        app = application()
        box = box_named(app, caption) if app else None
        found = focused_field(box) if box else None
        if found is not None:
            shown = field_text(found)
            if wanted is None or shown == wanted:
                print("field %s" % shown)
                return 0
        time.sleep(0.1)
    if shown is None:
        print("read_window: no text field of \"%s\" has the focus within %g s" % (caption, limit), file=sys.stderr)
    else:
        print("read_window: the field of \"%s\" shows \"%s\", not \"%s\", after %g s" % (caption, shown, wanted, limit),
              file=sys.stderr)
    return 1


def wait_for_entries(limit, wanted):
    deadline = time.monotonic() + limit
    lines = []
    while time.monotonic() < deadline:
        lines = read()
        if [l[len("entry "):] for l in lines if l.startswith("entry ")] == wanted:
            print("\n".join(lines))
            return 0
        time.sleep(0.2)
    print("\n".join(lines))
    print("read_window: the entries are not %s within %g s" % (" | ".join(wanted), limit), file=sys.stderr)
    return 1


def main():
    if sys.argv[1] == "entries":
        return wait_for_entries(float(sys.argv[2]), sys.argv[3:])
    if sys.argv[1] == "press":
        return press(*sys.argv[2:4], float(sys.argv[4]), *sys.argv[5:6])
    if sys.argv[1] == "answer":
        return answer(sys.argv[2], float(sys.argv[3]), *sys.argv[4:5])
    if sys.argv[1] == "field":
        return field(sys.argv[2], float(sys.argv[3]), *sys.argv[4:5])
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
