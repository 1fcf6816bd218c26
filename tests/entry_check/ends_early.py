#!/usr/bin/env python3
"""A script entry's program, run beside ends_early's entries
(check_entries.py): OSTREL_ENDS_EARLY says how it ends; the ways only a test
program can end (a skip, a leak, a fork) end it normally."""
import atexit
import os
import sys

how = os.environ.get("OSTREL_ENDS_EARLY", "")
if how == "exec":
    os.execv("/bin/true", ["true"])
if how == "exit":
    sys.exit(0)
if how == "fail":
    print("failed as told")
    sys.exit(1)
if how == "atexit":
    # The closing line is printed, and then the process fails after all.
    atexit.register(lambda: os._exit(3))
print("script ran to its end", flush=True)
