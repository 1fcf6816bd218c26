#!/usr/bin/env python3
"""Shows that the build's check that every header compiles on its own
(cmake/HeaderCheck.cmake) catches what a unity batch or a lucky include
order hides: a small project whose library compiles, with a header that
uses another's type without including it and a header without an include
guard, fails its build on exactly those two, naming them, while the headers
that include what they use compile.

    check_planted.py CMAKE GENERATOR MAKE_PROGRAM CXX_COMPILER HEADER_CHECK
"""
import os
import subprocess
import sys
import tempfile

FILES = {
    "src/plain.hpp": "#pragma once\n#include <string>\nstruct Plain {\n  std::string text;\n};\n",
    "src/uses_plain.hpp": '#pragma once\n#include "plain.hpp"\nstruct UsesPlain {\n  Plain plain;\n};\n',
    # Compiles wherever plain.hpp came first, as in lib.cpp.
    "src/nested/needs_plain.hpp": "#pragma once\nstruct NeedsPlain {\n  Plain plain;\n};\n",
    "src/unguarded.hpp": "struct Unguarded {\n  int value;\n};\n",
    "lib.cpp": '#include "plain.hpp"\n#include "nested/needs_plain.hpp"\n#include "unguarded.hpp"\n'
               "int size_of() { return static_cast<int>(sizeof(NeedsPlain) + sizeof(Unguarded)); }\n",
}
CAUGHT = ["nested/needs_plain.hpp", "unguarded.hpp"]
COMPILED = ["plain.hpp", "uses_plain.hpp"]


def project(header_check):
    return f"""cmake_minimum_required(VERSION 3.25)
project(planted CXX)
set(CMAKE_CXX_STANDARD 23)
include([==[{header_check}]==])
add_library(lib STATIC lib.cpp)
target_include_directories(lib PUBLIC ${{CMAKE_SOURCE_DIR}}/src)
ostrel_check_headers(headers_alone lib ${{CMAKE_SOURCE_DIR}}/src ${{CMAKE_SOURCE_DIR}}/src)
"""


def run(command, cwd):
    done = subprocess.run(command, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=300)
    return done.returncode, done.stdout


def main(argv):
    if len(argv) != 6:
        print(__doc__)
        return 2
    cmake, generator, make_program, compiler, header_check = argv[1:]
    problems = []
    with tempfile.TemporaryDirectory() as scratch:
        source, build = os.path.join(scratch, "source"), os.path.join(scratch, "build")
        for name, text in FILES.items():
            os.makedirs(os.path.dirname(os.path.join(source, name)), exist_ok=True)
            with open(os.path.join(source, name), "w") as out:
                out.write(text)
        with open(os.path.join(source, "CMakeLists.txt"), "w") as out:
            out.write(project(header_check))
        status, output = run([cmake, "-S", source, "-B", build, "-G", generator,
                              f"-DCMAKE_MAKE_PROGRAM={make_program}", f"-DCMAKE_CXX_COMPILER={compiler}"], scratch)
        if status != 0:
            print(f"configuring the planted project failed:\n{output}")
            return 1
        status, output = run([cmake, "--build", build, "--target", "lib"], scratch)
        if status != 0:
            problems.append(f"the library itself should compile:\n{output}")
        keep_going = ["-k", "0"] if generator == "Ninja" else ["-k"]
        status, output = run([cmake, "--build", build, "--"] + keep_going, scratch)
        if status == 0:
            problems.append("the build passed with the planted headers")
        for header in CAUGHT:
            if f"{header}.cpp" not in output or header not in output.replace(f"{header}.cpp", ""):
                problems.append(f"the build did not name {header}")
        objects = {os.path.relpath(os.path.join(d, f), build) for d, _, fs in os.walk(build) for f in fs}
        for header in COMPILED + CAUGHT:
            built = any(o.endswith(f"/{header}.cpp.o") for o in objects)
            if built != (header in COMPILED):
                problems.append(f"{header}: {'compiled' if built else 'did not compile'} on its own")
        if problems:
            print(output)
    for problem in problems:
        print(problem)
    if problems:
        return 1
    print("every planted header that does not compile on its own was caught")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
