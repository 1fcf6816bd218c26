#!/usr/bin/env python3
"""Fails when a file under src/ includes a header of a higher layer.

Every file under src/ belongs to exactly one layer of the table below,
lowest first; a file may include headers of its own layer and of the layers
below it. A file that matches no layer fails the check too: a new module is
placed in the table first (docs/ARCHITECTURE.md says where).

    check_includes.py SRC_DIR           check the tree
    check_includes.py --planted SRC_DIR check that an upward include planted
                                        in a copy of the tree is caught
"""
import os
import re
import shutil
import sys
import tempfile

# (layer, patterns matched against the path under src/)
LAYERS = [
    ("errors and environment",
     [r"error\.", r"codes\.hpp$", r"messages\.hpp$", r"quote\.", r"environment\.", r"data_dir\."]),
    ("platform layers and codecs", [r"platform/"]),
    ("configuration", [r"config\.", r"settings\."]),
    ("transport and sign-in",
     [r"http\.", r"endpoints\.hpp$", r"tokens\.", r"browser\.", r"loopback_", r"device_flow\.",
      r"password_login\.", r"in_use\."]),
    ("releases and archives",
     [r"manifest\.", r"release_name\.", r"installed_app\.hpp$", r"catalog\.", r"catalog/", r"manager_entry\.",
      r"downloads\.", r"downloads/", r"archive\.", r"archive/", r"staging\."]),
    ("durable files and the lock", [r"install/(durable|lock)\."]),
    ("records of what is installed", [r"registry\.", r"receipts\."]),
    ("journal, recovery and transactions", [r"install/(?!(durable|lock)\.)"]),
    ("self-update", [r"self_update\.", r"self_update/"]),
    ("local discovery", [r"daw\.", r"daw/", r"discovery/", r"formats\."]),
    ("controller", [r"controller\.", r"controller/"]),
    ("UI events", [r"ui/events\.", r"ui/browse\."]),
    ("UI state", [r"ui/state\."]),
    ("UI jobs", [r"ui/tasks/"]),
    ("window shell", [r"window\.", r"window/"]),
    ("theme and fonts", [r"ui/(fonts|theme|felt|palette|palette_rules)\."]),
    ("widgets", [r"ui/widgets/"]),
    ("views", [r"ui/panels/"]),
    ("application", [r"ui/app\."]),
    ("entry point", [r"main\.cpp$"]),
]

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def layer_of(path):
    found = [i for i, (_, patterns) in enumerate(LAYERS) if any(re.match(p, path) for p in patterns)]
    return found


def check(src):
    problems = []
    for root, _, files in os.walk(src):
        for name in sorted(files):
            if not name.endswith((".hpp", ".cpp")):
                continue
            path = os.path.relpath(os.path.join(root, name), src)
            layers = layer_of(path)
            if len(layers) != 1:
                problems.append(f"{path}: in {len(layers)} layers; it must be in exactly one")
                continue
            with open(os.path.join(root, name), encoding="utf-8") as f:
                text = f.read()
            for included in INCLUDE.findall(text):
                if not os.path.exists(os.path.join(src, included)):
                    continue  # a generated or a sibling file outside the table
                target = layer_of(included)
                if len(target) != 1 or target[0] <= layers[0]:
                    continue
                problems.append(f'{path} ({LAYERS[layers[0]][0]}) includes "{included}" ({LAYERS[target[0]][0]})')
    return problems


def planted(src):
    with tempfile.TemporaryDirectory() as scratch:
        copy = os.path.join(scratch, "src")
        shutil.copytree(src, copy)
        with open(os.path.join(copy, "error.cpp"), "a", encoding="utf-8") as f:
            f.write('\n#include "controller.hpp"\n')
        problems = check(copy)
    expected = 'error.cpp (errors and environment) includes "controller.hpp" (controller)'
    if expected not in problems:
        print("the planted upward include was not caught; the check said:", *problems, sep="\n  ")
        return 1
    print("caught:", expected)
    return 0


def main(argv):
    if len(argv) == 3 and argv[1] == "--planted":
        return planted(argv[2])
    if len(argv) != 2:
        print(__doc__)
        return 2
    problems = check(argv[1])
    for p in problems:
        print(p)
    print(f"{len(problems)} include problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
