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
       read_window.py field <box caption> <timeout seconds> [<text>]
         waits until a text field of the box or dialog with that caption has
         the keyboard focus (and, if given, shows exactly that text), and
         prints "field <its text>": keys typed before that are lost."""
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
        if app is not None and app.name == "quintune":
            return app
    return None


def box_named(app, caption):
    for i in range(app.childCount):
        window = app.getChildAtIndex(i)
        if window is not None and window.name == caption:
            return window
    return None


def press(button_name, caption, limit, closer="OK"):
    deadline = time.monotonic() + limit
    app = application()
    buttons = [b for b in find(app, pyatspi.ROLE_PUSH_BUTTON, []) if b.name == button_name] if app else []
    if not buttons:
        print("read_window: no button %s" % button_name, file=sys.stderr)
        return 1
    buttons[0].queryAction().doAction(0)
    box = None
    while time.monotonic() < deadline and box is None:
        box = box_named(application(), caption)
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
        if box_named(application(), caption) is None:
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


def main():
    if sys.argv[1] == "press":
        return press(*sys.argv[2:4], float(sys.argv[4]), *sys.argv[5:6])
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
