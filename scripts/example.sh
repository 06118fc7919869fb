#!/usr/bin/env bash
# Builds the library (build/libVemo.so) and runs the C++ and Python examples.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -DVEMO_BUILD_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)"
echo "== C++ example"
./build/examples/vemo_example
echo "== Python example"
PYTHONPATH="$PWD/build" /usr/bin/python3 examples/example.py
