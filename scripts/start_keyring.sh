#!/usr/bin/env bash
# Run inside a session bus (dbus-run-session) with a throw-away HOME: starts
# gnome-keyring's Secret Service there with an unlocked, empty "login"
# collection, and returns once the service holds its bus name. Used by every
# script that runs the program or its tests against a keyring of their own.
#
# The daemon reads the login keyring's password as one line: an empty line
# creates and unlocks an empty-password "login" collection, the default
# one; no line at all leaves it missing.
printf "\n" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || true
# The daemon takes its bus name a moment after it returns; a program that
# came first would have the bus start a second, locked one.
for _ in $(seq 100); do
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true" && break
  sleep 0.05
done
