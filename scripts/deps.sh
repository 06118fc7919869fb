#!/usr/bin/env bash
# Installs the Debian packages one command needs, when any is missing.
# Usage: bash scripts/deps.sh [example|test|bench] (no argument: everything, as for test)
# One line per step; apt's own output goes to a log and is summarised (one line per package set
# up), and shown whole when apt fails.
set -euo pipefail

build=(g++ cmake make pybind11-dev python3-dev python3-numpy)
command=${1:-test}
case "$command" in
  example) packages=("${build[@]}") ;;
  # pytest, and the two backports Debian's pytest needs under CPython 3.10; the benchmark smoke
  # builds the benchmark programs; the subproject test builds a strict consumer with clang too.
  test) packages=("${build[@]}" libgtest-dev libbenchmark-dev python3-pytest
                  python3-exceptiongroup python3-tomli clang-14) ;;
  bench) packages=("${build[@]}" libbenchmark-dev) ;;
  *) echo "usage: bash scripts/deps.sh example|test|bench" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "deps: the ${#packages[@]} Debian packages for '$command' are installed"
  exit 0
fi

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
log=$(mktemp /tmp/vemo-apt.XXXXXX)
trap 'rm -f "$log"' EXIT
echo "deps: missing for '$command': ${missing[*]}"
start=$SECONDS
echo "deps: apt-get update"
if ! "${sudo_cmd[@]}" apt-get update >"$log" 2>&1; then
  cat "$log"
  echo "deps: FAILED: apt-get update (its output above)"
  exit 1
fi
echo "deps: apt-get install, with their dependencies (one line per package set up)"
if ! DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y "${missing[@]}" 2>&1 |
     tee "$log" | sed -un 's/^Setting up \([^ ]*\).*/deps:   set up \1/p'; then
  cat "$log"
  echo "deps: FAILED: apt-get install ${missing[*]} (its output above)"
  exit 1
fi
echo "deps: installed ${#missing[@]} packages in $((SECONDS - start)) s"
