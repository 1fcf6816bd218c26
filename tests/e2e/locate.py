#!/usr/bin/python3
"""Prints "x y", a point inside a widget of the application's window, found
by what the window publishes over AT-SPI, as a screen reader finds it.

Usage: locate.py PID ROLE NAME [ROW-LABEL] [TIMEOUT]

ROLE is an AT-SPI role name ("push button", "check box", "menu item", ...).
With ROW-LABEL, the widget is the one on the same line as the label of that
text (a version's row in a list); with "^HEADING", the first one below that
heading (a dialog's button, while another dialog shows the same name). Waits up to TIMEOUT seconds (default 30)
for the widget to appear; exits 1 if it does not.
"""
import sys
import time

import pyatspi

pid, role, name = int(sys.argv[1]), sys.argv[2], sys.argv[3]
row = sys.argv[4] if len(sys.argv) > 4 and sys.argv[4] else None
timeout = float(sys.argv[5]) if len(sys.argv) > 5 else 30.0


def walk(node):
    yield node
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from walk(child)


def extents(node):
    return node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)


def search():
    desktop = pyatspi.Registry.getDesktop(0)
    app = next((a for a in (desktop.getChildAtIndex(i) for i in range(desktop.childCount))
                if a is not None and a.get_process_id() == pid), None)
    if app is None:
        return None
    nodes = list(walk(app))
    found = [n for n in nodes if n.getRoleName() == role and n.name == name and extents(n).width > 0]
    if row is not None and row.startswith("^"):
        tops = [extents(n).y for n in nodes if n.getRole() == pyatspi.ROLE_HEADING and n.name == row[1:]]
        below = sorted((extents(n).y, i) for i, n in enumerate(found) if tops and extents(n).y > tops[0])
        found = [found[below[0][1]]] if below else []
    elif row is not None:
        labels = [extents(n) for n in nodes if n.getRole() == pyatspi.ROLE_LABEL and n.name == row]
        found = [n for n in found
                 if any(e.y <= l.y + l.height / 2 <= e.y + e.height for e in [extents(n)] for l in labels)]
    if len(found) != 1:
        return None
    e = extents(found[0])
    # As a hand would aim: inside the widget, clear of its rounded corners.
    return e.x + min(e.width // 2, 12), e.y + e.height // 2


end = time.monotonic() + timeout
while True:
    try:
        point = search()
    except Exception:  # an object went away while we looked
        point = None
    if point:
        print(*point)
        sys.exit(0)
    if time.monotonic() > end:
        print("not found: %s %r%s" % (role, name, " on the row of %r" % row if row else ""), file=sys.stderr)
        sys.exit(1)
    time.sleep(0.2)
