"""Configures tests/subproject three ways, builds its program linked to VemoNative and runs it.

A project that takes the library in must keep its own build type (none, or Debug), while the
library itself stays optimised when the project sets none; with VEMO_SANITIZE=ON its program
must be instrumented as the library is, and run.

Usage: run.py CMAKE CXX_COMPILER PYTHON VEMO_SOURCE_DIR WORK_DIR JOBS
"""

import json
import os
import subprocess
import sys
import time

cmake, compiler, python, vemo_source, work_dir, jobs = sys.argv[1:]
here = os.path.dirname(os.path.abspath(__file__))

# name, options, the cache's build type, the program's compile-time facts, the library's -O level
# (None: the build type's own options, which the library must not override)
CONFIGURATIONS = [
    ("no-build-type", [], "",
     "NDEBUG 0 __OPTIMIZE__ 0 ASan 0 vector marks 0", "-O3"),
    ("debug", ["-DCMAKE_BUILD_TYPE=Debug"], "Debug",
     "NDEBUG 0 __OPTIMIZE__ 0 ASan 0 vector marks 0", None),
    # -O0 without debug information: the sanitizers' cheapest build (-O1 takes a third longer).
    ("sanitize", ["-DVEMO_SANITIZE=ON", "-DCMAKE_BUILD_TYPE=Debug", "-DCMAKE_CXX_FLAGS_DEBUG=-O0"],
     "Debug", "NDEBUG 0 __OPTIMIZE__ 0 ASan 1 vector marks 1", None),
]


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


failures = []
for name, options, build_type, facts, library_level in CONFIGURATIONS:
    build = os.path.join(work_dir, name)
    begin = time.monotonic()
    os.makedirs(build, exist_ok=True)
    # A fresh cache each run, as a new project's first configuration; the objects stay, so a rerun
    # rebuilds only what changed.
    if os.path.exists(os.path.join(build, "CMakeCache.txt")):
        os.remove(os.path.join(build, "CMakeCache.txt"))
    run([cmake, "-S", here, "-B", build, f"-DVEMO_SOURCE_DIR={vemo_source}",
         f"-DCMAKE_CXX_COMPILER={compiler}", f"-DPython_EXECUTABLE={python}",
         "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON", *options])
    run([cmake, "--build", build, "--target", "subproject_program", "-j", jobs])
    print(f"{name}: configured and built in {time.monotonic() - begin:.0f} s", flush=True)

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
    program = subprocess.run([os.path.join(build, "subproject_program")], capture_output=True,
                             text=True, env=env)
    print(f"{name}: {program.stdout.strip()}", flush=True)
    expected = facts + " store 5"
    if program.returncode != 0 or program.stdout.strip() != expected:
        failures.append(f"{name}: the program exited with {program.returncode} and printed "
                        f"{program.stdout.strip()!r}, not {expected!r}:\n{program.stderr}")

for failure in failures:
    print(failure)
print("subproject:", "FAIL" if failures else "PASS")
sys.exit(1 if failures else 0)
