#!/usr/bin/env python3
"""Runs the entries ctest makes of a small test program (ends_early) once
for each way its tests can end, and fails unless exactly the entries whose
process did not run every test to its end and pass are reported failed, and
those that skipped a test are reported skipped (failed where skips fail); a
script's entry beside them fails unless it printed its closing line and
then exited with status 0.

    check_entries.py CTEST ENTRY_DIR SANITIZED(0|1)
"""
import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

GROUPED = "First+Middle+After"
ALONE = "Alone.EndsAsTold"
SCRIPT = "Script"
# The ways a script entry's program (ends_early.py) can end.
SCRIPT_ENDINGS = {"exec", "exit", "fail", "atexit"}


def outcome(case):
    """What became of an entry in ctest's JUnit report: an entry not run for
    any other reason than its skip status (a missing program) is a failure."""
    status = case.get("status")
    if status == "run":
        return "passed"
    skipped = case.find("skipped")
    if status == "notrun" and skipped is not None and "SKIP_RETURN_CODE" in (skipped.get("message") or ""):
        return "skipped"
    return "failed"


def outcomes(ctest, entry_dir, how, skip_fails):
    with tempfile.TemporaryDirectory() as scratch:
        report = os.path.join(scratch, "report.xml")
        env = dict(os.environ, OSTREL_ENDS_EARLY=how, OSTREL_SKIP_FAILS="1" if skip_fails else "0")
        run = subprocess.run([ctest, "--test-dir", entry_dir, "--output-junit", report, "--timeout", "60"],
                             env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=300)
        if not os.path.exists(report):
            return None, run.stdout
        found = {
            case.get("name"): outcome(case)
            for case in ET.parse(report).getroot().iter("testcase")
        }
        return found, run.stdout


def main(argv):
    if len(argv) != 4:
        print(__doc__)
        return 2
    ctest, entry_dir, sanitized = argv[1], argv[2], argv[3] == "1"
    leaked = "failed" if sanitized else "passed"
    # How the middle test ends, whether the test command's rule that a skip
    # fails holds -> what becomes of its entries.
    cases = [
        ("", False, "passed"),
        ("exec", False, "failed"),
        ("exit", False, "failed"),
        ("fail", False, "failed"),
        ("leak", False, leaked),
        ("skip", False, "skipped"),
        ("skip", True, "failed"),
        ("suite_skip", False, "skipped"),
        ("suite_skip", True, "failed"),
        ("atexit", False, "failed"),
        ("fork", False, "failed"),
    ]
    wrong = 0
    for how, skip_fails, outcome in cases:
        script = outcome if how in SCRIPT_ENDINGS or not how else "passed"
        expected = {GROUPED: outcome, ALONE: outcome, SCRIPT: script}
        found, output = outcomes(ctest, entry_dir, how, skip_fails)
        name = f"ending {how or 'normally'}{' where skips fail' if skip_fails else ''}"
        if found != expected:
            wrong += 1
            print(f"{name}: expected {expected}, ctest said {found}\n{output}")
        else:
            print(f"{name}: entries {outcome}")
    if wrong:
        return 1
    print("every entry passed only when its process ran every test to its end")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
