#!/usr/bin/python3
"""Walks what the application's window publishes over AT-SPI, as a screen
reader would, while the window is moved, text is typed, the view moves from
the sign-in form to the catalogue and dialogs open and close; then once more
under a window manager, maximised by the keyboard.

Usage: with_xvfb accessibility_probe.py PROGRAM (tests/window/programs/
accessibility_app and with_xvfb)

On a display of its own (DISPLAY, which with_xvfb starts), so key presses
reach no other test's window; starts its own session bus with its own
runtime folder: the accessibility bus launcher names its socket after the
display it was started for, so two sessions that share a runtime folder
would take each other's bus.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

if os.environ.get("OSTREL_PROBE_SESSION") != "1":
    runtime = tempfile.mkdtemp(prefix="a11y-probe-")
    try:
        env = dict(os.environ, OSTREL_PROBE_SESSION="1", XDG_RUNTIME_DIR=runtime)
        status = subprocess.run(["dbus-run-session", "--", sys.executable, *sys.argv], env=env, timeout=110).returncode
    finally:
        shutil.rmtree(runtime, ignore_errors=True)
    sys.exit(status)

import pyatspi  # noqa: E402
from gi.repository import GLib  # noqa: E402

# The shared module is read from the source tree, which gets no compiled copy of it.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from atspi import aim, extents, find, focused, walk, application as application_of  # noqa: E402

failures = []


def check(condition, what):
    if os.environ.get("PROBE_VERBOSE"): print("check:", bool(condition), what)
    if not condition:
        failures.append(what)
        print("FAIL:", what, flush=True)
    return condition


def pump(seconds=0.0):
    end = time.monotonic() + seconds
    context = GLib.MainContext.default()
    while True:
        while context.iteration(False):
            pass
        if time.monotonic() >= end:
            return
        time.sleep(0.02)


def wait_for(what, find, timeout=15.0):
    end = time.monotonic() + timeout
    while True:
        pump()
        try:
            found = find()
        except Exception:  # an object went away while we looked
            found = None
        if found:
            return found
        if time.monotonic() > end:
            check(False, "timed out waiting for " + what)
            return None
        time.sleep(0.05)


def xdotool(display, *args):
    subprocess.run(["xdotool", *args], env=dict(os.environ, DISPLAY=display), check=True, timeout=10)


def geometry(display):
    """Where the window's content is on the screen, as the X server says: x, y, width, height."""
    out = subprocess.run(["xwininfo", "-name", "Ostrel Manager"], env=dict(os.environ, DISPLAY=display), check=True,
                         timeout=10, capture_output=True, text=True).stdout
    values = dict(line.strip().split(": ", 1) for line in out.splitlines() if ": " in line)
    return tuple(int(values[k]) for k in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"))


def click(display, node):
    # As a hand would: the pointer rests on the widget before the button goes down.
    xdotool(display, "mousemove", *map(str, aim(node)))
    time.sleep(0.1)
    xdotool(display, "click", "1")


def run_managed(program, display):
    """Maximised by the keyboard: every extent follows the window's new place and size."""
    _, window = application(program)
    close = window and wait_for("the Close window button", lambda: find(window, pyatspi.ROLE_PUSH_BUTTON,
                                                                         "Close window"))
    if not close:
        return
    xdotool(display, "search", "--sync", "--name", "^Ostrel Manager$", "windowactivate", "--sync")
    check(wait_for("the window to be active", lambda: window.getState().contains(pyatspi.STATE_ACTIVE)),
          "the managed window is active")
    at = geometry(display)
    before = extents(close)
    check(extents(window) == at, "the window's extents: %r, not %r" % (extents(window), at))
    for _ in range(40):
        f = focused(window)
        if f and f.name == "Maximise window":
            break
        xdotool(display, "key", "Tab")
        pump(0.15)
    if not check(focused(window) and focused(window).name == "Maximise window", "Tab reaches Maximise window"):
        return
    xdotool(display, "key", "Return")
    if not wait_for("the window to grow", lambda: geometry(display)[2] > at[2] or None):
        return
    now = geometry(display)
    check(wait_for("the window's extents to follow", lambda: extents(window) == now or None, 5.0),
          "the window's extents after Maximise: %r, not %r" % (extents(window), now))
    # The title bar's Close button keeps its distance from the window's top right corner.
    right = at[0] + at[2] - before[0]
    want = (now[0] + now[2] - right, now[1] + before[1] - at[1], before[2], before[3])
    check(extents(close) == want, "Close window after Maximise: %r, not %r" % (extents(close), want))


def start_manager(display, scratch):
    """openbox, once it has claimed the screen; its complaints go to our output."""
    manager = subprocess.Popen(["openbox"], env=dict(os.environ, DISPLAY=display, HOME=scratch),
                               stdout=subprocess.DEVNULL)

    def claimed():
        return manager.poll() is not None or "window id" in subprocess.run(
            ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=dict(os.environ, DISPLAY=display),
            capture_output=True, text=True, timeout=10).stdout

    wait_for("openbox", claimed, 30.0)
    check(manager.poll() is None, "openbox runs: it ended with %r" % manager.poll())
    return manager


def launch(display, scratch):
    env = dict(os.environ, DISPLAY=display, HOME=scratch)
    env.pop("NO_AT_BRIDGE", None)
    return subprocess.Popen([sys.argv[1], os.path.join(scratch, "data")], env=env)


def stop(process):
    process.terminate()
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def main():
    display = os.environ.get("DISPLAY")
    if not display:
        sys.exit("no DISPLAY: run under with_xvfb")
    scratch = tempfile.mkdtemp(prefix="a11y-app-")
    try:
        program = launch(display, scratch)
        try:
            run(program, display)
        finally:
            stop(program)
        # Again as users run it, under a window manager from the start.
        manager = start_manager(display, scratch)
        try:
            if manager.poll() is None:
                program = launch(display, scratch)
                try:
                    run_managed(program, display)
                finally:
                    stop(program)
        finally:
            stop(manager)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    if failures:
        print(len(failures), "failure(s)")
        sys.exit(1)
    # The ctest entry passes on this line alone: a run that ends before it
    # did not check everything.
    print("accessibility probe: every check ran and held")


def application(program):
    """The application's accessible, once it shows its window. Other tests may run windows on the same bus: ours
    is the one with our pid."""
    app = wait_for("the application", lambda: application_of(program.pid))
    window = app and wait_for("the window", lambda: app.getChildAtIndex(0) if app.childCount == 1 else None)
    return app, window


def run(program, display):
    focus_events = []

    def on_focus(event):
        if event.detail1 == 1:
            focus_events.append((event.source.getRole(), event.source.name))

    pyatspi.Registry.registerEventListener(on_focus, "object:state-changed:focused")
    changes = []

    def on_children(event):
        try:
            changes.append((event.type, event.source.getRole(), event.any_data.name))
        except Exception:  # a removed child cannot be asked its name any more
            changes.append((event.type, event.source.getRole(), None))

    pyatspi.Registry.registerEventListener(on_children, "object:children-changed")
    activations = []

    def on_activate(event):
        activations.append((event.source.getRole(), event.source.name))

    pyatspi.Registry.registerEventListener(on_activate, "window:activate")
    # Registered early: the application hears of a new listener only after a while.
    checked_events = []

    def on_checked(event):
        checked_events.append(event.detail1)

    pyatspi.Registry.registerEventListener(on_checked, "object:state-changed:checked")
    edits = []

    def on_text(event):
        edits.append((event.type, event.source.name, event.detail1, event.any_data))

    pyatspi.Registry.registerEventListener(on_text, "object:text-changed", "object:text-caret-moved")
    app, window = application(program)
    if not window:
        return
    check(app.getRole() == pyatspi.ROLE_APPLICATION, "the application's role")
    check(app.name == "Ostrel Manager", "the application's name: " + repr(app.name))
    check(window.getRole() == pyatspi.ROLE_FRAME, "the window's role")
    check(window.name == "Ostrel Manager", "the window's title: " + repr(window.name))

    # The sign-in view.
    close = wait_for("the Close window button", lambda: find(window, pyatspi.ROLE_PUSH_BUTTON, "Close window"))
    if close:
        _, _, width, height = extents(close)
        check(width > 0 and height > 0, "the Close window button has a size")
    user = wait_for("the user name field", lambda: find(window, pyatspi.ROLE_ENTRY, "Username or email"))
    password = find(window, pyatspi.ROLE_PASSWORD_TEXT, "Password")
    check(password is not None, "the password field is password text labelled Password")
    if password:
        check(password.getState().contains(pyatspi.STATE_EDITABLE), "the password field is editable")
    for label in ("Sign in", "Sign in with browser", "Minimise window", "Maximise window"):
        check(find(window, pyatspi.ROLE_PUSH_BUTTON, label) is not None, "the button " + label)
    check(find(window, pyatspi.ROLE_IMAGE, "Ostrel Software") is not None, "the logo's alternative text")
    check(focused(window) is None, "nothing shows focus before a key was pressed")

    # Moved by someone else, with no input and so no frame: what is published follows the window.
    if close:
        before, at = extents(close), geometry(display)
        for x, y in ((at[0] - 120, at[1] + 70), (at[0], at[1])):
            xdotool(display, "search", "--name", "^Ostrel Manager$", "windowmove", "--sync", str(x), str(y))
            now = geometry(display)
            want = (before[0] + now[0] - at[0], before[1] + now[1] - at[1], before[2], before[3])
            check(wait_for("Close window to follow the window", lambda: extents(close) == want or None, 3.0),
                  "Close window follows a move to %r: %r, not %r" % (now[:2], extents(close), want))

    # The window says when it has the keyboard; focus follows a click into the form, then Tab.
    xdotool(display, "search", "--sync", "--name", "^Ostrel Manager$", "windowfocus", "--sync")
    check(wait_for("the window to be active", lambda: window.getState().contains(pyatspi.STATE_ACTIVE)),
          "the focused window is active")
    pump(0.2)
    check((pyatspi.ROLE_FRAME, "Ostrel Manager") in activations, "the window announced itself active")
    if window:
        check(extents(window)[2:] == (1280, 800), "the window's size: " + repr(extents(window)[2:]))
    for expected in [(pyatspi.ROLE_ENTRY, "Username or email"), (pyatspi.ROLE_PASSWORD_TEXT, "Password")]:
        if expected[0] == pyatspi.ROLE_ENTRY:
            if user:
                click(display, user)
        else:
            xdotool(display, "key", "Tab")
        got = wait_for("focus on " + expected[1], lambda: (lambda f: f if f and (f.getRole(), f.name) == expected
                                                           else None)(focused(window)))
        check(got is not None, "the focus moves to " + expected[1])
    pump(0.2)
    check(focus_events[-2:] == [(pyatspi.ROLE_ENTRY, "Username or email"), (pyatspi.ROLE_PASSWORD_TEXT, "Password")],
          "focus events follow Tab: " + repr(focus_events))

    # What is typed into the password field never reaches the bus.
    xdotool(display, "type", "s3cret")
    pump(0.2)
    if password:
        check(all("s3cret" not in (n.name or "") + (n.description or "") for n in walk(window)),
              "no name shows the password")
        check("Text" not in password.get_interfaces(), "the password field offers no text: %r"
              % password.get_interfaces())

    # What is typed into a field reads back through its text, as a screen reader reads it.
    if user and check("Text" in user.get_interfaces(), "the user name field offers its text"):
        del edits[:]
        click(display, user)
        wait_for("focus on the user name field", lambda: user.getState().contains(pyatspi.STATE_FOCUSED))
        typed = "ada@example.com"
        xdotool(display, "type", "--delay", "40", typed + "x")
        wait_for("the typed text", lambda: user.queryText().getText(0, -1) == typed + "x" or None, 5.0)
        xdotool(display, "key", "BackSpace")
        wait_for("the typed text", lambda: user.queryText().getText(0, -1) == typed or None, 5.0)
        text = user.queryText()
        check((text.getText(0, -1), text.characterCount, text.caretOffset) == (typed, 15, 15),
              "the field's text and caret: %r" % ((text.getText(0, -1), text.characterCount, text.caretOffset),))
        check(text.getText(4, 11) == "example" and text.getStringAtOffset(3, pyatspi.TEXT_GRANULARITY_CHAR)
              == ("@", 3, 4) and text.getStringAtOffset(3, pyatspi.TEXT_GRANULARITY_LINE) == (typed, 0, 15),
              "parts of the field's text: %r" % ((text.getText(4, 11),
                                                  text.getStringAtOffset(3, pyatspi.TEXT_GRANULARITY_CHAR)),))
        xdotool(display, "key", "Home")
        wait_for("the caret to go home", lambda: text.caretOffset == 0 or None, 5.0)
        pump(0.3)
        inserted = "".join(e[3] for e in edits if e[0] == "object:text-changed:insert" and e[1] == user.name)
        removed = [(e[2], e[3]) for e in edits if e[0] == "object:text-changed:delete"]
        check(inserted == typed + "x" and removed == [(15, "x")],
              "the field says what came and went: %r, %r" % (inserted, removed))
        check([e[2] for e in edits if e[0] == "object:text-caret-moved"][-1:] == [0],
              "the field says where its caret went: %r" % [e for e in edits if e[0] == "object:text-caret-moved"])

    # Signed in (F2 stands in for the website): the catalogue replaces the form.
    del changes[:]
    xdotool(display, "key", "F2")
    titles = wait_for("the card titles", lambda: [find(window, pyatspi.ROLE_HEADING, t)
                                                  for t in ("Aurora Reverb", "Basalt Comp")]
                      if find(window, pyatspi.ROLE_HEADING, "Basalt Comp") else None)
    check(titles is not None and all(titles), "both card titles are headings")
    check(find(window, pyatspi.ROLE_ENTRY, "Username or email") is None, "the sign-in form is gone")
    for label in ("More actions for Aurora Reverb", "More actions for Basalt Comp", "Settings"):
        check(find(window, pyatspi.ROLE_PUSH_BUTTON, label) is not None, "the button " + label)
    pump(0.2)
    removed = [c for c in changes if c[0] == "object:children-changed:remove" and c[1] == pyatspi.ROLE_FRAME]
    check(("object:children-changed:add", pyatspi.ROLE_FRAME, "Aurora Reverb") in changes and len(removed) >= 4,
          "the window announces the titles it gained and the form it lost: " + repr(changes))
    if close:
        check(not close.getState().contains(pyatspi.STATE_DEFUNCT), "the title bar's button is the same object")
    if user:
        check(user.getState().contains(pyatspi.STATE_DEFUNCT), "a removed field reports itself defunct")

    # The settings dialog: its switches are check boxes that say when they change.
    settings = find(window, pyatspi.ROLE_PUSH_BUTTON, "Settings")
    if settings:
        click(display, settings)
    dialog = wait_for("the settings", lambda: next((n for n in walk(window) if n.getRole() == pyatspi.ROLE_DIALOG),
                                                   None))
    box = find(dialog, pyatspi.ROLE_CHECK_BOX, "CLAP") if dialog else None
    if check(box is not None, "the CLAP switch is a check box in the dialog"):
        before = box.getState().contains(pyatspi.STATE_CHECKED)
        del checked_events[:]
        click(display, box)
        wait_for("the switch to flip", lambda: box.getState().contains(pyatspi.STATE_CHECKED) != before)
        check(not box.getState().contains(pyatspi.STATE_DEFUNCT), "the switch is the same object")
        pump(0.2)
        check(checked_events == [0 if before else 1], "one checked event: " + repr(checked_events))
    done = find(dialog, pyatspi.ROLE_PUSH_BUTTON, "Close") if dialog else None
    if check(done is not None, "the settings' Close button"):
        click(display, done)
        wait_for("the settings to close",
                 lambda: next((n for n in walk(window) if n.getRole() == pyatspi.ROLE_DIALOG), None) is None or None)

    # A confirmation (F3 parks a removal) opens on top, its buttons inside it, and Escape closes it.
    xdotool(display, "key", "F3")
    dialog = wait_for("the confirmation", lambda: find(window, pyatspi.ROLE_DIALOG, "Uninstall Basalt Comp?"))
    if dialog:
        buttons = [dialog.getChildAtIndex(i).name for i in range(dialog.childCount)
                   if dialog.getChildAtIndex(i).getRole() == pyatspi.ROLE_PUSH_BUTTON]
        check(buttons == ["Uninstall", "Cancel"], "the confirmation's buttons: " + repr(buttons))
        check(dialog.getState().contains(pyatspi.STATE_MODAL), "the dialog is modal")
        xdotool(display, "key", "Escape")
        wait_for("the confirmation to close",
                 lambda: find(window, pyatspi.ROLE_DIALOG, "Uninstall Basalt Comp?") is None or None)
    pyatspi.Registry.deregisterEventListener(on_focus, "object:state-changed:focused")
    pyatspi.Registry.deregisterEventListener(on_children, "object:children-changed")
    pyatspi.Registry.deregisterEventListener(on_activate, "window:activate")
    pyatspi.Registry.deregisterEventListener(on_checked, "object:state-changed:checked")
    pyatspi.Registry.deregisterEventListener(on_text, "object:text-changed", "object:text-caret-moved")


if __name__ == "__main__":
    main()
