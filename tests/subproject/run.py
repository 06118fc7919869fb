"""Configures tests/subproject one way, builds its programs linked to VemoNative and runs them.

A project that takes the library in must keep its own build type (none, or Debug), while the
library itself stays optimised when the project sets none; with VEMO_SANITIZE=ON its program
must be instrumented as the library is, and run. Its strict programs, compiled with strict
warnings and -Werror, show that the public headers pass them, with g++ and with clang++.

Usage: run.py CONFIGURATION CMAKE CXX_COMPILER PYTHON VEMO_SOURCE_DIR WORK_DIR JOBS
CONFIGURATION is one of the names below. A CXX_COMPILER of "" or ending in -NOTFOUND skips the
run (exit status 77).
"""

import json
import os
import re
import subprocess
import sys
import time

name, cmake, compiler, python, vemo_source, work_dir, jobs = sys.argv[1:]
here = os.path.dirname(os.path.abspath(__file__))

# name: options, the cache's build type, the program's compile-time facts, the library's -O level
# (None: the build type's own options, which the library must not override)
CONFIGURATIONS = {
    "no_build_type": ([], "", "NDEBUG 0 __OPTIMIZE__ 0 ASan 0 vector marks 0", "-O3"),
    "debug": (["-DCMAKE_BUILD_TYPE=Debug"], "Debug",
              "NDEBUG 0 __OPTIMIZE__ 0 ASan 0 vector marks 0", None),
    # -O0 without debug information: the sanitizers' cheapest build (-O1 takes a third longer).
    "sanitize": (["-DVEMO_SANITIZE=ON", "-DCMAKE_BUILD_TYPE=Debug", "-DCMAKE_CXX_FLAGS_DEBUG=-O0"],
                 "Debug", "NDEBUG 0 __OPTIMIZE__ 0 ASan 1 vector marks 1", None),
    # The same project built by clang++ (the cheapest build again): its strict programs are the
    # point, so clang's warnings are checked as well as g++'s.
    "clang": (["-DCMAKE_BUILD_TYPE=Debug", "-DCMAKE_CXX_FLAGS_DEBUG=-O0"], "Debug",
              "NDEBUG 0 __OPTIMIZE__ 0 ASan 0 vector marks 0", None),
}
PROGRAMS = ["subproject_program", "strict_program", "strict_program_O2"]
# What the strict programs print when every call they check did what it should.
STRICT_PASSED = re.compile(r"(\d+) of \1 checks passed")


def run(command, **kwargs):
    done = subprocess.run(command, capture_output=True, text=True, **kwargs)
    if done.returncode != 0:
        sys.exit(f"subproject: {' '.join(command)} failed ({done.returncode}):\n"
                 f"{done.stdout}{done.stderr}")
    return done.stdout


def cached(build, name):
    with open(os.path.join(build, "CMakeCache.txt")) as cache:
        for line in cache:
            key, _, value = line.rstrip("\n").partition("=")
            if key.split(":")[0] == name:
                return value
    return None


def compile_options(build):
    """The options of each compile, by the source file's name."""
    with open(os.path.join(build, "compile_commands.json")) as commands:
        return {os.path.basename(c["file"]): c["command"].split() for c in json.load(commands)}


if name not in CONFIGURATIONS:
    sys.exit(f"subproject: unknown configuration {name!r}")
if not compiler or compiler.endswith("-NOTFOUND"):
    print(f"subproject: {name}: SKIP: no such compiler found")
    sys.exit(77)
options, build_type, facts, library_level = CONFIGURATIONS[name]
build = os.path.join(work_dir, name)
failures = []
begin = time.monotonic()
os.makedirs(build, exist_ok=True)
# A fresh cache each run, as a new project's first configuration; the objects stay, so a rerun
# rebuilds only what changed.
if os.path.exists(os.path.join(build, "CMakeCache.txt")):
    os.remove(os.path.join(build, "CMakeCache.txt"))
run([cmake, "-S", here, "-B", build, f"-DVEMO_SOURCE_DIR={vemo_source}",
     f"-DCMAKE_CXX_COMPILER={compiler}", f"-DPython_EXECUTABLE={python}",
     "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON", *options])
run([cmake, "--build", build, "--target", *PROGRAMS, "-j", jobs])
print(f"{name}: configured and built with {compiler} in {time.monotonic() - begin:.0f} s",
      flush=True)

if cached(build, "CMAKE_BUILD_TYPE") != build_type:
    failures.append(f"{name}: the project's cached build type is "
                    f"{cached(build, 'CMAKE_BUILD_TYPE')!r}, not {build_type!r}")
compiles = compile_options(build)
program_levels = [o for o in compiles["program.cpp"] if o.startswith("-O")]
library_levels = [o for o in compiles["base_tensor.cpp"] if o.startswith("-O")]
if library_level is None:
    if library_levels != program_levels:
        failures.append(f"{name}: the library is compiled with {library_levels}, "
                        f"the program with {program_levels}: both should have the build type's")
elif library_level not in library_levels or library_level in program_levels:
    failures.append(f"{name}: the library is compiled with {library_levels}, the program "
                    f"with {program_levels}: only the library should have {library_level}")

env = dict(os.environ, ASAN_OPTIONS="detect_leaks=1")
for program_name in PROGRAMS:
    program = subprocess.run([os.path.join(build, program_name)], capture_output=True,
                             text=True, env=env)
    print(f"{name}: {program_name}: {program.stdout.strip()}", flush=True)
    if program_name == "subproject_program":
        expected = facts + " store 5"
        ok = program.stdout.strip() == expected
    else:
        expected = "N of N checks passed"
        ok = STRICT_PASSED.fullmatch(program.stdout.strip()) is not None
    if program.returncode != 0 or not ok:
        failures.append(f"{name}: {program_name} exited with {program.returncode} and printed "
                        f"{program.stdout.strip()!r}, not {expected!r}:\n{program.stderr}")

for failure in failures:
    print(failure)
print(f"subproject: {name}:", "FAIL" if failures else "PASS")
sys.exit(1 if failures else 0)
