#!/usr/bin/python3
"""What the application's window publishes over AT-SPI, as a screen reader
reads it, for driving the window from window.sh.

Usage: reader.py PID focused     prints "ROLE|NAME" of the widget with the
                                 keyboard focus ("|" when none)
       reader.py PID has ROLE NAME
                                 exits 0 when such a widget is shown, else 1
       reader.py PID locate ROLE NAME [ROW-LABEL] [TIMEOUT]
                                 prints "x y", a point inside that widget

ROLE is an AT-SPI role name ("push button", "check box", "menu item", ...).
With ROW-LABEL, the widget located is the one on the same line as the label
of that text (a version's row in a list); with "^HEADING", the first one
below that heading (a dialog's button, while another dialog shows the same
name). `locate` waits up to TIMEOUT seconds (default 30) for the widget to
appear; exits 1 if it does not.
"""
import os
import sys
import time

# The shared module is read from the source tree, which gets no compiled copy of it.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import atspi  # noqa: E402

pid, what = int(sys.argv[1]), sys.argv[2]


def point(role, name, row):
    app = atspi.application(pid)
    if app is None:
        return None
    nodes = list(atspi.walk(app))
    found = [n for n in nodes if atspi.is_a(n, role, name) and atspi.extents(n)[2] > 0]
    if row is not None and row.startswith("^"):
        tops = [atspi.extents(n)[1] for n in nodes if atspi.is_a(n, "heading", row[1:])]
        below = sorted((atspi.extents(n)[1], i) for i, n in enumerate(found) if tops and atspi.extents(n)[1] > tops[0])
        found = [found[below[0][1]]] if below else []
    elif row is not None:
        labels = [atspi.extents(n) for n in nodes if atspi.is_a(n, "label", row)]
        found = [n for n in found for _, y, _, height in [atspi.extents(n)]
                 if any(y <= top + tall / 2 <= y + height for _, top, _, tall in labels)]
    return atspi.aim(found[0]) if len(found) == 1 else None


def locate(role, name, row=None, timeout=30.0):
    end = time.monotonic() + timeout
    while True:
        try:
            at = point(role, name, row)
        except Exception:  # an object went away while we looked
            at = None
        if at:
            print(*at)
            sys.exit(0)
        if time.monotonic() > end:
            print("not found: %s %r%s" % (role, name, " on the row of %r" % row if row else ""), file=sys.stderr)
            sys.exit(1)
        time.sleep(0.2)


if what == "focused":
    try:
        app = atspi.application(pid)
        focused = atspi.focused(app) if app is not None else None
    except Exception:  # an object went away while we looked
        focused = None
    print("%s|%s" % (focused.getRoleName(), focused.name) if focused is not None else "|")
elif what == "has":
    try:
        app = atspi.application(pid)
        found = app is not None and atspi.find(app, sys.argv[3], sys.argv[4]) is not None
    except Exception:  # an object went away while we looked
        found = False
    sys.exit(0 if found else 1)
elif what == "locate":
    locate(sys.argv[3], sys.argv[4], sys.argv[5] if len(sys.argv) > 5 and sys.argv[5] else None,
           float(sys.argv[6]) if len(sys.argv) > 6 else 30.0)
else:
    sys.exit("unknown question: " + what)
