"""Shared fixtures of the Python tests.

- ELEMENT_TYPES: one ElementType per Python class, in registration order (name, class, buffer
  format, item size, NumPy dtype name, value kind, range, getTypeName() text, zero).
- element_type: a fixture parametrised over ELEMENT_TYPES (ids are the type names).
- np: NumPy, or the test is skipped where NumPy is not installed.
- HAVE_NUMPY, needs_numpy: whether NumPy imports here, and a mark skipping a test (or a
  parametrize case) without it.
- run_isolated(code): runs Python code in a fresh interpreter with the module on the path, so a
  crash fails one test instead of the whole run; returns the CompletedProcess.
- SANITIZED: whether the module runs with the AddressSanitizer runtime preloaded; tests marked
  huge_allocation (they need a real MemoryError from an allocation larger than memory) are
  skipped then, since the sanitizer aborts on such an allocation.
- memory_limit(): code that caps a child's address space (left out under the sanitizer, whose
  shadow memory needs far more address space than any such cap).
- NO_NEW_HOOKS: code that makes CPython drop every audit hook added after it, the module's
  check of class changes among them.
"""

import dataclasses
import os
import subprocess
import sys
import textwrap

import pytest

MODULE_DIR = os.environ.get("VEMO_MODULE_DIR")
if MODULE_DIR and MODULE_DIR not in sys.path:
    sys.path.insert(0, MODULE_DIR)

import libVemo  # noqa: E402

SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")


def pytest_configure(config):
    config.addinivalue_line(
        "markers", "huge_allocation: needs a real MemoryError from an allocation beyond memory"
    )


def pytest_collection_modifyitems(config, items):
    if not SANITIZED:
        return
    skip = pytest.mark.skip(reason="AddressSanitizer aborts on allocations beyond memory")
    for item in items:
        if "huge_allocation" in item.keywords:
            item.add_marker(skip)


def memory_limit(gib=2):
    """A line of Python that caps the address space of the process running it."""
    if SANITIZED:
        return "\n"
    return "import resource; resource.setrlimit(resource.RLIMIT_AS, (%d << 30,) * 2)\n" % gib


@dataclasses.dataclass(frozen=True)
class ElementType:
    name: str  # the class is "Tensor_" + name
    format: str  # buffer-protocol format character
    itemsize: int
    dtype: str  # NumPy dtype of the array constructor and of exports
    kind: str  # "float", "int" or "char": the Python value type of elements
    low: object  # smallest value (None for floating point)
    high: object  # largest value
    type_name: str  # getTypeName()

    @property
    def cls(self):
        return getattr(libVemo, "Tensor_" + self.name)

    @property
    def zero(self):
        return {"float": 0.0, "int": 0, "char": "\0"}[self.kind]

    def values(self, n):
        """n distinct values of this type, as Python gives them back."""
        if self.kind == "float":
            return [k + 0.5 for k in range(n)]
        if self.kind == "char":
            return [chr(ord("a") + k % 26) for k in range(n)]
        return [self.low + k if self.low else k + 1 for k in range(n)]


def _int(bits, signed):
    return (-(2 ** (bits - 1)), 2 ** (bits - 1) - 1) if signed else (0, 2**bits - 1)


ELEMENT_TYPES = [
    ElementType("float", "f", 4, "float32", "float", None, None, "f"),
    ElementType("double", "d", 8, "float64", "float", None, None, "d"),
    ElementType("char", "b", 1, "int8", "char", None, None, "c"),
    ElementType("unsigned_char", "B", 1, "uint8", "int", *_int(8, False), "h"),
    ElementType("short", "h", 2, "int16", "int", *_int(16, True), "s"),
    ElementType("int", "i", 4, "int32", "int", *_int(32, True), "i"),
    ElementType("unsigned_int", "I", 4, "uint32", "int", *_int(32, False), "j"),
    ElementType("long", "q", 8, "int64", "int", *_int(64, True), "l"),
    ElementType("unsigned_long", "Q", 8, "uint64", "int", *_int(64, False), "m"),
    ElementType("long long", "q", 8, "int64", "int", *_int(64, True), "x"),
    ElementType("unsigned_long_long", "Q", 8, "uint64", "int", *_int(64, False), "y"),
]
INTEGER_TYPES = [et for et in ELEMENT_TYPES if et.kind == "int"]


@pytest.fixture(params=ELEMENT_TYPES, ids=[et.name for et in ELEMENT_TYPES])
def element_type(request):
    return request.param


def _numpy_imports():
    try:
        import numpy  # noqa: F401
    except ImportError:
        return False
    return True


HAVE_NUMPY = _numpy_imports()
needs_numpy = pytest.mark.skipif(not HAVE_NUMPY, reason="NumPy is not installed")


@pytest.fixture
def np():
    return pytest.importorskip("numpy")


# An audit hook that refuses new hooks with a RuntimeError: CPython drops them silently.
NO_NEW_HOOKS = """
def no_new_hooks(event, args):
    if event == "sys.addaudithook":
        raise RuntimeError("no new hooks")
sys.addaudithook(no_new_hooks)
"""


def run_isolated(code, timeout=60):
    """Runs `code` (dedented) in a new interpreter that imports the module from the same folder."""
    env = dict(os.environ)
    folder = os.path.dirname(libVemo.__file__)
    env["PYTHONPATH"] = os.pathsep.join(p for p in [folder, env.get("PYTHONPATH")] if p)
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        env=env,
        capture_output=True,
        text=True,
        timeout=timeout,
    )


def assert_isolated(code, timeout=60):
    """run_isolated that must exit 0; returns its standard output."""
    result = run_isolated(code, timeout)
    assert result.returncode == 0, (
        f"exit code {result.returncode}\nstdout:\n{result.stdout}\nstderr:\n{result.stderr}"
    )
    return result.stdout
