"""Shared cases of the behaviour tests: the eleven bound classes, sample values of each, and a
way to run code that could crash the interpreter in a child process."""

import subprocess
import sys
import textwrap
from dataclasses import dataclass

import libVemo


@dataclass(frozen=True)
class TypeCase:
    name: str  # the class-name suffix
    kind: str  # "float", "char" or "int"
    lo: int = 0
    hi: int = 0

    @property
    def cls(self):
        return getattr(libVemo, "Tensor_" + self.name)

    @property
    def zero(self):
        return {"float": 0.0, "char": "\0", "int": 0}[self.kind]

    def values(self, n):
        """n distinct values of the element type, exact in it, the extremes first for integers."""
        if self.kind == "float":
            return [k * 0.75 - 4.0 for k in range(n)]
        if self.kind == "char":
            return [chr((k * 37 + 97) % 256) for k in range(n)]
        span = self.hi - self.lo - 1
        extremes = [self.lo, self.hi]
        return (extremes + [self.lo + 1 + (k * 7) % span for k in range(max(n - 2, 0))])[:n]

    def __str__(self):
        return self.name


TYPE_CASES = [
    TypeCase("float", "float"),
    TypeCase("double", "float"),
    TypeCase("char", "char"),
    TypeCase("unsigned_char", "int", 0, 2**8 - 1),
    TypeCase("short", "int", -(2**15), 2**15 - 1),
    TypeCase("int", "int", -(2**31), 2**31 - 1),
    TypeCase("unsigned_int", "int", 0, 2**32 - 1),
    TypeCase("long", "int", -(2**63), 2**63 - 1),
    TypeCase("unsigned_long", "int", 0, 2**64 - 1),
    TypeCase("long long", "int", -(2**63), 2**63 - 1),
    TypeCase("unsigned_long_long", "int", 0, 2**64 - 1),
]
NUMERIC_CASES = [c for c in TYPE_CASES if c.kind != "char"]
INTEGER_CASES = [c for c in TYPE_CASES if c.kind == "int"]


def make(case, values, dims=None):
    """A tensor of the case's class with the given flat elements (extents [len] by default)."""
    t = case.cls(list(dims) if dims is not None else [len(values)])
    for i, x in enumerate(values):
        t[i] = x
    return t


def run_isolated(code):
    """Runs code in a fresh interpreter with libVemo importable; returns its stdout lines.
    A crash fails the calling test only."""
    result = subprocess.run(
        [sys.executable, "-c", "import libVemo\n" + textwrap.dedent(code)],
        capture_output=True,
        text=True,
        timeout=120,
    )
    assert result.returncode == 0, result.stderr
    return result.stdout.splitlines()
