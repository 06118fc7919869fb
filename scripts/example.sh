#!/usr/bin/env bash
# Builds the library (build/libVemo.so, no tests) and runs the C++ and the Python example.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh example
echo "== Building build/libVemo.so and the C++ example"
cmake -S . -B build -DVEMO_BUILD_TESTS=OFF -DVEMO_BUILD_EXAMPLES=ON >/dev/null
cmake --build build --target Vemo vemo_example -j"${VEMO_JOBS:-$(nproc)}"
echo "== C++ example (build/examples/vemo_example)"
./build/examples/vemo_example
echo "== Python example (examples/example.py)"
PYTHONPATH="$PWD/build" /usr/bin/python3 examples/example.py
echo "example: PASS (both examples ran)"
