#!/usr/bin/env python3
"""Runs the entries ctest makes of a small test program (ends_early) once
for each way its tests can end, and fails unless exactly the entries whose
process did not run every test to its end and pass are reported failed.

    check_entries.py CTEST ENTRY_DIR SANITIZED(0|1)
"""
import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

GROUPED = "First+Middle+After"
ALONE = "Alone.EndsAsTold"


def outcomes(ctest, entry_dir, how):
    with tempfile.TemporaryDirectory() as scratch:
        report = os.path.join(scratch, "report.xml")
        env = dict(os.environ, OSTREL_ENDS_EARLY=how)
        run = subprocess.run([ctest, "--test-dir", entry_dir, "--output-junit", report, "--timeout", "60"],
                             env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=300)
        if not os.path.exists(report):
            return None, run.stdout
        found = {case.get("name"): case.get("status") == "run" for case in ET.parse(report).getroot().iter("testcase")}
        return found, run.stdout


def main(argv):
    if len(argv) != 4:
        print(__doc__)
        return 2
    ctest, entry_dir, sanitized = argv[1], argv[2], argv[3] == "1"
    # How the middle test ends -> whether its entries pass.
    cases = [("", True), ("exec", False), ("exit", False), ("fail", False), ("leak", not sanitized)]
    wrong = 0
    for how, passes in cases:
        expected = {GROUPED: passes, ALONE: passes}
        found, output = outcomes(ctest, entry_dir, how)
        if found != expected:
            wrong += 1
            print(f"ending {how or 'normally'}: expected {expected}, ctest said {found}\n{output}")
        else:
            print(f"ending {how or 'normally'}: entries {'passed' if passes else 'failed'}")
    if wrong:
        return 1
    print("every entry passed only when its process ran every test to its end")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
