#!/usr/bin/env bash
# The benchmark command: installs what it needs, builds the library and bench/table_native in
# build (Release), then prints one table of this library beside NumPy (bench/table.py; its
# options pass through, e.g. --repeats 3 or --smoke). Takes about five minutes.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh bench
options=(-DCMAKE_BUILD_TYPE=Release -DVEMO_BUILD_BENCH=ON)
# A new build folder needs no test framework; an existing one keeps its test setting.
[ -f build/CMakeCache.txt ] || options+=(-DVEMO_BUILD_TESTS=OFF)
echo "== Building build/libVemo.so and build/bench/table_native"
mkdir -p build
cmake -S . -B build "${options[@]}" >build/configure.log 2>&1 ||
  { cat build/configure.log; echo "bench: FAIL (CMake could not configure build)"; exit 1; }
cmake --build build --target Vemo table_native -j"${VEMO_JOBS:-$(nproc)}" >build/bench-build.log 2>&1 ||
  { tail -n 60 build/bench-build.log; echo "bench: FAIL (the build failed, log: build/bench-build.log)"; exit 1; }
echo "== The table (each side best of the timed runs after a warm-up)"
exec /usr/bin/python3 bench/table.py --build-dir build "$@"
