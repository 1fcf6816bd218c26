#!/usr/bin/env python3
"""Fails when a file under src/ includes a header of a higher layer, or
declares names in a namespace its path does not name.

Every file under src/ belongs to exactly one layer of the table below,
lowest first; a file may include headers of its own layer and of the layers
below it. A file that matches no layer fails the check too: a new module is
placed in the table first (docs/ARCHITECTURE.md says where).

A file's path names its module: src/install/durable.cpp is
ostrel::install::durable, and every namespace the file opens outside any
other is that one or one inside it. The folder platform/ is not part of the
name; a suffix _rules or _fwd marks a second file of the same module
(card_rules.cpp is ostrel::ui::panels::card); src/error.* is ostrel itself.
A namespace that only declares another module's types ahead is that module's.

    check_includes.py SRC_DIR           check the tree
    check_includes.py --planted SRC_DIR check that an upward include and a
                                        namespace apart from its path, planted
                                        in a copy of the tree, are caught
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

# Every form: "quoted" (the including file's folder first, then src/) and
# <angled> (src/ only, where it names a file there); #include_next too.
INCLUDE = re.compile(r'^\s*#\s*include(?:_next)?\s*(?:"([^"]+)"|<([^>]+)>)', re.MULTILINE)

# Names kept apart from their file: the row, the tile and the tag are drawn
# with the card's helpers; opening a tar stream is the archive's, beside the
# tar extraction that reads it; each group of the Controller's methods is
# defined beside the steps it calls.
ALSO_DECLARES = {
    "archive/tar_src.hpp": {"ostrel::archive"},
    "archive/tar_src.cpp": {"ostrel::archive"},
    "controller/apps.cpp": {"ostrel::controller"},
    "controller/auth.cpp": {"ostrel::controller"},
    "controller/discovery.cpp": {"ostrel::controller"},
    "controller/self_update.cpp": {"ostrel::controller"},
    "ui/panels/card.hpp": {"ostrel::ui::panels::row", "ostrel::ui::panels::tile", "ostrel::ui::panels::tag"},
    "ui/panels/card.cpp": {"ostrel::ui::panels::row", "ostrel::ui::panels::tile", "ostrel::ui::panels::tag"},
    "ui/panels/card_rules.cpp": {"ostrel::ui::panels::tag"},
}

# Comments and literals, blanked before namespaces are looked for.
NOISE = re.compile(r'//[^\n]*|/\*.*?\*/|R"([^(\s]*)\(.*?\)\1"|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.DOTALL)
BRACES = re.compile(r"\bnamespace\s+([\w:]*)\s*\{|[{}]")
AHEAD_ONLY = re.compile(r"\s*((class|struct)\s+\w+\s*;\s*)*")


def module_of(path):
    stem = re.sub(r"\.(hpp|cpp)$", "", path)
    if stem == "error":
        return "ostrel"
    stem = re.sub(r"^platform/", "", stem)
    stem = re.sub(r"_(rules|fwd)$", "", stem)
    return "ostrel::" + stem.replace("/", "::")


def outer_namespaces(text):
    """The named namespaces opened outside any other, but those that only declare types ahead."""
    text = NOISE.sub(" ", text)
    open_blocks, found = [], []
    for m in BRACES.finditer(text):
        if m.group(0) != "}":
            open_blocks.append((m.group(1), m.end()))
            continue
        if not open_blocks:
            continue
        name, body_start = open_blocks.pop()
        if name and not any(n for n, _ in open_blocks) and not AHEAD_ONLY.fullmatch(text[body_start:m.start()]):
            found.append(name)
    return found


def namespace_problems(path, text):
    module = module_of(path)
    allowed = ALSO_DECLARES.get(path, set())
    wrong = sorted({n for n in outer_namespaces(text)
                    if n != module and not n.startswith(module + "::") and n not in allowed})
    return [f"{path}: namespace {n}; its path names {module}" for n in wrong]


def layer_of(path):
    found = [i for i, (_, patterns) in enumerate(LAYERS) if any(re.match(p, path) for p in patterns)]
    return found


def resolve(src, including, quoted, angled):
    """The included file's path under src/, or None when it names no file there."""
    src = os.path.realpath(src)
    candidates = []
    if quoted:
        candidates.append(os.path.join(src, os.path.dirname(including), quoted))
    candidates.append(os.path.join(src, quoted or angled))
    for candidate in candidates:
        candidate = os.path.realpath(candidate)
        if os.path.isfile(candidate) and candidate.startswith(src + os.sep):
            return os.path.relpath(candidate, src)
    return None


def check(src):
    problems = []
    checked = 0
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
            checked += 1
            problems += namespace_problems(path, text)
            for quoted, angled in INCLUDE.findall(text):
                included = resolve(src, path, quoted, angled)
                if included is None:
                    continue  # a system or library header, or a generated file
                target = layer_of(included)
                if len(target) != 1 or target[0] <= layers[0]:
                    continue
                written = f'"{quoted}"' if quoted else f"<{angled}>"
                if included != (quoted or angled):
                    written += f" ({included})"
                problems.append(f"{path} ({LAYERS[layers[0]][0]}) includes {written} ({LAYERS[target[0]][0]})")
    return problems, checked


def planted(src):
    with tempfile.TemporaryDirectory() as scratch:
        copy = os.path.join(scratch, "src")
        shutil.copytree(src, copy)
        with open(os.path.join(copy, "error.cpp"), "a", encoding="utf-8") as f:
            f.write('\n#include "controller.hpp"\n')
        with open(os.path.join(copy, "quote.cpp"), "a", encoding="utf-8") as f:
            f.write("\nnamespace ostrel::elsewhere {\nvoid planted();\n}\n")
        # The window's application reached from a platform file, relative to
        # the file, angled, and spaced out.
        with open(os.path.join(copy, "platform", "url.cpp"), "a", encoding="utf-8") as f:
            f.write('\n#include "../ui/app.hpp"\n#include <ui/app.hpp>\n  #  include  "../window.hpp"\n')
        problems, _ = check(copy)
    expected = ['error.cpp (errors and environment) includes "controller.hpp" (controller)',
                "quote.cpp: namespace ostrel::elsewhere; its path names ostrel::quote",
                'platform/url.cpp (platform layers and codecs) includes "../ui/app.hpp" (ui/app.hpp) (application)',
                "platform/url.cpp (platform layers and codecs) includes <ui/app.hpp> (application)",
                'platform/url.cpp (platform layers and codecs) includes "../window.hpp" (window.hpp) (window shell)']
    missed = [e for e in expected if e not in problems]
    if missed:
        print("not caught:", *missed, "the check said:", *problems, sep="\n  ")
        return 1
    print("caught:", *expected, sep="\n  ")
    print("every planted fault was caught")
    return 0


def main(argv):
    if len(argv) == 3 and argv[1] == "--planted":
        return planted(argv[2])
    if len(argv) != 2:
        print(__doc__)
        return 2
    problems, files = check(argv[1])
    for p in problems:
        print(p)
    print(f"checked {files} files: {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
