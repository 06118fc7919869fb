#!/usr/bin/env bash
# The test command. Builds the library twice at once (build: Release, with every test and the
# benchmarks; build-asan: AddressSanitizer and UndefinedBehaviorSanitizer), then runs four phases:
#   Release build     every ctest entry of build (native and Python tests)
#   Sanitizer build   every ctest entry of build-asan
#   CPython 3.10      .ci/python310 (skipped when no CPython 3.10 with headers is installed)
#   Benchmark smoke   bench/table.py and the benchmark programs at tiny sizes (no timing checked)
# Shows each build's progress, each phase's result, then one summary line per phase, every
# skipped or filtered-out test with its reason, and PASS or FAIL (the exit status agrees); after
# 30 s without a line, a line says what still runs. Logs stay in the build folders. VEMO_JOBS caps
# the parallel jobs (default: every core).
set -uo pipefail
cd "$(dirname "$0")/.."
t0=$SECONDS
jobs=${VEMO_JOBS:-$(nproc)}
# The sanitizer build needs about three fifths of the compile time: it gets as large a share of
# the jobs, so that both builds end at about the same time.
asan_jobs=$(((jobs * 3 + 2) / 5))
asan_jobs=$((asan_jobs > 0 ? asan_jobs : 1))
release_jobs=$((jobs - asan_jobs > 0 ? jobs - asan_jobs : 1))

clock() { printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); }

names=() verdicts=() details=() skipped=()
record() { # name verdict detail
  names+=("$1") verdicts+=("$2") details+=("$3")
  echo "-- $1: $2 ($3)"
}

# What runs now, for the lines that fill a quiet stretch: the phase, and the builds in progress
# (a file per build, while it runs).
state=$(mktemp -d /tmp/vemo-test.XXXXXX)
phase() { echo "$1" >"$state/phase"; }

# Every line printed passes through here. After 30 s without one it prints what still runs:
# each build's percentage, or the ctest entries running and for how long (ctest shows an entry's
# output only when it ends, and one entry can take minutes), or else the phase.
watch() {
  local line last=$SECONDS partial=0 name since
  local -A started=()
  while :; do
    if IFS= read -r -t 1 line; then
      printf '%s\n' "$line"
      last=$SECONDS partial=0
      if [[ $line =~ ^\ +Start\ +[0-9]+:\ (.+)$ ]]; then
        started[${BASH_REMATCH[1]}]=$SECONDS
      elif [[ $line =~ ^\ *[0-9]+/[0-9]+\ Test\ +#[0-9]+:\ ([^ ]+) ]]; then
        unset "started[${BASH_REMATCH[1]}]"
      fi
    elif [ $? -le 128 ]; then # the end of the output
      [ -n "$line" ] && printf '%s\n' "$line"
      return 0
    else # a second without a whole line; pytest's dots come a few at a time
      [ -n "$line" ] && { printf '%s' "$line"; partial=1; }
      [ $((SECONDS - last)) -ge 30 ] || continue
      [ $partial -eq 1 ] && echo
      local parts=() dir pct entries=""
      for dir in build build-asan; do
        [ -f "$state/building-$dir" ] || continue
        pct=$(grep -o '^\[ *[0-9]*%\]' "$dir/build.log" 2>/dev/null | tail -n 1 | tr -d '[] ')
        parts+=("$dir ${pct:-0%} built")
      done
      while read -r since name; do # the longest-running first
        [ -n "$name" ] && entries+="${entries:+, }$name ($(clock $((SECONDS - since))))"
      done < <(for name in "${!started[@]}"; do echo "${started[$name]} $name"; done | sort -n)
      [ -n "$entries" ] && parts+=("ctest entries $entries")
      [ ${#parts[@]} -gt 0 ] || parts+=("$(cat "$state/phase")")
      printf -v line '%s; ' "${parts[@]}"
      echo "[$(clock $((SECONDS - t0)))] still running: ${line%; }"
      last=$SECONDS partial=0
    fi
  done
}
exec > >(watch) 2>&1
watcher=$!
# The last lines reach the terminal before the shell prompt does.
trap 'exec >&- 2>&-; wait "$watcher"; rm -rf "$state"' EXIT

phase "installing the Debian packages (scripts/deps.sh)"
bash scripts/deps.sh test || { echo "test: FAIL (the Debian packages could not be installed)"; exit 1; }

configure() { # folder, then CMake options; the log stays in the folder
  local dir=$1
  shift
  mkdir -p "$dir"
  cmake -S . -B "$dir" "$@" >"$dir/configure.log" 2>&1 && return 0
  cat "$dir/configure.log"
  return 1
}

# One line per finished target while a tree builds; the whole output in its build.log.
start_build() { # label folder jobs
  local label=$1 dir=$2 build_jobs=$3
  rm -f "$dir/build.result"
  : >"$state/building-$dir"
  (
    begin=$SECONDS
    cmake --build "$dir" -j"$build_jobs" 2>&1 | tee "$dir/build.log" |
      sed -un "s/^\[ *\([0-9]*\)%\] Built target \(.*\)/$label: [\1%] built \2/p"
    rc=$?
    # CPU time of everything this subshell ran: the second line of `times`, which has to write
    # to a file (in a pipe or $(...) it would report a new subshell's).
    times >"$dir/build.times"
    cpu=$(tail -n 1 "$dir/build.times" | awk '{ split($1, u, "m"); split($2, s, "m")
      printf "%.0f", (u[1] * 60 + u[2] + s[1] * 60 + s[2]) / 60 }')
    rm -f "$state/building-$dir"
    echo "$rc $((SECONDS - begin)) $cpu" >"$dir/build.result"
  ) &
}

finish_build() { # folder: waits for its build, reports it, sets rc, secs and cpu
  while [ ! -f "$1/build.result" ]; do sleep 1; done
  read -r rc secs cpu <"$1/build.result"
  if [ "$rc" -eq 0 ]; then
    echo "-- $1 built in $(clock "$secs") ($cpu CPU-minutes)"
  else
    echo "-- $1: build FAILED after $(clock "$secs"); the end of $1/build.log:"
    tail -n 60 "$1/build.log"
  fi
}

run_ctest() { # phase-name folder build-seconds build-CPU-minutes
  local name=$1 dir=$2 built=$3 cpu=$4 begin=$SECONDS rc summary
  echo "== $name: ctest in $dir"
  phase "ctest in $dir"
  # -rs: pytest lists every skipped test with its reason.
  PYTEST_ADDOPTS="-rs ${PYTEST_ADDOPTS:-}" ctest --test-dir "$dir" --output-on-failure \
    --no-tests=error -j"$jobs" 2>&1 | tee "$dir/ctest.log"
  rc=${PIPESTATUS[0]}
  summary=$(grep -E '^[0-9]+% tests passed' "$dir/ctest.log" | tail -n 1)
  mapfile -t -O ${#skipped[@]} skipped < <(/usr/bin/python3 scripts/skipped_tests.py "$dir" \
    "$dir/ctest.log" "$dir/Testing/Temporary/LastTest.log")
  local detail="built in $(clock "$built") ($cpu CPU-min), ctest $(clock $((SECONDS - begin))): ${summary:-no summary}"
  if [ "$rc" -eq 0 ]; then record "$name" PASS "$detail"; else record "$name" FAIL "$detail"; fi
}

echo "== Configuring build (Release, tests, benchmarks) and build-asan (sanitizers, tests)"
phase "configuring build and build-asan"
configured=1
# The library at the build's level (-O3, or -O1 with the sanitizers, without debug information);
# the test programs at a lower one, which takes a third to a half of the compile time: -O1 in
# Release, -O0 with the sanitizers, where -O1 makes UBSan's checks the slowest part of the build.
configure build -DCMAKE_BUILD_TYPE=Release -DVEMO_BUILD_TESTS=ON -DVEMO_BUILD_BENCH=ON \
  -DVEMO_TEST_COMPILE_OPTIONS=-O1 || configured=0
configure build-asan -DVEMO_BUILD_TESTS=ON -DVEMO_SANITIZE=ON -DVEMO_BUILD_EXAMPLES=OFF \
  -DVEMO_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-O1 \
  -DVEMO_TEST_COMPILE_OPTIONS=-O0 || configured=0
if [ $configured -eq 0 ]; then
  echo "test: FAIL (CMake could not configure the builds; its output above)"
  exit 1
fi

echo "== Building both at once, $release_jobs and $asan_jobs jobs (one line per finished target; logs: build/build.log, build-asan/build.log)"
phase "building build and build-asan"
start_build release build "$release_jobs"
start_build asan build-asan "$asan_jobs"
# The Release tests run while the sanitizer build goes on.
finish_build build
release_rc=$rc
if [ "$release_rc" -eq 0 ]; then
  run_ctest "Release build" build "$secs" "$cpu"
else
  record "Release build" FAIL "build failed, see build/build.log"
fi
finish_build build-asan
asan_rc=$rc
if [ "$asan_rc" -eq 0 ]; then
  run_ctest "Sanitizer build" build-asan "$secs" "$cpu"
else
  record "Sanitizer build" FAIL "build failed, see build-asan/build.log"
fi

echo "== CPython 3.10: .ci/python310"
phase "the CPython 3.10 phase (.ci/python310, its build's log in build-python310/build.log)"
begin=$SECONDS
mkdir -p build-python310
log=build-python310/python310.log
.ci/python310 2>&1 | tee "$log"
rc=${PIPESTATUS[0]}
last=$(tail -n 1 "$log")
mapfile -t -O ${#skipped[@]} skipped < <(/usr/bin/python3 scripts/skipped_tests.py build-python310 "$log")
if [ "$rc" -ne 0 ]; then
  record "CPython 3.10" FAIL "${last#python310: } ($(clock $((SECONDS - begin))))"
elif [[ $last == "python310: SKIP"* ]]; then
  record "CPython 3.10" SKIP "${last#python310: SKIP: }"
else
  record "CPython 3.10" PASS "${last#python310: } ($(clock $((SECONDS - begin))))"
fi

echo "== Benchmark smoke: tiny sizes, no timing checked (log: build/bench-smoke.log)"
phase "the benchmark smoke"
begin=$SECONDS
smoke() { # the table at tiny sizes, then one iteration of every Google Benchmark program
  local table program count=0
  table=$(/usr/bin/python3 bench/table.py --build-dir build --smoke 2>&1) || { echo "$table"; return 1; }
  echo "$table"
  for program in build/bench/*_bench; do
    "$program" --benchmark_min_time=0.000001 >"$program.smoke.log" 2>&1 ||
      { cat "$program.smoke.log"; echo "smoke: $program failed"; return 1; }
    count=$((count + 1))
  done
  echo "smoke: $(sed -n 's/^smoke: \([0-9]*\) rows.*/\1/p' <<<"$table") table rows and $count benchmark programs ran"
}
if [ "$release_rc" -ne 0 ]; then
  record "Benchmark smoke" FAIL "not run: the Release build failed"
elif smoke 2>&1 | tee build/bench-smoke.log; then
  last=$(tail -n 1 build/bench-smoke.log)
  record "Benchmark smoke" PASS "${last#smoke: } ($(clock $((SECONDS - begin))))"
else
  record "Benchmark smoke" FAIL "$(tail -n 1 build/bench-smoke.log)"
fi

echo
echo "== Summary: $jobs jobs, $(clock $((SECONDS - t0)))"
failed=0 passed=0 skips=0
for i in "${!names[@]}"; do
  printf '%-4s  %-16s %s\n' "${verdicts[$i]}" "${names[$i]}" "${details[$i]}"
  case ${verdicts[$i]} in
    PASS) passed=$((passed + 1)) ;;
    SKIP) skips=$((skips + 1)) ;;
    *) failed=$((failed + 1)) ;;
  esac
done
if [ ${#skipped[@]} -eq 0 ]; then
  echo "Skipped or filtered-out tests: none"
else
  echo "Skipped or filtered-out tests, with their reasons:"
  printf '%s\n' "${skipped[@]}"
fi
if [ $failed -eq 0 ]; then
  echo "test: PASS ($passed phases passed, $skips skipped)"
else
  echo "test: FAIL ($failed of ${#names[@]} phases failed)"
  exit 1
fi
