#!/usr/bin/env bash
# Builds the library and the C++ example in build-example (a folder of its own, so that it sets
# no option in build) and runs the C++ and the Python example. VEMO_JOBS caps the parallel
# compiles (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh example
echo "== Building build-example/libVemo.so and the C++ example"
cmake -S . -B build-example -DVEMO_BUILD_TESTS=OFF -DVEMO_BUILD_EXAMPLES=ON >/dev/null
# One build of the default target, which is just the library and the example here: one progress
# count from 0 to 100 %.
cmake --build build-example -j"${VEMO_JOBS:-$(nproc)}"
echo "== C++ example (build-example/examples/vemo_example)"
./build-example/examples/vemo_example
echo "== Python example (examples/example.py)"
PYTHONPATH="$PWD/build-example" /usr/bin/python3 examples/example.py
echo "example: PASS (both examples ran)"
