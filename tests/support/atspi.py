"""What an application's window publishes over AT-SPI, looked up as a screen
reader looks it up: for the window's accessibility probe and the end-to-end
run's reader. Needs /usr/bin/python3, whose pyatspi is Debian's.

A role is pyatspi's (pyatspi.ROLE_PUSH_BUTTON) or its name as AT-SPI spells
it ("push button").
"""
import pyatspi


def walk(node):
    """The node and everything below it, depth first."""
    yield node
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from walk(child)


def application(pid):
    """The application with this process id, or None: other windows may share the bus."""
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def is_a(node, role, name):
    return (node.getRoleName() if isinstance(role, str) else node.getRole()) == role and node.name == name


def find_all(root, role, name):
    return [n for n in walk(root) if is_a(n, role, name)]


def find(root, role, name):
    """The first widget below `root` with this role and name, or None."""
    return next((n for n in walk(root) if is_a(n, role, name)), None)


def focused(root):
    """The widget with the keyboard focus, or None; the innermost where more than one says so."""
    found = [n for n in walk(root) if n.getState().contains(pyatspi.STATE_FOCUSED)]
    return found[-1] if found else None


def extents(node):
    """x, y, width and height on the screen."""
    e = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return e.x, e.y, e.width, e.height


def aim(node):
    """A point to click, as a hand would aim: inside the widget, clear of its rounded corners."""
    x, y, width, height = extents(node)
    return x + min(width // 2, 12), y + height // 2
