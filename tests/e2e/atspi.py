#!/usr/bin/python3
"""What the application's window publishes over AT-SPI, as a screen reader
reads it, for driving the window by the keyboard alone.

Usage: atspi.py PID focused     prints "ROLE|NAME" of the widget with the
                                keyboard focus ("|" when none)
       atspi.py PID has ROLE NAME
                                exits 0 when such a widget is shown, else 1
"""
import sys

import pyatspi

pid, what = int(sys.argv[1]), sys.argv[2]


def walk(node):
    yield node
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from walk(child)


def nodes():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.get_process_id() == pid:
            return list(walk(app))
    return []


try:
    found = nodes()
except Exception:  # an object went away while we looked
    found = []
if what == "focused":
    focused = [n for n in found if n.getState().contains(pyatspi.STATE_FOCUSED) and n.getRoleName() != "frame"]
    print("%s|%s" % (focused[-1].getRoleName(), focused[-1].name) if focused else "|")
elif what == "has":
    role, name = sys.argv[3], sys.argv[4]
    sys.exit(0 if any(n.getRoleName() == role and n.name == name for n in found) else 1)
else:
    sys.exit("unknown question: " + what)
