"""No sequence of calls crashes the interpreter: random sequences, each in its own process."""

import os
import subprocess
import sys

import pytest

from conftest import HAVE_NUMPY

SCRIPT = os.path.join(os.path.dirname(__file__), "call_sequences.py")


@pytest.mark.skipif(not HAVE_NUMPY, reason="the sequences exchange elements with NumPy")
@pytest.mark.parametrize("seed", range(4))
def test_random_call_sequences_end_cleanly(seed):
    import libVemo

    env = dict(os.environ)
    env["PYTHONPATH"] = os.path.dirname(libVemo.__file__)
    result = subprocess.run(
        [sys.executable, SCRIPT, str(seed), "5000"], env=env, capture_output=True, text=True,
        timeout=120,
    )
    assert result.returncode == 0, result.stderr[-2000:]
    assert result.stdout.strip() == "ok"
