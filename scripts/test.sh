#!/usr/bin/env bash
# Builds the library twice in parallel (Release, and with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every test: all tests on the Release build, the native tests
# on the sanitizer build, and the module checks for CPython 3.10 where one is installed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=$(nproc)
half=$(( jobs > 1 ? jobs / 2 : 1 ))

cmake -S . -B build -DVEMO_BUILD_TESTS=ON >/dev/null
# -O1 without debug information: the usual sanitizer setting, and the quickest to compile.
cmake -S . -B build-asan -DVEMO_BUILD_TESTS=ON -DVEMO_SANITIZE=ON -DVEMO_BUILD_EXAMPLES=OFF \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-O1 >/dev/null
cmake --build build -j"$half" > build.log 2>&1 & release=$!
cmake --build build-asan -j"$half" > build-asan.log 2>&1 & asan=$!
status=0
wait $release || { cat build.log; status=1; }
wait $asan || { cat build-asan.log; status=1; }
[ $status -eq 0 ] || exit 1

echo "== Release build: all tests"
ctest --test-dir build --output-on-failure -j"$jobs"
echo "== Sanitizer build: native tests"
ctest --test-dir build-asan --output-on-failure -j"$jobs"
if [ -x .ci/python310 ]; then
  echo "== CPython 3.10"
  .ci/python310
fi
