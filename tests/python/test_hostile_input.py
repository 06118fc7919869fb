"""Hostile calls on every class: each case ends in a Python exception or a correct result, and a
call that raised leaves its tensors as they were.

The cases live in hostile_cases.py. Each batch runs in a child process of its own, all batches
at once; a batch whose process dies is run again case by case, each case in a forked child, so
that the report names every case that crashed.
"""

import concurrent.futures
import os
import subprocess
import sys

import pytest

pytest.importorskip("numpy")
import hostile_cases  # noqa: E402

SCRIPT = os.path.join(os.path.dirname(__file__), "hostile_cases.py")
BATCHES = hostile_cases.batch_names()


def _run(batch, *options):
    """(exit code or a note that it timed out, output lines, error output) of a batch process."""
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1")
    env["PYTHONPATH"] = os.pathsep.join(
        p for p in [os.path.dirname(hostile_cases.libVemo.__file__), env.get("PYTHONPATH")] if p
    )
    command = [sys.executable, SCRIPT, batch, *options]
    try:
        done = subprocess.run(command, env=env, capture_output=True, text=True, timeout=600)
    except subprocess.TimeoutExpired as late:
        output = late.stdout.decode() if isinstance(late.stdout, bytes) else late.stdout or ""
        return "a timeout", output.splitlines(), ""
    return done.returncode, done.stdout.splitlines(), done.stderr


def run_batch(batch):
    """The failures of one batch, as lines of text."""
    code, lines, errors = _run(batch)
    if code == 0 and len(lines) == BATCHES[batch]:
        return [line for line in lines if line.startswith("FAIL")]
    ended = f"the batch process ended with {code} after {len(lines)} cases: {errors[-3000:]}"
    code, lines, _ = _run(batch, "--isolate")
    failures = [line for line in lines if line.startswith("FAIL")]
    if code != 0 or len(lines) != BATCHES[batch]:
        failures.append(f"the isolated run ended with {code} after {len(lines)} cases")
    return [ended] + (failures or ["every case passes alone"])


@pytest.fixture(scope="module")
def failures(request):
    wanted = [
        item.callspec.params["batch"]
        for item in request.session.items
        if item.module.__name__ == __name__ and hasattr(item, "callspec")
    ]
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        return dict(zip(wanted, pool.map(run_batch, wanted)))


@pytest.mark.parametrize("batch", BATCHES)
def test_hostile_calls_end_in_an_exception_or_a_correct_result(batch, failures):
    found = failures[batch]
    assert not found, f"{len(found)} failures:\n" + "\n".join(found[:40])
