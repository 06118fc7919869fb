#!/usr/bin/python3
"""Lists the tests that a run skipped or filtered out, with their reasons, so no skip is silent.

Usage: /usr/bin/python3 scripts/skipped_tests.py LABEL LOG [LOG ...]

Each LOG is a ctest log (Testing/Temporary/LastTest.log: the output of every test program),
ctest's console output, or a pytest output with its -rs summary. Prints one line per skip,
"  LABEL: where: reason", and nothing when there is none. Skips are found in GoogleTest output
("Skipped" then the reason, up to "[  SKIPPED ]"), in pytest's -rs lines ("SKIPPED [n]
file:line: reason"), in ctest's list of tests that did not run and in the test scripts' own
"left out FILE (reason)" lines. GoogleTest filters set from outside ("Note: Google Test filter
= ...") are listed too, since the tests they leave out do not run.
"""

import re
import sys

CTEST_START = re.compile(r"^\d+/\d+ Test: (.+)$")
GTEST_SKIP = re.compile(r"^\S+:\d+: Skipped$")
GTEST_SKIPPED = re.compile(r"^\[  SKIPPED \] (\S+) \(")
GTEST_FILTER = re.compile(r"^Note: Google Test filter = (.+)$")
PYTEST_SKIP = re.compile(r"^SKIPPED \[(\d+)\] (.+?): (.*)$")
LEFT_OUT = re.compile(r"^\w+: left out (\S+) \((.*)\)$")
CTEST_DID_NOT_RUN = re.compile(r"^\s+\d+ - (.+) \((\w[\w ]*)\)$")


def skips(lines):
    """(where, reason) for every skip in one log."""
    program = None
    reason = None  # the GoogleTest reason being collected, or None
    filters = {}  # filter -> programs it was applied to
    not_run = False  # inside ctest's list of tests that did not run
    for line in lines:
        line = line.rstrip("\n")
        start = CTEST_START.match(line)
        if start:
            program = start.group(1)
            continue
        if reason is not None:
            done = GTEST_SKIPPED.match(line)
            if done:
                text = " ".join(reason).strip() or "(no reason given)"
                yield f"{program or '?'} {done.group(1)}", text
                reason = None
            else:
                reason.append(line.strip())
            continue
        if GTEST_SKIP.match(line):
            reason = []
            continue
        found = GTEST_FILTER.match(line)
        if found:
            filters.setdefault(found.group(1), []).append(program or "?")
            continue
        found = PYTEST_SKIP.match(line)
        if found:
            count, where, text = found.groups()
            yield f"{(program + ' ') if program else ''}{where}", \
                text + (f" ({count} tests)" if count != "1" else "")
            continue
        found = LEFT_OUT.match(line)
        if found:
            yield found.group(1), f"whole file left out: {found.group(2)}"
            continue
        if line == "The following tests did not run:":
            not_run = True
            continue
        found = CTEST_DID_NOT_RUN.match(line) if not_run else None
        if found:
            yield found.group(1), f"not run by ctest ({found.group(2)})"
            continue
        not_run = False
    for pattern, programs in filters.items():
        yield f"GoogleTest filter {pattern}", "set on " + ", ".join(sorted(set(programs)))


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    label = sys.argv[1]
    for path in sys.argv[2:]:
        try:
            with open(path, errors="replace") as log:
                for where, reason in skips(log):
                    print(f"  {label}: {where}: {reason}")
        except OSError as e:
            print(f"  {label}: cannot read {path}: {e.strerror}")


if __name__ == "__main__":
    main()
