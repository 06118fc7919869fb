"""Hostile calls on the tensor classes, grouped in named batches.

`hostile_cases.py BATCH` runs every case of one batch in this process and prints one line per
case; `hostile_cases.py BATCH --isolate` runs each case in a forked child, so that a case that
crashes, aborts or hangs is named. A line reads "ok LABEL", "skip LABEL" or "FAIL LABEL: why".
`hostile_cases.py --count` prints the number of cases of each category.

A case passes when its call returns a correct result or raises a Python exception, and when a
call that raised left every tensor it was given as it was (extents, validity flag, elements).
Where the expected outcome follows from the binding rules (value and extents conversion, slices,
op_assign, arrays), the case checks it; elsewhere it checks that the tensors stay consistent. The
re-entrancy cases give an argument whose conversion changes the tensor being called, and compare
with the same change made before the call.

Extents stay small except where a call must refuse before allocating. Cases that need a real
MemoryError from an allocation beyond memory are marked huge: they run under a capped address
space, and are skipped under AddressSanitizer, which aborts on such an allocation.
"""

import dataclasses
import math
import operator
import os
import resource
import signal
import sys
import warnings
import weakref
from typing import Callable, Optional

import numpy as np

import libVemo
from method_orders import inserting, without_pybind11_object

SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")
ADDRESS_SPACE = 1 << 30  # per batch process: every allocation beyond it fails at once
CASE_SECONDS = 10  # a case still running then counts as hung


# The classes.


@dataclasses.dataclass(frozen=True)
class Class:
    name: str
    dtype: type
    kind: str  # "float", "int" or "char"

    @property
    def cls(self):
        return getattr(libVemo, "Tensor_" + self.name)

    @property
    def itemsize(self):
        return np.dtype(self.dtype).itemsize

    @property
    def low(self):
        return int(np.iinfo(self.dtype).min)

    @property
    def high(self):
        return int(np.iinfo(self.dtype).max)

    def values(self, n, first=0):
        """n distinct elements as Python reads them back, exact in every class."""
        if self.kind == "float":
            return [k + 0.5 for k in range(first, first + n)]
        if self.kind == "char":
            return [chr(ord("a") + k % 26) for k in range(first, first + n)]
        return [k + 1 for k in range(first, first + n)]

    def make(self, dims=(6,), first=0):
        t = self.cls(list(dims))
        for i, value in enumerate(self.values(len(t), first)):
            t[i] = value
        return t

    def valid_value(self):
        return self.values(1, 20)[0]


CLASSES = [
    Class("float", np.float32, "float"),
    Class("double", np.float64, "float"),
    Class("char", np.int8, "char"),
    Class("unsigned_char", np.uint8, "int"),
    Class("short", np.int16, "int"),
    Class("int", np.int32, "int"),
    Class("unsigned_int", np.uint32, "int"),
    Class("long", np.int64, "int"),
    Class("unsigned_long", np.uint64, "int"),
    Class("long long", np.int64, "int"),
    Class("unsigned_long_long", np.uint64, "int"),
]
BY_NAME = {c.name: c for c in CLASSES}
UNCONVERTIBLE_SOURCES = {"char", "long long", "unsigned_long_long"}  # op_assign refuses them


def other_class(c):
    return BY_NAME["int"] if c.name != "int" else BY_NAME["float"]


def class_of(t):
    return BY_NAME[type(t).__name__[len("Tensor_") :]]


# Hostile objects.


class HostileError(Exception):
    """Raised by the hostile objects' own methods: a Python error that may propagate."""


class BrokenNumber:
    def __index__(self):
        raise HostileError("index")

    __int__ = __float__ = __bool__ = __index__


class BrokenSequence:
    def __len__(self):
        raise HostileError("length")

    def __getitem__(self, k):
        return 1


class ShortSequence:
    """Claims three items, has one."""

    def __len__(self):
        return 3

    def __getitem__(self, k):
        if k >= 1:
            raise IndexError(k)
        return 1


class ClaimedLength:
    def __init__(self, length):
        self.length = length

    def __len__(self):
        return self.length

    def __getitem__(self, k):
        return 1


class NegativeLength:
    def __len__(self):
        return -1

    def __getitem__(self, k):
        return 1


# The array slot takes a type of this name for a first sign of an ndarray; NumPy's type decides.
NamedLikeAnArray = type("numpy.ndarray", (), {})


@dataclasses.dataclass
class Hostile:
    label: str
    make: Callable  # (class, tensor under test) -> the object
    huge_as_dims: bool = False  # converted as a list of extents, it asks for too much memory


def _unconstructed(cls):
    return cls.__new__(cls)


HOSTILE = [
    Hostile("None", lambda c, t: None),
    Hostile("True", lambda c, t: True),
    Hostile("False", lambda c, t: False),
    Hostile("0", lambda c, t: 0),
    Hostile("1", lambda c, t: 1),
    Hostile("-1", lambda c, t: -1),
    Hostile("2**31", lambda c, t: 2**31),
    Hostile("-2**31-1", lambda c, t: -(2**31) - 1),
    Hostile("2**32", lambda c, t: 2**32),
    Hostile("2**40", lambda c, t: 2**40),
    Hostile("2**63-1", lambda c, t: 2**63 - 1),
    Hostile("2**63", lambda c, t: 2**63),
    Hostile("-2**63", lambda c, t: -(2**63)),
    Hostile("-2**63-1", lambda c, t: -(2**63) - 1),
    Hostile("2**64-1", lambda c, t: 2**64 - 1),
    Hostile("2**64", lambda c, t: 2**64),
    Hostile("2**100", lambda c, t: 2**100),
    Hostile("-2**100", lambda c, t: -(2**100)),
    Hostile("0.5", lambda c, t: 0.5),
    Hostile("-0.0", lambda c, t: -0.0),
    Hostile("nan", lambda c, t: math.nan),
    Hostile("inf", lambda c, t: math.inf),
    Hostile("-inf", lambda c, t: -math.inf),
    Hostile("1e308", lambda c, t: 1e308),
    Hostile("5e-324", lambda c, t: 5e-324),
    Hostile("''", lambda c, t: ""),
    Hostile("'a'", lambda c, t: "a"),
    Hostile("'ab'", lambda c, t: "ab"),
    Hostile("'\\xe9'", lambda c, t: "\xe9"),
    Hostile("'\\u0100'", lambda c, t: "\u0100"),
    Hostile("'\\U0001f600'", lambda c, t: "\U0001f600"),
    Hostile("'\\0'", lambda c, t: "\0"),
    Hostile("b''", lambda c, t: b""),
    Hostile("b'a'", lambda c, t: b"a"),
    Hostile("b'ab'", lambda c, t: b"ab"),
    Hostile("b'\\x80'", lambda c, t: b"\x80"),
    Hostile("bytearray(b'a')", lambda c, t: bytearray(b"a")),
    Hostile("[]", lambda c, t: []),
    Hostile("[1]", lambda c, t: [1]),
    Hostile("[None]", lambda c, t: [None]),
    Hostile("[2, 3]", lambda c, t: [2, 3]),
    Hostile("(3, 2)", lambda c, t: (3, 2)),
    Hostile("[2.5]", lambda c, t: [2.5]),
    Hostile("[-1]", lambda c, t: [-1]),
    Hostile("[2**64]", lambda c, t: [2**64]),
    Hostile("[2**40]", lambda c, t: [2**40]),
    Hostile("[2**32, 2**32]", lambda c, t: [2**32, 2**32]),
    Hostile("[2**63, 2]", lambda c, t: [2**63, 2]),
    Hostile("[2**62, 0, 2**62]", lambda c, t: [2**62, 0, 2**62]),
    Hostile("range(3)", lambda c, t: range(3)),
    Hostile("{}", lambda c, t: {}),
    Hostile("{2: 3}", lambda c, t: {2: 3}),
    Hostile("set()", lambda c, t: set()),
    Hostile("object()", lambda c, t: object()),
    Hostile("an object of a type named numpy.ndarray", lambda c, t: NamedLikeAnArray()),
    Hostile("Ellipsis", lambda c, t: Ellipsis),
    Hostile("slice(1, 2)", lambda c, t: slice(1, 2)),
    Hostile("1j", lambda c, t: 1j),
    Hostile("int", lambda c, t: int),
    Hostile("np.int64(-1)", lambda c, t: np.int64(-1)),
    Hostile("np.int64(3)", lambda c, t: np.int64(3)),
    Hostile("np.uint64(2**64-1)", lambda c, t: np.uint64(2**64 - 1)),
    Hostile("np.float32(2.5)", lambda c, t: np.float32(2.5)),
    Hostile("np.float32(nan)", lambda c, t: np.float32("nan")),
    Hostile("np.float64(nan)", lambda c, t: np.float64("nan")),
    Hostile("np.float16(1.5)", lambda c, t: np.float16(1.5)),
    Hostile("np.bool_(True)", lambda c, t: np.bool_(True)),
    Hostile("np.str_('a')", lambda c, t: np.str_("a")),
    Hostile("np.bytes_(b'a')", lambda c, t: np.bytes_(b"a")),
    Hostile("np.array(5)", lambda c, t: np.array(5)),
    Hostile("np.array(2.5)", lambda c, t: np.array(2.5)),
    Hostile("np.array([2, 3])", lambda c, t: np.array([2, 3])),
    Hostile("np.array([2, 3], float32)", lambda c, t: np.array([2, 3], dtype=np.float32)),
    Hostile("np.arange(6)[::2]", lambda c, t: np.arange(6)[::2]),
    Hostile("np.ones((2, 2), order='F')", lambda c, t: np.ones((2, 2), order="F")),
    Hostile("np.array([], float64)", lambda c, t: np.array([], dtype=np.float64)),
    Hostile("BrokenNumber()", lambda c, t: BrokenNumber()),
    Hostile("BrokenSequence()", lambda c, t: BrokenSequence()),
    Hostile("ShortSequence()", lambda c, t: ShortSequence()),
    Hostile("ClaimedLength(2**62)", lambda c, t: ClaimedLength(2**62)),
    Hostile("ClaimedLength(2**40)", lambda c, t: ClaimedLength(2**40), huge_as_dims=True),
    Hostile("NegativeLength()", lambda c, t: NegativeLength()),
    Hostile("iter(t)", lambda c, t: iter(t)),
    Hostile("the tensor itself", lambda c, t: t),
    Hostile("a tensor of its class", lambda c, t: c.make((1,), 9)),
    Hostile("a tensor of another class", lambda c, t: other_class(c).make((1,))),
    Hostile("an unconstructed tensor", lambda c, t: _unconstructed(c.cls)),
    Hostile("an unconstructed other tensor", lambda c, t: _unconstructed(other_class(c).cls)),
]


# Expected outcomes.


class Outcome:
    """What the binding rules make of an argument: a converted value, or a refusal."""

    def __init__(self, name):
        self.name = name

    def __repr__(self):
        return self.name


REFUSED = Outcome("REFUSED")  # the overload fails: TypeError
CHAR_ERROR = Outcome("CHAR_ERROR")  # the char conversion raises ValueError
UNKNOWN = Outcome("UNKNOWN")  # not covered by these rules: only survival is checked


@dataclasses.dataclass
class Expect:
    """The call raises one of `error`; or, with no error named, returns and passes `check`."""

    error: tuple = ()
    check: Optional[Callable] = None  # (env, result) -> None, asserting

    def describe(self):
        return " or ".join(e.__name__ for e in self.error) if self.error else "success"


def refusal(outcome):
    return Expect(error=(ValueError,) if outcome is CHAR_ERROR else (TypeError,))


def _unsettled(converted):
    """The expectation of a call whose argument converted to `converted`, when that settles it:
    none for an unknown outcome, the refusal for a refused one; None when it converted."""
    if converted is UNKNOWN:
        return lambda env: None
    if isinstance(converted, Outcome):
        return lambda env: refusal(converted)
    return None


PLAIN_REFUSED = (str, bytes, bytearray, list, tuple, dict, set, slice, complex, type)


def _plain_object(x):
    return (
        x is None
        or x is Ellipsis
        or type(x) in (object, NamedLikeAnArray)
        or isinstance(x, PLAIN_REFUSED)
    )


def value_of(c, x):
    """The element an argument becomes in class c (T's value conversion), or an Outcome."""
    if c.kind == "char":
        if x is None:
            return CHAR_ERROR
        if isinstance(x, str):
            return x if len(x) == 1 and ord(x) < 256 else CHAR_ERROR
        if isinstance(x, (bytes, bytearray)):
            return chr(x[0]) if len(x) == 1 else CHAR_ERROR
        return REFUSED
    if isinstance(x, libVemo.BaseTensor) or isinstance(x, (str, bytes, np.str_, np.bytes_)):
        return REFUSED
    if c.kind == "float":
        if isinstance(x, (bool, int, float, np.integer, np.floating, np.bool_)):
            try:
                v = float(x)
            except OverflowError:
                return REFUSED
            if c.dtype is np.float32:
                with np.errstate(over="ignore"):
                    v = float(np.float32(v))
            return v
        return REFUSED if _plain_object(x) or isinstance(x, np.complexfloating) else UNKNOWN
    return integer_of(x, c.low, c.high)


def integer_of(x, low, high):
    """An integer argument in [low, high] (the integer conversion, conversions allowed)."""
    if isinstance(x, float):
        return REFUSED
    if isinstance(x, (bool, int, np.integer, np.bool_)):
        v = int(x)
    elif isinstance(x, np.floating):
        if not math.isfinite(x):
            return REFUSED
        v = int(x)  # truncated toward zero
    elif _plain_object(x) or isinstance(x, (np.complexfloating, libVemo.BaseTensor, np.str_)):
        return REFUSED
    else:
        return UNKNOWN
    return v if low <= v <= high else REFUSED


def index_of(x):
    return integer_of(x, 0, 2**64 - 1)


def extents_of(x):
    """The extents list a `dims` argument becomes, or an Outcome."""
    if isinstance(x, (str, bytes)):
        return REFUSED
    if isinstance(x, (list, tuple, range, bytearray)):
        dims = []
        for item in x:
            v = index_of(item)
            if isinstance(v, Outcome):
                return v
            dims.append(v)
        return dims
    if _plain_object(x) or isinstance(x, (int, float, np.generic)):
        return REFUSED
    return UNKNOWN


def truth_of(x):
    """valAbs: the bool conversion, conversions allowed."""
    if x is None:
        return False
    if isinstance(x, (bool, int, float, complex, np.number, np.bool_)):
        return bool(x)
    if isinstance(x, np.ndarray):
        return UNKNOWN
    return REFUSED if _plain_object(x) or isinstance(x, libVemo.BaseTensor) else UNKNOWN


def product(dims):
    return math.prod(dims) if dims else 0


def allocation(c, dims):
    """'ok', 'huge' (beyond memory) or 'refused' (beyond size_t or the largest vector)."""
    n = product(dims)
    if any(d >= 2**64 for d in dims) or n >= 2**64 or n * c.itemsize >= 2**63:
        return "refused"
    return "huge" if n * c.itemsize >= ADDRESS_SPACE // 4 else "ok"


def allocation_expect(c, dims, check):
    state = allocation(c, dims)
    if state == "refused":
        return Expect(error=(ValueError, MemoryError))
    if state == "huge":
        return Expect(error=(MemoryError,))
    return Expect(check=check)


# Reading tensors back.


def elements(t):
    return [t[i] for i in range(len(t))]


def same_elements(a, b):
    return len(a) == len(b) and all(x == y or (x != x and y != y) for x, y in zip(a, b))


def snapshot(obj):
    try:
        return (obj.dims(), obj.isValid(), [repr(x) for x in elements(obj)])
    except TypeError:
        return "unconstructed"


def check_consistent(obj):
    if snapshot(obj) == "unconstructed":
        return
    dims = obj.dims()
    n = product(dims)
    assert obj.size() == n == len(obj), f"size {obj.size()} for extents {dims}"
    assert len(list(obj)) == n, "iteration length"


# Cases.


@dataclasses.dataclass
class Case:
    label: str
    setup: Callable  # () -> env, a dict holding the tensor under test as "t"
    call: Callable  # env -> result
    expect: Optional[Callable] = None  # env -> Expect or None, found before the call
    huge: bool = False
    pending: Optional[str] = None  # a known fault elsewhere: the batch may fail until it is mended


ALLOWED = (
    TypeError,
    ValueError,
    IndexError,
    RuntimeError,
    BufferError,
    MemoryError,
    OverflowError,
    StopIteration,
    HostileError,
)


def run_case(case):
    """None when the case passes, else what went wrong."""
    env = case.setup()
    watched = [o for o in env.values() if isinstance(o, libVemo.BaseTensor)]
    before = [snapshot(o) for o in watched]
    expect = case.expect(env) if case.expect else None
    try:
        result = case.call(env)
    except ALLOWED as error:
        if expect is not None and not isinstance(error, expect.error or ()):
            return f"raised {type(error).__name__}({error}); expected {expect.describe()}"
        if [snapshot(o) for o in watched] != before:
            return f"{type(error).__name__}({error}) but a tensor changed"
        return None
    except BaseException as error:  # noqa: B902 - SystemError and the like are faults
        return f"unexpected {type(error).__name__}({error})"
    if expect is not None and expect.error:
        return f"returned {result!r}; expected {expect.describe()}"
    try:
        for o in watched:
            check_consistent(o)
        if expect is not None and expect.check is not None:
            expect.check(env, result)
    except AssertionError as error:
        return f"wrong result: {error}"
    return None


def fresh(c, dims=(6,)):
    return lambda: {"t": c.make(dims)}


# Receivers: every method reached through its class with a wrong instance.

BASE_ARGUMENTS = {
    "resize": ([2],),
    "reshape": ([0],),
    "op_assign": ("tensor",),
    "isValid": (0,),
    "setValid": (0,),
    "__reduce__": (),
}
TYPED_ARGUMENTS = {
    "__init__": ([2],),
    "__getitem__": (0,),
    "__setitem__": (0, "value"),
    "__contains__": ("value",),
    "sum": (True,),
    "mean": (False,),
    "fill": ("value",),
}


def receiver_cases(c):
    cls = libVemo.BaseTensor if c is None else c.cls
    names = [k for k in vars(cls) if callable(getattr(cls, k)) and k not in ("__doc__",)]
    known = c or BY_NAME["float"]
    receivers = [
        ("None", lambda: None),
        ("0", lambda: 0),
        ("2.5", lambda: 2.5),
        ("'t'", lambda: "t"),
        ("[1.0]", lambda: [1.0]),
        ("object()", lambda: object()),
        ("the class", lambda: cls),
        ("an iterator", lambda: iter(known.make((1,)))),
        ("an unconstructed other tensor", lambda: _unconstructed(other_class(known).cls)),
    ]
    if c is not None:
        receivers.append(("an unconstructed tensor", lambda: _unconstructed(c.cls)))
        receivers.append(("a tensor of another class", lambda: other_class(c).make((1,))))
    cases = []
    for name in names:
        arguments = (BASE_ARGUMENTS if c is None else TYPED_ARGUMENTS).get(name, ())
        for label, receiver in receivers:
            if (name == "__len__" and label == "a tensor of another class") or (
                name == "__init__" and label == "an unconstructed tensor"
            ):
                continue  # both are valid instances there

            def setup(receiver=receiver):
                return {"receiver": receiver(), "t": known.make((2,))}

            def call(env, name=name, arguments=arguments):
                given = {"tensor": env["t"], "value": known.valid_value()}
                args = [given.get(a, a) if isinstance(a, str) else a for a in arguments]
                return getattr(cls, name)(env["receiver"], *args)

            cases.append(
                Case(f"{name} on {label}", setup, call, lambda env: Expect(error=(TypeError,)))
            )
        cases.append(
            Case(
                f"{name} without an instance",
                lambda: {},
                lambda env, name=name: getattr(cls, name)(),
                lambda env: Expect(error=(TypeError,)),
            )
        )
    return cases


# Arguments: every argument position of every method, with every hostile object.


def _check_elements(expected):
    def check(env, result):
        got = elements(env["t"])
        assert same_elements(got, expected), f"elements {got}, expected {expected}"

    return check


def _value_expect(c, x, apply):
    """A call storing x: refused as the conversion says, or `apply` of the value."""
    v = value_of(c, x)
    if early := _unsettled(v):
        return early
    return lambda env: Expect(check=apply(env, v))


def _stored_at(indices):
    def apply(env, v):
        expected = elements(env["t"])
        for i in indices:
            expected[i] = v
        return _check_elements(expected)

    return apply


def zero_of(c):
    return {"float": 0.0, "int": 0, "char": "\0"}[c.kind]


def _resize_expect(c, x):
    dims = extents_of(x)
    if early := _unsettled(dims):
        return early

    def expect(env):
        old = elements(env["t"])

        def check(env, result):
            n = product(dims)
            assert env["t"].dims() == dims, f"extents {env['t'].dims()}"
            _check_elements(old[:n] + [zero_of(c)] * max(0, n - len(old)))(env, result)

        return allocation_expect(c, dims, check)

    return expect


def _assert(condition, message):
    assert condition, message


def _reshape_expect(c, x):
    dims = extents_of(x)
    if early := _unsettled(dims):
        return early

    def expect(env):
        if product(dims) != len(env["t"]):
            return Expect(error=(RuntimeError,))
        return Expect(check=lambda env, result: _assert(env["t"].dims() == dims, "extents"))

    return expect


NO_VALUE = Outcome("NO_VALUE")


def _constructor_expect(c, dims, value=NO_VALUE):
    """c(dims, value): extents and a fill value (by default the zero of T)."""
    if early := _unsettled(dims):
        return early
    v = zero_of(c) if value is NO_VALUE else value_of(c, value)
    if early := _unsettled(v):
        return early

    def check(env, result):
        made = env["made"]
        assert made.dims() == dims, f"extents {made.dims()}"
        assert same_elements(elements(made), [v] * product(dims)), "elements"

    return lambda env: allocation_expect(c, dims, check)


def _op_assign_expect(c, x):
    if isinstance(x, libVemo.BaseTensor) and snapshot(x) != "unconstructed":
        return lambda env: op_assign_outcome(c, env["t"], x)
    return lambda env: Expect(error=(TypeError,))


def op_assign_outcome(c, target, source):
    s = class_of(source)
    if s.name in UNCONVERTIBLE_SOURCES and s is not c:
        return Expect(error=(RuntimeError,))
    old, new = elements(target), [convert_element(c, s, v) for v in elements(source)]
    n = min(len(old), len(new))
    expected = new[:n] + old[n:]
    dims = target.dims()

    def check(env, result):
        assert result is target, "op_assign returns self"
        assert target.dims() == dims, "extents changed"
        assert same_elements(elements(target), expected), f"{elements(target)} != {expected}"

    return Expect(check=check)


def convert_element(target, source, v):
    """An element of class `source` converted to class `target` as op_assign does (C++ casts)."""
    if source.kind == "char":
        v = ord(v) - 256 if ord(v) >= 128 else ord(v)
    if target.kind == "float":
        return float(np.array(v, dtype=np.float64).astype(target.dtype))
    whole = int(v)  # truncated toward zero; the sources hold values every target can represent
    if target.kind == "char":
        return chr(whole % 256)
    bits = 8 * target.itemsize
    whole %= 2**bits
    return whole - 2**bits if target.low < 0 and whole > target.high else whole


def _index_expect(x):
    i = index_of(x)
    if early := _unsettled(i):
        return early

    def expect(env):
        old = elements(env["t"])
        if i >= len(old):
            return Expect(error=(IndexError,))
        return Expect(check=lambda env, result: _assert(same_elements([result], [old[i]]), "read"))

    return expect


def _contains_expect(c, x):
    v = value_of(c, x)
    if early := _unsettled(v):
        return early
    return lambda env: Expect(
        check=lambda env, result: _assert(result is (v in elements(env["t"])), f"{result}")
    )


def _reduction_expect(x, mean):
    flag = truth_of(x)
    if early := _unsettled(flag):
        return early

    def expect(env):
        t = env["t"]
        numbers = elements(t)
        if isinstance(t, libVemo.Tensor_char):
            numbers = [ord(v) for v in numbers]
        total = sum(abs(v) if flag else v for v in numbers)
        want = total / len(numbers) if mean else total
        return Expect(check=lambda env, result: _assert(math.isclose(result, want), f"{result}"))

    return expect


def _valid_expect(x, setting):
    dev = integer_of(x, -(2**31), 2**31 - 1)
    if early := _unsettled(dev):
        return early
    want = None if setting else False
    return lambda env: Expect(
        check=lambda env, result: _assert(result is want and env["t"].isValid() is setting, "flag")
    )


def _slice_value_expect(c, x):
    if isinstance(x, c.cls) and snapshot(x) != "unconstructed":
        return lambda env: Expect(error=(RuntimeError,)) if len(x) != 2 else None
    if isinstance(x, libVemo.BaseTensor):
        return lambda env: Expect(error=(TypeError,))
    return _value_expect(c, x, _stored_at([1, 2]))


def _fill_expect(c, x):
    return _value_expect(c, x, lambda env, v: _check_elements([v] * len(env["t"])))



def _index_set_expect(c, x):
    i = index_of(x)
    if early := _unsettled(i):
        return early

    def expect(env):
        if i >= len(env["t"]):
            return Expect(error=(IndexError,))
        return Expect(check=_stored_at([i])(env, c.valid_value()))

    return expect


def _list_constructor_expect(c, argument):
    """cls(list): a list that converts to extents is always taken as extents."""
    dims = extents_of(argument)
    return _constructor_expect(c, dims) if isinstance(dims, list) else (lambda env: None)


def _unchecked(c, x):
    return lambda env: None


def _refused(c, x):
    return lambda env: Expect(error=(TypeError,))


def _not_slice(expect):
    # Slices belong to the slice overloads, which have cases of their own.
    return lambda c, x: _unchecked(c, x) if isinstance(x, slice) else expect(c, x)


def _made(env, made):
    env["made"] = made


@dataclasses.dataclass
class Slot:
    """One argument position: `call(env, x)` with the hostile object x in it."""

    label: str  # X stands for the hostile object
    call: Callable
    expect: Callable  # (class, x) -> (env -> Expect or None)
    allocates: Optional[Callable] = None  # x -> the extents of the store the call allocates
    takes_dims: bool = False  # x itself is converted as a list of extents
    to_array: bool = False  # the argument may reach NumPy's conversion of any object to an array


ARGUMENT_SLOTS = [
    Slot("t.resize(X)", lambda env, x: env["t"].resize(x), _resize_expect, lambda x: x, True),
    Slot(
        "t.resize([X])",
        lambda env, x: env["t"].resize([x]),
        lambda c, x: _resize_expect(c, [x]),
        lambda x: [x],
    ),
    Slot(
        "t.resize([2, X])",
        lambda env, x: env["t"].resize([2, x]),
        lambda c, x: _resize_expect(c, [2, x]),
        lambda x: [2, x],
    ),
    Slot("t.reshape(X)", lambda env, x: env["t"].reshape(x), _reshape_expect, takes_dims=True),
    Slot(
        "t.reshape([X, 3])",
        lambda env, x: env["t"].reshape([x, 3]),
        lambda c, x: _reshape_expect(c, [x, 3]),
    ),
    Slot("t.op_assign(X)", lambda env, x: env["t"].op_assign(x), _op_assign_expect),
    Slot("t.isValid(X)", lambda env, x: env["t"].isValid(x), lambda c, x: _valid_expect(x, False)),
    Slot(
        "t.setValid(dev=X)",
        lambda env, x: env["t"].setValid(dev=x),
        lambda c, x: _valid_expect(x, True),
    ),
    Slot("t.sum(X)", lambda env, x: env["t"].sum(x), lambda c, x: _reduction_expect(x, False)),
    Slot(
        "t.mean(valAbs=X)",
        lambda env, x: env["t"].mean(valAbs=x),
        lambda c, x: _reduction_expect(x, True),
    ),
    Slot("t.fill(X)", lambda env, x: env["t"].fill(x), _fill_expect),
    Slot("t[X]", lambda env, x: env["t"][x], _not_slice(lambda c, x: _index_expect(x))),
    Slot(
        "t[X] = v",
        lambda env, x: env["t"].__setitem__(x, class_of(env["t"]).valid_value()),
        _not_slice(_index_set_expect),
    ),
    Slot(
        "t[0] = X",
        lambda env, x: env["t"].__setitem__(0, x),
        lambda c, x: _value_expect(c, x, _stored_at([0])),
    ),
    Slot("t[1:3] = X", lambda env, x: env["t"].__setitem__(slice(1, 3), x), _slice_value_expect),
    Slot("X in t", lambda env, x: x in env["t"], _contains_expect),
    Slot(
        "cls(X)",
        lambda env, x: _made(env, type(env["t"])(x)),
        _list_constructor_expect,
        lambda x: x,
        True,
        True,
    ),
    Slot(
        "cls(dims=X)",
        lambda env, x: _made(env, type(env["t"])(dims=x)),
        lambda c, x: _constructor_expect(c, extents_of(x)),
        lambda x: x,
        True,
    ),
    Slot(
        "cls([X, 2])",
        lambda env, x: _made(env, type(env["t"])([x, 2])),
        lambda c, x: _list_constructor_expect(c, [x, 2]),
        lambda x: [x, 2],
        to_array=True,
    ),
    Slot(
        "cls([2], X)",
        lambda env, x: _made(env, type(env["t"])([2], x)),
        lambda c, x: _constructor_expect(c, [2], x),
    ),
    Slot("t.size(X)", lambda env, x: env["t"].size(x), _refused),
    Slot("t.clear(X)", lambda env, x: env["t"].clear(x), _refused),
    Slot("t.dims(X)", lambda env, x: env["t"].dims(x), _refused),
    # Pickling is refused; a protocol that is no C int fails in Python's own argument parsing.
    Slot(
        "t.__reduce_ex__(X)",
        lambda env, x: env["t"].__reduce_ex__(x),
        lambda c, x: lambda env: Expect(error=(TypeError, OverflowError, HostileError)),
    ),
]

KEYWORD_MISUSE = [
    ("t.resize(dim=[2])", lambda t, v: t.resize(dim=[2])),
    ("t.fill(val=v)", lambda t, v: t.fill(val=v)),
    ("t.sum(valabs=True)", lambda t, v: t.sum(valabs=True)),
    ("t.isValid(device=0)", lambda t, v: t.isValid(device=0)),
    ("cls(dim=[2])", lambda t, v: type(t)(dim=[2])),
    ("cls([2], value=v, extra=3)", lambda t, v: type(t)([2], value=v, extra=3)),
    ("cls([2], v, v)", lambda t, v: type(t)([2], v, v)),
    ("t.op_assign()", lambda t, v: t.op_assign()),
    ("t.__getitem__()", lambda t, v: t.__getitem__()),
    ("t.__setitem__(0)", lambda t, v: t.__setitem__(0)),
]


def _huge_allocation(c, hostile, slot):
    if hostile.huge_as_dims and (slot.takes_dims or slot.to_array):
        return True  # the list conversion, or NumPy's, reserves room for the claimed length
    if slot.allocates is None:
        return False
    dims = extents_of(slot.allocates(hostile.make(c, c.make((1,)))))
    return isinstance(dims, list) and allocation(c, dims) == "huge"


def argument_cases(c):
    cases = []
    for slot in ARGUMENT_SLOTS:
        for hostile in HOSTILE:

            def setup(hostile=hostile):
                t = c.make()
                return {"t": t, "x": hostile.make(c, t)}

            cases.append(
                Case(
                    slot.label.replace("X", hostile.label),
                    setup,
                    lambda env, slot=slot: slot.call(env, env["x"]),
                    lambda env, slot=slot: slot.expect(c, env["x"])(env),
                    huge=_huge_allocation(c, hostile, slot),
                )
            )
    for label, call in KEYWORD_MISUSE:
        cases.append(
            Case(
                label,
                fresh(c),
                lambda env, call=call: call(env["t"], c.valid_value()),
                lambda env: Expect(error=(TypeError,)),
            )
        )
    return cases


# Slices with extreme bounds and steps, against Python's own list slicing.

BOUNDS = [None, 0, 2, -1, 7, -7, 2**63 - 1, -(2**63) - 1, 2**100]
STEPS = [None, 1, -1, 2, -3, 2**63 - 1, -(2**63), -(2**100), 0]
ODD_SLICES = [
    slice("a", None),
    slice(1.5, None),
    slice(None, None, 1.5),
    slice(None, [1]),
    slice(BrokenNumber(), None),
    slice(np.int64(1), np.int64(-1)),
    slice(True, None, np.int64(2)),
    slice(np.float32(1), None),
]


def _python_slice(values, s):
    """values[s] as a list, or the exception Python's own slicing raises."""
    try:
        return values[s]
    except Exception as error:  # noqa: B902 - the type is the expectation
        return error


def _slice_expect(c, s, operation):
    def expect(env):
        old = elements(env["t"])
        picked = _python_slice(old, s)
        if isinstance(picked, Exception):
            return Expect(error=(type(picked),))
        if operation == "read":
            return Expect(
                check=lambda env, result: _assert(
                    result.dims() == [len(picked)] and same_elements(elements(result), picked),
                    f"read {elements(result)}, expected {picked}",
                )
            )
        if operation == "short tensor":
            return Expect(error=(RuntimeError,))
        new = old[:]
        if operation == "value":
            new[s] = [c.valid_value()] * len(picked)
        else:
            new[s] = elements(env["u"])
        return Expect(check=_check_elements(new))

    return expect


def _slice_setup(c, s, operation, dims):
    def setup():
        t = c.make(dims)
        env = {"t": t}
        if operation in ("tensor", "short tensor"):
            picked = _python_slice(list(range(len(t))), s)
            n = len(picked) if isinstance(picked, list) else 1
            env["u"] = c.make((n + (operation == "short tensor"),), 30)
        return env

    return setup


SLICE_OPERATIONS = {
    "read": lambda env, s: env["t"][s],
    "value": lambda env, s: env["t"].__setitem__(s, class_of(env["t"]).valid_value()),
    "tensor": lambda env, s: env["t"].__setitem__(s, env["u"]),
    "short tensor": lambda env, s: env["t"].__setitem__(s, env["u"]),
}


def slice_cases(c):
    slices = [(slice(a, b, k), (6,)) for a in BOUNDS for b in BOUNDS for k in STEPS]
    slices += [(s, (6,)) for s in ODD_SLICES]
    small = [None, 0, -1, 2**63]
    for dims in [(), (2, 3)]:
        slices += [(slice(a, b, k), dims) for a in small for b in small for k in [None, -1, 0]]
    cases = []
    for s, dims in slices:
        for operation, call in SLICE_OPERATIONS.items():
            cases.append(
                Case(
                    f"{operation} t{list(dims)}[{s.start!r}:{s.stop!r}:{s.step!r}]",
                    _slice_setup(c, s, operation, dims),
                    lambda env, call=call, s=s: call(env, s),
                    _slice_expect(c, s, operation),
                )
            )
    return cases


# Exports and iterators held across calls that change, move or free the elements.


def _flat(view):
    rows = view.tolist()
    while rows and isinstance(rows[0], list):
        rows = [x for row in rows for x in row]
    return rows


def _as_read(c, values):
    # memoryview and NumPy read char elements as signed bytes
    if c.kind != "char":
        return values
    return [ord(v) - 256 if ord(v) >= 128 else ord(v) for v in values]


STORE_CHANGES = {
    "resize([4])": lambda t: t.resize([4]),
    "resize to its extents": lambda t: t.resize(t.dims()),
    "clear()": lambda t: t.clear(),
    "clear() then resize to its extents": lambda t: (t.clear(), t.resize([2, 3])),
}
VALUE_CHANGES = {
    "reshape([3, 2])": lambda t: t.reshape([3, 2]),
    "op_assign(another class)": lambda t: t.op_assign(other_class(class_of(t)).make((6,), 3)),
    "fill(v)": lambda t: t.fill(class_of(t).valid_value()),
    "t[0:2] = v": lambda t: t.__setitem__(slice(0, 2), class_of(t).valid_value()),
    "t[1] = v": lambda t: t.__setitem__(1, class_of(t).valid_value()),
    "__init__([9])": lambda t: t.__init__([9]),
}


def _export_case(c, holder, name, change, store_change):
    def setup():
        t = c.make((2, 3))
        env = {"t": t}
        if holder == "memoryview":
            env["held"] = memoryview(t)
        elif holder == "array":
            env["held"] = np.asarray(t)
        else:
            env["held"] = iter(t)
            env["first"] = next(env["held"])
        return env

    def call(env):
        try:
            change(env["t"])
        finally:
            # Whatever the change did, the held object is still safe to use; an export reads the
            # tensor's elements as they are now.
            held = env["held"]
            env["read"] = list(held) if holder == "iterator" else _flat(held)
            if holder != "iterator":
                want = _as_read(c, elements(env["t"]))
                assert same_elements(env["read"], want), f"held export reads {env['read']}"

    def expect(env):
        if holder != "iterator":
            # An export keeps the store in place: changes that may move it are refused.
            return Expect(error=(BufferError,)) if store_change else Expect()

        def check(env, result):
            # A store change ends the iteration; values written since iter(t) are yielded.
            want = [] if store_change else elements(env["t"])[1:]
            assert same_elements(env["read"], want), f"iterator yields {env['read']}"

        return Expect(check=check)

    pending = None
    if holder == "iterator" and name.endswith("resize to its extents"):
        pending = "iterator-same-count"
    return Case(f"{name} while holding {holder}", setup, call, expect, pending=pending)


def export_cases(c):
    cases = []
    for holder in ("memoryview", "array", "iterator"):
        for name, change in STORE_CHANGES.items():
            cases.append(_export_case(c, holder, name, change, True))
        for name, change in VALUE_CHANGES.items():
            cases.append(_export_case(c, holder, name, change, False))

    def released(env):
        view = memoryview(env["t"])
        view.release()
        env["t"].resize([4])

    cases.append(
        Case(
            "resize([4]) after the export is released",
            fresh(c, (2, 3)),
            released,
            lambda env: Expect(check=lambda env, result: _assert(env["t"].dims() == [4], "dims")),
        )
    )
    cases.append(
        Case(
            "an iterator of a tensor collected meanwhile",
            lambda: {"it": iter(c.make((3,)))},
            lambda env: list(env["it"]),
            lambda env: Expect(
                check=lambda env, result: _assert(same_elements(result, c.values(3)), "elements")
            ),
        )
    )
    return cases


# Objects made by cls.__new__(cls), never constructed, and broken subclasses.


def _subclass_without_init(c):
    class NoInit(c.cls):
        def __init__(self, *args):
            pass

    return NoInit


def _two_tensor_bases(c):
    return type("TwoBases", (c.cls, other_class(c).cls), {})


UNCONSTRUCTED_CALLS = {
    "len(u)": lambda u, t, v: len(u),
    "bool(u)": lambda u, t, v: bool(u),
    "u[0]": lambda u, t, v: u[0],
    "u[0:1]": lambda u, t, v: u[0:1],
    "u[0] = v": lambda u, t, v: u.__setitem__(0, v),
    "u[0:1] = v": lambda u, t, v: u.__setitem__(slice(0, 1), v),
    "iter(u)": lambda u, t, v: iter(u),
    "reversed(u)": lambda u, t, v: reversed(u),
    "str(u)": lambda u, t, v: str(u),
    "v in u": lambda u, t, v: v in u,
    "memoryview(u)": lambda u, t, v: memoryview(u),
    "np.asarray(u, dtype)": lambda u, t, v: np.asarray(u, dtype=class_of(t).dtype),
    "u.sum()": lambda u, t, v: u.sum(),
    "u.fill(v)": lambda u, t, v: u.fill(v),
    "u.resize([2])": lambda u, t, v: u.resize([2]),
    "u.dims()": lambda u, t, v: u.dims(),
    "u.op_assign(t)": lambda u, t, v: u.op_assign(t),
    "t.op_assign(u)": lambda u, t, v: t.op_assign(u),
    "t[0:1] = u": lambda u, t, v: t.__setitem__(slice(0, 1), u),
    "copy.copy(u)": lambda u, t, v: __import__("copy").copy(u),
}


def unconstructed_cases(c):
    makers = {
        "cls.__new__": lambda: _unconstructed(c.cls),
        "an unconstructed subclass": lambda: _unconstructed(_subclass_without_init(c)),
        "a class with two tensor bases": lambda: _unconstructed(_two_tensor_bases(c)),
    }
    cases = []
    for maker_name, maker in makers.items():
        for call_name, call in UNCONSTRUCTED_CALLS.items():
            cases.append(
                Case(
                    f"{call_name} on {maker_name}",
                    lambda maker=maker: {"u": maker(), "t": c.make((2,))},
                    lambda env, call=call: call(env["u"], env["t"], c.valid_value()),
                    # NumPy's own refusal of such an object is a ValueError
                    lambda env: Expect(error=(TypeError, BufferError, ValueError)),
                )
            )

    def failed_init(env):
        try:
            type(env["u"]).__init__(env["u"], [2**32, 2**32])  # the product overflows
        except ValueError:
            pass
        return env["u"].size()

    def late_init(env):
        type(env["u"]).__init__(env["u"], [2])
        type(env["u"]).__init__(env["u"], [5])  # a second __init__ changes nothing
        return env["u"].dims()

    cases += [
        Case(
            "a method after a failed __init__",
            lambda: {"u": _unconstructed(c.cls)},
            failed_init,
            lambda env: Expect(error=(TypeError,)),
        ),
        Case(
            "__init__ on an unconstructed object, twice",
            lambda: {"u": _unconstructed(c.cls)},
            late_init,
            lambda env: Expect(check=lambda env, result: _assert(result == [2], f"{result}")),
        ),
        Case(
            "a subclass without super().__init__, called",
            lambda: {},
            lambda env: _subclass_without_init(c)([2]),
            lambda env: Expect(error=(TypeError,)),
        ),
        Case(
            "a class with two tensor bases, called",
            lambda: {},
            lambda env: _two_tensor_bases(c)([2]),
            lambda env: Expect(error=(TypeError,)),
        ),
    ]
    return cases


# obj.__class__ = C: to every kind of class, by every way there is, from a subclass object, an
# object of two bound bases (both parts built) and an iterator. Accepted only between classes of
# the same bound types in the same order; either way the object reads back as before, through
# each of its typed parts, its export and its iteration.

CLASS_CHANGE_PATHS = {
    "t.__class__ = C": lambda t, cls: setattr(t, "__class__", cls),
    "object.__setattr__": lambda t, cls: object.__setattr__(t, "__class__", cls),
    "object's descriptor": lambda t, cls: object.__dict__["__class__"].__set__(t, cls),
}


def _typed_parts(cls):
    return [k for k in cls.__mro__ if k.__module__ == "libVemo" and k is not libVemo.BaseTensor]


def _read_back(t):
    """What `t` holds, read the ways its class offers (an iterator: what it still yields)."""
    if not isinstance(t, libVemo.BaseTensor):
        return list(t)
    read = [list(part.__iter__(t)) for part in _typed_parts(type(t))]
    with memoryview(t) as view:
        return read, _flat(view)


def _class_change_classes(c):
    other = other_class(c)
    third = next(k for k in (BY_NAME["double"], BY_NAME["char"]) if k not in (c, other))
    iterator = type(iter(c.make((1,))))
    sub = type("Sub", (c.cls,), {})
    # pybind11 lists the bound types of SubTwo through those of Sub only once it has listed Sub's
    # (else base by base, other's first): an object of Sub makes the order c's, then other's.
    sub.__new__(sub)
    return sub, {
        "its own class": c.cls,
        "another class": other.cls,
        "a sibling subclass": type("Sibling", (c.cls,), {}),
        "a subclass of the subclass": type("SubSub", (sub,), {}),
        "two bases": type("Two", (c.cls, other.cls), {}),
        "two bases, by the subclass": type("SubTwo", (sub, other.cls), {}),
        "two bases, the other order": type("OtherTwo", (other.cls, c.cls), {}),
        "two bases, another second": type("ThirdTwo", (c.cls, third.cls), {}),
        "BaseTensor": libVemo.BaseTensor,
        "a subclass of BaseTensor": type("BaseSub", (libVemo.BaseTensor,), {}),
        "its iterator class": iterator,
        "a subclass of its iterator class": type("IteratorSub", (iterator,), {}),
        "an iterator class with a tensor base": type("IteratorTensor", (iterator, c.cls), {}),
        "a plain class": type("Plain", (), {}),
        "int": int,
    }


def class_change_cases(c):
    sub, targets = _class_change_classes(c)
    two = targets["two bases"]

    def subclass_object():
        t = sub([6])
        for i, v in enumerate(c.values(6)):
            t[i] = v
        return t

    def two_base_object():
        t = two.__new__(two)
        c.cls.__init__(t, [6], c.valid_value())
        other_class(c).cls.__init__(t, [2], other_class(c).valid_value())
        return t

    # How each object is made, and the targets of its bound types in its order (its own class too).
    objects = {
        "a subclass object": (
            subclass_object,
            {"a sibling subclass", "a subclass of the subclass"},
        ),
        "an object of two bases": (two_base_object, {"two bases", "two bases, by the subclass"}),
        "an iterator": (lambda: iter(c.make((3,))), {"its iterator class"}),
    }
    cases = []
    for object_name, (make_object, accepted) in objects.items():
        for target_name, target in targets.items():
            for path_name, path in CLASS_CHANGE_PATHS.items():

                def call(env, path=path, target=target):
                    before = _read_back(env["o"]) if "t" in env else env["yields"]
                    try:
                        path(env["o"], target)
                    finally:
                        after = _read_back(env["o"])
                        assert after == before, f"{after} after, {before} before"

                def setup(make_object=make_object):
                    o = make_object()
                    if isinstance(o, libVemo.BaseTensor):
                        return {"o": o, "t": o}  # watched: a refusal must leave it as it was
                    return {"o": o, "yields": c.values(3)}

                def expect(env, accepted=target_name in accepted, target=target):
                    if not accepted:
                        return Expect(error=(TypeError,))
                    return Expect(check=lambda env, result: _assert(
                        type(env["o"]) is target, f"of {type(env['o']).__name__}"))

                cases.append(
                    Case(f"{object_name} to {target_name} by {path_name}", setup, call, expect)
                )
    return cases + method_order_cases(c)


# Methods found through a method resolution order that a metaclass's mro() rewrote (CPython asks
# it again whenever the order of a base is recomputed): Tensor_double's methods on an object
# whose storage holds c's tensor raise TypeError, and the object reads back through its own parts
# as it was. An order may also leave out pybind11's instance base.


def _order_reader(c):
    return BY_NAME["double"] if c.name != "double" else BY_NAME["float"]


def _order_third(c):
    return next(BY_NAME[n] for n in ("char", "unsigned_char") if n != c.name)


def _recompute_below(cls):
    cls.__bases__ = cls.__bases__  # CPython recomputes the order of every class below


def _building(*parts):
    """A namespace whose __init__ builds each typed part: 6 known elements, then 2."""

    def __init__(self):
        for k, part in enumerate(parts):
            part.cls.__init__(self, [6 - 4 * k])
            for i, v in enumerate(part.values(6 - 4 * k)):
                part.cls.__setitem__(self, i, v)

    return {"__init__": __init__}


@dataclasses.dataclass
class OrderRoute:
    make: Callable  # () -> the object, made under an ordinary order
    rewrite: Callable  # object -> None: the order names the reader from then on
    parts: list  # the Classes the object holds
    undo: Callable = lambda: None  # a rewrite of a bound class, seen by the cases after
    refusal: Optional[str] = None  # the TypeError of the rewrite, a refused change of class
    foreign_buffer: bool = False  # the class took the reader's buffer getter when it was made


def _swapped_metaclass(c, y):
    def rewrite(o):
        c.cls.__class__ = inserting(c.cls.__name__, y.cls)
        _recompute_below(c.cls)

    def undo():
        c.cls.__class__ = type(libVemo.BaseTensor)
        try:
            _recompute_below(c.cls)
        except TypeError:  # refused as the rewrite was: the order never changed
            pass

    return OrderRoute(c.make, rewrite, [c], undo)


def _rewritten_through_plain_base(c, y):
    mix, later = type("Mix", (), {}), []
    a = inserting("A", y.cls, lambda: bool(later))("A", (mix, c.cls), _building(c))

    def rewrite(o):
        later.append(True)
        mix.__bases__ = (object,)

    return OrderRoute(a, rewrite, [c])


def _metaclass_swapped_in_later(c, y):
    mix = type("Mix", (), {})
    a = type(c.cls)("A", (mix, c.cls), _building(c))

    def rewrite(o):
        a.__class__ = inserting("A", y.cls)
        mix.__bases__ = (object,)

    return OrderRoute(a, rewrite, [c])


def _reader_first_from_creation(c, y):
    a = inserting("A", y.cls)("A", (c.cls,), _building(c))
    return OrderRoute(a, lambda o: None, [c], foreign_buffer=True)


def _bases_given_the_reader(c, y):
    a = type(c.cls)("A", (c.cls,), _building(c))
    refusal = "__bases__ assignment: the bound C++ types of 'A' would change"
    return OrderRoute(a, lambda o: setattr(a, "__bases__", (c.cls, y.cls)), [c], refusal=refusal)


def _class_change_without_instance_base(c, y):
    z = _order_third(c)
    meta = without_pybind11_object()
    m, n = meta("M", (c.cls, z.cls), _building(c, z)), meta("N", (c.cls, y.cls), _building(c, y))
    refusal = "__class__ assignment: 'N' holds other C++ types than 'M'"
    return OrderRoute(m, lambda o: setattr(o, "__class__", n), [c, z], refusal=refusal)


METHOD_ORDER_ROUTES = {
    "a bound class's metaclass swapped": _swapped_metaclass,
    "a subclass's order rewritten through a plain base": _rewritten_through_plain_base,
    "a metaclass swapped in later": _metaclass_swapped_in_later,
    "the reader first from the class's creation": _reader_first_from_creation,
    "__bases__ given the reader": _bases_given_the_reader,
    "a refused change of class, no pybind11_object": _class_change_without_instance_base,
}

# Calls through the reader's class: (object, reader) -> result
READER_CALLS = {
    "Y.__getitem__(o, 0)": lambda o, y: y.cls.__getitem__(o, 0),
    "Y.__setitem__(o, 3, v)": lambda o, y: y.cls.__setitem__(o, 3, y.valid_value()),
    "Y.sum(o)": lambda o, y: y.cls.sum(o),
    "Y.fill(o, v)": lambda o, y: y.cls.fill(o, y.valid_value()),
    "Y.__init__(o, [2])": lambda o, y: y.cls.__init__(o, [2]),
    "Y.__iter__(o)": lambda o, y: list(y.cls.__iter__(o)),
    "Y.__str__(o)": lambda o, y: y.cls.__str__(o),
    "memoryview(o)": lambda o, y: memoryview(o),  # the reader's only where its getter was taken
}


def _parts_read(o, parts):
    return [list(p.cls.__iter__(o)) for p in parts], libVemo.BaseTensor.dims(o)


def _kept_by_init(c):
    kept = []
    u = without_pybind11_object()("U", (c.cls,), {"__init__": lambda self, *a: kept.append(self)})
    try:
        u()
    except TypeError:  # pybind11: the base's __init__ was never called
        pass
    return kept[0]


def _new_before_losing_the_base(c):
    lost, mix = [], type("Mix", (), {})
    u = without_pybind11_object(lambda: bool(lost))("U", (mix, c.cls), {})
    o = u.__new__(u)
    lost.append(True)
    mix.__bases__ = (object,)
    return o


UNCONSTRUCTED_WITHOUT_INSTANCE_BASE = {
    "kept by an __init__ that never calls the base's": _kept_by_init,
    "made by cls.__new__ before its order lost pybind11_object": _new_before_losing_the_base,
}
UNCONSTRUCTED_ORDER_CALLS = {
    "BaseTensor.size(n)": lambda n, v: libVemo.BaseTensor.size(n),
    "len(n)": lambda n, v: len(n),
    "n[0]": lambda n, v: n[0],
    "n[0] = v": lambda n, v: n.__setitem__(0, v),
    "n.fill(v)": lambda n, v: n.fill(v),
    "str(n)": lambda n, v: str(n),
}


def method_order_cases(c):
    y = _order_reader(c)
    cases = []
    for route_name, route in METHOD_ORDER_ROUTES.items():
        for call_name, reader_call in READER_CALLS.items():
            if call_name == "memoryview(o)" and not route(c, y).foreign_buffer:
                continue
            if route is _swapped_metaclass and c.name in ("double", "int", "char"):
                # This batch holds classes of bases (y, c) for these: with y in c's order, CPython
                # could not order them (test_method_order.py takes these in a process of their own).
                continue

            def setup(route=route):
                r = route(c, y)
                return {"route": r, "held": [r.make()]}  # held, not watched: read by its parts

            def call(env, reader_call=reader_call):
                r, o = env["route"], env["held"][0]
                before = _parts_read(o, r.parts)
                try:
                    r.rewrite(o)
                    refusal = None
                except TypeError as error:
                    refusal = str(error)
                try:
                    assert refusal == r.refusal, f"the rewrite: {refusal or 'done'}"
                    reader_call(o, y)
                finally:
                    after = _parts_read(o, r.parts)
                    r.undo()
                    assert after == before, f"{after} after, {before} before"

            cases.append(
                Case(
                    f"{call_name} on {c.name}, {route_name}",
                    setup,
                    call,
                    lambda env: Expect(error=(TypeError,)),
                )
            )
    for maker_name, maker in UNCONSTRUCTED_WITHOUT_INSTANCE_BASE.items():
        for call_name, unconstructed_call in UNCONSTRUCTED_ORDER_CALLS.items():
            cases.append(
                Case(
                    f"{call_name} on {c.name}, an object {maker_name}",
                    lambda maker=maker: {"held": [maker(c)]},
                    lambda env, f=unconstructed_call: f(env["held"][0], c.valid_value()),
                    lambda env: Expect(error=(TypeError,)),
                )
            )
    return cases


# The binding layer that Python reaches: objects whose class carries pybind11's module-local
# attribute (any capsule under it), the weakref callbacks the classes hold, and __bases__
# assignments that would list other bound types, with pybind11's cache entries dropped after.


def _module_local_key():
    iterator = type(iter(libVemo.Tensor_float([1])))
    return next(k for k in iterator.__dict__ if k.startswith("__pybind11_module_local"))


def _capsules():
    import unicodedata

    return {
        "this module's capsule": libVemo.Tensor_float.sum.__self__,
        "a standard library capsule": unicodedata._ucnhash_CAPI,
        "a NumPy capsule": np.zeros(3).__array_struct__,
    }


CAPSULE_ENTRIES = {
    "T.sum(X)": lambda env, x: type(env["t"]).sum(x),
    "BaseTensor.size(X)": lambda env, x: libVemo.BaseTensor.size(x),
    "t.op_assign(X)": lambda env, x: env["t"].op_assign(x),
    "t[0:2] = X": lambda env, x: env["t"].__setitem__(slice(0, 2), x),
    "next(X) through an iterator class": lambda env, x: type(iter(env["t"])).__next__(x),
}


def _call_callbacks(cls, argument):
    for ref in weakref.getweakrefs(cls):
        if ref.__callback__ is not None:
            ref.__callback__(argument)


def _foreign_count_kept(cls):
    foreign = [1.5]
    count = sys.getrefcount(foreign)
    _call_callbacks(cls, foreign)
    assert sys.getrefcount(foreign) == count, f"{cls.__name__}'s callback dropped a reference"


def _bases_changes(c):
    """name: () -> (the object, the class whose bases change, the new bases, the parts held)"""
    y, z = other_class(c), _order_third(c)
    if z is y:
        z = BY_NAME["double"] if c.name != "double" else BY_NAME["short"]

    def made(bases, parts, changed=None, new_bases=None):
        a = type(c.cls)("A", bases, _building(*parts))()
        return a, changed or type(a), new_bases, parts

    def above(bases, parts, new_bases):
        b = type(c.cls)("B", bases, {})
        a = type(c.cls)("A", (b,), _building(*parts))()
        return a, b, new_bases, parts

    p = type("P", (c.cls,), {})
    return {
        "adds": lambda: made((c.cls,), [c], new_bases=(c.cls, y.cls)),
        "drops": lambda: made((c.cls, y.cls), [c, y], new_bases=(c.cls,)),
        "swaps": lambda: made((c.cls, z.cls), [c, z], new_bases=(c.cls, y.cls)),
        "reorders": lambda: made((p, c.cls, y.cls), [c, y], new_bases=(p, y.cls, c.cls)),
        "adds above": lambda: above((c.cls,), [c], (c.cls, y.cls)),
        "swaps above": lambda: above((c.cls, z.cls), [c, z], (c.cls, y.cls)),
    }


def _bases_change_case(c, name, make):
    def call(env):
        a, changed, bases, parts = env["made"]
        before = _parts_read(a, parts)
        try:
            changed.__bases__ = bases
        except TypeError as error:
            refusal = error
        else:
            raise AssertionError("the change of bases was taken")
        for cls in type(a).__mro__:
            _call_callbacks(cls, None)
        gc_collect()
        assert _parts_read(a, parts) == before, f"{_parts_read(a, parts)} after, {before} before"
        raise refusal

    return Case(
        f"__bases__ {name} a bound type of {c.name}'s class, the cache entries dropped",
        lambda: {"made": make()},
        call,
        lambda env: Expect(error=(TypeError,)),
    )


def gc_collect():
    import gc

    gc.collect()


def binding_layer_cases(c):
    key = _module_local_key()
    cases = []
    for capsule_name in _capsules():
        for entry_name, entry in CAPSULE_ENTRIES.items():

            def call(env, capsule_name=capsule_name, entry=entry):
                holder = type("WithAttribute", (), {key: _capsules()[capsule_name]})
                return entry(env, holder())

            cases.append(
                Case(
                    f"{entry_name} on {c.name}, X's class holding {capsule_name}",
                    fresh(c),
                    call,
                    lambda env: Expect(error=(TypeError,)),
                )
            )
    sub = type("Sub", (c.cls,), {})
    for owner_name, owner in {
        "its class": lambda: c.cls,
        "a subclass with an object": lambda: type(sub([2])),
        "its iterator class": lambda: type(iter(c.make((1,)))),
        "a class an object moved to": lambda: _moved_to(sub),
    }.items():
        cases.append(
            Case(
                f"{owner_name}'s weakref callbacks on {c.name}, given a foreign object",
                lambda owner=owner: {"t": c.make(), "owner": owner()},
                lambda env: _foreign_count_kept(env["owner"]),
            )
        )
    for name, make in _bases_changes(c).items():
        cases.append(_bases_change_case(c, name, make))
    return cases


def _moved_to(sub):
    other = type("Other", (sub.__bases__[0],), {})
    s = sub([2])
    s.__class__ = other
    return other


# op_assign from every class into every class.

# (target extents, source extents)
OP_ASSIGN_SIZES = [
    ((3,), (3,)),
    ((3,), (2,)),
    ((3,), (5,)),
    ((0,), (3,)),
    ((3,), (0,)),
    ((2, 2), (4,)),
]


def _op_source(source, dims):
    t = source.make(dims)
    if source.kind == "int" and source.low < 0 and len(t):
        t[0] = -1  # converts modulo 2^bits into the unsigned classes
    return t


def op_assign_cases(c):
    cases = []
    for source in CLASSES:
        for target_dims, source_dims in OP_ASSIGN_SIZES:
            cases.append(
                Case(
                    f"Tensor_{c.name}{list(target_dims)}.op_assign("
                    f"Tensor_{source.name}{list(source_dims)})",
                    lambda source=source, td=target_dims, sd=source_dims: {
                        "t": c.make(td),
                        "source": _op_source(source, sd),
                    },
                    lambda env: env["t"].op_assign(env["source"]),
                    lambda env: op_assign_outcome(c, env["t"], env["source"]),
                )
            )
    cases.append(
        Case(
            "t.op_assign(t)",
            fresh(c),
            lambda env: env["t"].op_assign(env["t"]),
            lambda env: op_assign_outcome(c, env["t"], env["t"]),
        )
    )
    return cases


# Arrays handed to the constructor: 0-d, non-contiguous, Fortran-ordered, of every dtype.

NUMERIC_DTYPES = [
    np.bool_,
    np.int8,
    np.uint8,
    np.int16,
    np.uint16,
    np.int32,
    np.uint32,
    np.int64,
    np.uint64,
    np.float16,
    np.float32,
    np.float64,
    np.longdouble,
    np.complex64,
    np.complex128,
]


def _array_extents(a):
    """The extents a NumPy array becomes when the extents overload converts it, else None."""
    if a.ndim != 1 or a.dtype == np.float64:
        return None  # sub-arrays and float64 items are no extents
    dims = []
    for item in a:
        if not np.isfinite(item):
            return None
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            v = int(item)  # NumPy scalars convert, complex ones dropping the imaginary part
        if not 0 <= v < 2**64:
            return None
        dims.append(v)
    return dims


def array_outcome(c, a):
    """Which overload takes the array and what it builds (Part of the binding rules)."""
    if a.ndim == 0:
        return Expect(error=(TypeError,))  # the length of a 0-d array
    if len(a) == 0:
        return _constructor_expect(c, [])(None)  # no item to refuse: no extents at all
    if a.dtype.kind not in "biufc":
        return None
    own = a.dtype == np.dtype(c.dtype)
    if own and a.flags.c_contiguous:
        return _array_data_expect(c, a)  # the first pass takes the array itself
    dims = _array_extents(a)
    if dims is not None:
        return _constructor_expect(c, dims)(None)
    return _array_data_expect(c, a)


def _array_data_expect(c, a):
    with warnings.catch_warnings(), np.errstate(all="ignore"):
        warnings.simplefilter("ignore")
        want = np.ascontiguousarray(a.astype(c.dtype)).tobytes()

    def check(env, result):
        made = env["made"]
        assert made.dims() == list(a.shape), f"extents {made.dims()}"
        assert bytes(memoryview(made)) == want, "elements"

    return Expect(check=check)


def _arrays(c):
    own = c.dtype
    arrays = {
        "np.array(5)": lambda: np.array(5),
        "np.array(2.5)": lambda: np.array(2.5),
        "0-d of its dtype": lambda: np.array(3, dtype=own),
        "its dtype": lambda: np.arange(1, 5, dtype=own),
        "its dtype (2, 3)": lambda: np.arange(6, dtype=own).reshape(2, 3),
        "its dtype, Fortran order": lambda: np.arange(6, dtype=own).reshape(2, 3, order="F"),
        "its dtype, every other": lambda: np.arange(1, 9, dtype=own)[::2],
        "its dtype, reversed": lambda: np.arange(1, 5, dtype=own)[::-1],
        "its dtype, empty": lambda: np.zeros(0, dtype=own),
        "its dtype (0, 3)": lambda: np.zeros((0, 3), dtype=own),
        "its dtype (3, 0)": lambda: np.zeros((3, 0), dtype=own),
        "its dtype, read-only": lambda: _read_only(np.arange(3, dtype=own)),
        "its dtype (2, 1, 2)": lambda: np.arange(4, dtype=own).reshape(2, 1, 2),
        "object [3, 2]": lambda: np.array([3, 2], dtype=object),
        "str ['1', '2']": lambda: np.array(["1", "2"]),
        "bytes [b'x']": lambda: np.array([b"x"]),
        "datetime64": lambda: np.array(["2020-01-01"], dtype="datetime64[D]"),
        "structured": lambda: np.zeros(2, dtype=[("a", np.int32), ("b", np.float32)]),
        "uint64 [2**32, 2**32]": lambda: np.array([2**32, 2**32], dtype=np.uint64),
    }
    for dtype in NUMERIC_DTYPES:
        name = np.dtype(dtype).name
        arrays[f"{name} [3, 2]"] = lambda dtype=dtype: np.array([3, 2], dtype=dtype)
        arrays[f"{name} [1.5, -2]"] = lambda dtype=dtype: _cast(np.array([1.5, -2.0]), dtype)
        arrays[f"{name} (2, 2)"] = lambda dtype=dtype: np.arange(4).reshape(2, 2).astype(dtype)
        arrays[f"{name} [0, 3] every other"] = lambda dtype=dtype: np.array(
            [0, 9, 3, 9], dtype=dtype
        )[::2]
    return arrays


def _read_only(a):
    a.flags.writeable = False
    return a


def _cast(a, dtype):
    with warnings.catch_warnings(), np.errstate(all="ignore"):
        warnings.simplefilter("ignore")
        return a.astype(dtype)


def _array_is_extents(c, a):
    if a.ndim == 0 or a.dtype.kind not in "biufc" or len(a) == 0:
        return None
    if a.dtype == np.dtype(c.dtype) and a.flags.c_contiguous:
        return None
    return _array_extents(a)


def array_cases(c):
    arrays = _arrays(c)
    # Outside the uint64 classes this one is taken as extents: 2^40 elements.
    arrays["uint64 [2**40]"] = lambda: np.array([2**40], dtype=np.uint64)
    cases = []
    for label, make in arrays.items():
        dims = _array_is_extents(c, make())
        cases.append(
            Case(
                f"cls({label})",
                lambda make=make: {"a": make()},
                lambda env: _made(env, c.cls(env["a"])),
                lambda env: array_outcome(c, env["a"]),
                huge=dims is not None and allocation(c, dims) == "huge",
            )
        )
    return cases


# Tensors whose extents are extreme though they hold no element.

EXTREME_EXTENTS = [
    [0, 2**62],
    [0, 2**63],
    [2**63, 0],
    [0, 2**64 - 1],
    [0, 0, 0, 2**64 - 1],
    [1, 1, 1, 0, 2**40],
    [1] * 3000 + [0],
    [0] * 64,
    [3, 0, 2**61],
]

EXTREME_CALLS = {
    "str(t)": lambda t: str(t),
    "memoryview(t).tolist()": lambda t: memoryview(t).tolist(),
    "np.asarray(t).shape": lambda t: np.asarray(t).shape,
    "list(t)": lambda t: list(t),
    "t[0:3]": lambda t: t[0:3].dims(),
    "reversed(t)": lambda t: reversed(t).dims(),
    "t.sum()": lambda t: t.sum(),
    "t.fill(v)": lambda t: t.fill(class_of(t).valid_value()),
    "t.reshape([0])": lambda t: t.reshape([0]),
    "t.resize([2])": lambda t: t.resize([2]),
    "t.op_assign(a tensor)": lambda t: t.op_assign(class_of(t).make((3,))),
    "a tensor.op_assign(t)": lambda t: class_of(t).make((3,)).op_assign(t),
}


EXPORTING_CALLS = ("memoryview(t).tolist()", "np.asarray(t).shape")


LONGEST_TEXT = 2**62 - 1  # std::string's max_size(): a longer text is refused at once


def _headers_length(count):
    """The length of "[0]" to "[count - 1]"."""
    length, low, digits = 2 * count, 0, 1
    while low < count:
        high = min(count, 10**digits)
        length += (high - low) * digits
        low, digits = high, digits + 1
    return length


def _text_length(dims):
    """The length of the text form of a tensor without elements (2 bytes for each element)."""
    n = len(dims)
    length = (dims[1] if n >= 2 else 1) * (2 * (dims[0] if n else 0) + 1)
    for k in range(2, n):
        length = dims[k] * (length + (2 if k == 2 else 0)) + _headers_length(dims[k])
    return length


def _too_wide(c, dims):
    """Whether an extent or a stride of the export of these extents exceeds Py_ssize_t."""
    stride = c.itemsize
    for d in dims:
        if d >= 2**63 or stride >= 2**63:
            return True
        stride *= d
    return False


def _near_limit(c, dims):
    """Whether a product of extents, taken from either end, exceeds Py_ssize_t."""
    for order in (dims, dims[::-1]):
        p = c.itemsize
        for d in order:
            p *= d
            if d >= 2**63 or p >= 2**63:
                return True
    return False


def _extreme_expect(c, dims, name):
    def expect(env):
        if name == "str(t)":
            length = _text_length(dims)
            if length >= ADDRESS_SPACE // 4:
                return Expect(error=(MemoryError,))
            return Expect(check=lambda env, result: _assert(len(result) == length, "text length"))
        if name == "memoryview(t).tolist()" and _too_wide(c, dims):
            return Expect(error=(BufferError,))  # no Py_ssize_t holds the shape or a stride
        if name == "np.asarray(t).shape" and _too_wide(c, dims):
            # NumPy takes the refused buffer's BufferError as a cue to read t as a sequence: such
            # a tensor holds no element, so that is an empty array.
            return Expect(check=lambda env, result: _assert(result == (0,), "shape"))
        if name == "t.resize([2])":
            return Expect(check=lambda env, result: _assert(env["t"].dims() == [2], "dims"))
        return None

    return expect


def extreme_cases(c):
    cases = []
    for dims in EXTREME_EXTENTS:
        shown = f"[1] * {len(dims) - 1} + [0]" if len(dims) > 100 else repr(dims)
        for name, call in EXTREME_CALLS.items():
            length = _text_length(dims)
            huge = (name == "str(t)" and ADDRESS_SPACE // 4 <= length <= LONGEST_TEXT) or (
                # a list per row of the outermost extent
                name == "memoryview(t).tolist()" and 2**24 <= dims[-1] < 2**60
            )
            wide = _near_limit(c, dims)
            cases.append(
                Case(
                    f"{name} of Tensor_{c.name}({shown})",
                    lambda dims=dims: {"t": c.cls(dims)},
                    lambda env, call=call: call(env["t"]),
                    _extreme_expect(c, dims, name),
                    huge=huge,
                    pending="wide-extents" if wide and name in EXPORTING_CALLS else None,
                )
            )
    return cases


# Conversions that call back into Python: an argument whose __index__, __float__, __bool__,
# __len__ or __array__ (or a lookup on its type) changes the tensor being called, mid-call. Each
# case makes the call twice: with such an argument, and on a fresh setup where the change is made
# first and a plain argument stands in. Both must end alike (the result or the exception, and the
# tensors after it): no state of the tensor may be read before its arguments are converted. A
# change that drops the last reference leaves the call holding its receiver, released after it.


class _Hooked:
    def __init__(self, hook, value):
        self.hook, self.value = hook, value


class Reentrant(_Hooked):
    """Converts to `value` as an index, a number or a truth value, calling `hook` first."""

    def __index__(self):
        self.hook()
        return int(self.value)

    def __float__(self):
        self.hook()
        return float(self.value)

    def __bool__(self):
        self.hook()
        return bool(self.value)


class ReentrantSequence(_Hooked):
    """The sequence `value`; taking its length calls `hook` first."""

    def __len__(self):
        self.hook()
        return len(self.value)

    def __getitem__(self, k):
        return self.value[k]


class ReentrantArray(_Hooked):
    """An array-like object: NumPy's conversion asks for __array__, which calls `hook` first and
    gives the array `value`."""

    def __array__(self, dtype=None):
        self.hook()
        return self.value


class _HookedLookups(type):
    # A lookup on the class of an object that is no tensor: pybind11's own caster would make one
    # (its module-local attribute), this module's make none.
    def __getattr__(cls, name):
        cls.hook()
        raise AttributeError(name)


def _number(value):
    return lambda c, hook: value if hook is None else Reentrant(hook, value)


def _sequence(items):
    return lambda c, hook: list(items) if hook is None else ReentrantSequence(hook, items)


def _array(c, hook):
    a = np.arange(1, 5).astype(c.dtype)
    return a if hook is None else ReentrantArray(hook, a)


def _no_tensor(c, hook):
    if hook is None:
        return object()
    return _HookedLookups("NoTensor", (), {"hook": staticmethod(hook)})()


def receiver(env):
    """The tensor being called, held only by env["box"] (and by a call while it runs)."""
    return env["box"][0]


@dataclasses.dataclass
class Reentry:
    """An entry point that converts an argument after it was given the tensor."""

    label: str  # X stands for the argument
    argument: Callable  # (class, hook) -> the argument; the plain one when hook is None
    call: Callable  # (env, x) -> result, reaching the tensor through receiver(env)
    element: bool = False  # x is an element value: Tensor_char takes no number
    unconstructed: bool = False  # the receiver comes from cls.__new__: the call constructs it
    examined: bool = True  # the call converts x at all


def _set(key_of, value_of):
    return lambda env, x: operator.setitem(receiver(env), key_of(x), value_of(env, x))


REENTRIES = [
    Reentry("t[X]", _number(1), lambda env, x: receiver(env)[x]),
    Reentry("t[X] = v", _number(1), _set(lambda x: x, lambda env, x: env["v"])),
    Reentry("t[1] = X", _number(3), _set(lambda x: 1, lambda env, x: x), element=True),
    Reentry("t[X:6]", _number(0), lambda env, x: receiver(env)[x:6]),
    Reentry(
        "t.__getitem__(X:6)", _number(0), lambda env, x: receiver(env).__getitem__(slice(x, 6))
    ),
    Reentry("t[1:X]", _number(6), lambda env, x: receiver(env)[1:x]),
    Reentry("t[::X]", _number(-1), lambda env, x: receiver(env)[::x]),
    Reentry("t[X:6] = v", _number(0), _set(lambda x: slice(x, 6), lambda env, x: env["v"])),
    Reentry("t[X:6] = u", _number(0), _set(lambda x: slice(x, 6), lambda env, x: env["u"])),
    Reentry(
        "t[::X] = u", _number(-1), _set(lambda x: slice(None, None, x), lambda env, x: env["u"])
    ),
    Reentry("t[0:2] = X", _number(3), _set(lambda x: slice(0, 2), lambda env, x: x), element=True),
    Reentry(
        "t[0:2] = X (no tensor)",
        _no_tensor,
        _set(lambda x: slice(0, 2), lambda env, x: x),
        examined=False,
    ),
    Reentry("X in t", _number(3), lambda env, x: x in receiver(env), element=True),
    Reentry("t.fill(X)", _number(3), lambda env, x: receiver(env).fill(x), element=True),
    Reentry("t.sum(X)", _number(1), lambda env, x: receiver(env).sum(x)),
    Reentry("t.mean(valAbs=X)", _number(1), lambda env, x: receiver(env).mean(valAbs=x)),
    Reentry("t.isValid(X)", _number(0), lambda env, x: receiver(env).isValid(x)),
    Reentry("t.setValid(dev=X)", _number(0), lambda env, x: receiver(env).setValid(dev=x)),
    Reentry("t.resize(X)", _sequence([3, 2]), lambda env, x: receiver(env).resize(x)),
    Reentry("t.resize([X])", _number(4), lambda env, x: receiver(env).resize([x])),
    Reentry("t.reshape(X)", _sequence([3, 2]), lambda env, x: receiver(env).reshape(x)),
    Reentry("t.reshape([X, 3])", _number(2), lambda env, x: receiver(env).reshape([x, 3])),
    Reentry("t.op_assign(X)", _no_tensor, lambda env, x: receiver(env).op_assign(x), examined=False),
    Reentry(
        "t.__init__([2], X)",
        _number(3),
        lambda env, x: receiver(env).__init__([2], x),
        examined=False,  # a second __init__ looks at nothing
    ),
    Reentry(
        "u.__init__(X)",
        _sequence([3]),
        lambda env, x: receiver(env).__init__(x),
        unconstructed=True,
    ),
    Reentry(
        "u.__init__([X])",
        _number(3),
        lambda env, x: receiver(env).__init__([x]),
        unconstructed=True,
    ),
    Reentry(
        "u.__init__([2], X)",
        _number(3),
        lambda env, x: receiver(env).__init__([2], x),
        element=True,
        unconstructed=True,
    ),
    Reentry(
        "u.__init__(dims=X)",
        _sequence([2, 2]),
        lambda env, x: receiver(env).__init__(dims=x),
        unconstructed=True,
    ),
    Reentry(
        "u.__init__(X) (an array-like X)",
        _array,
        lambda env, x: receiver(env).__init__(x),
        unconstructed=True,
    ),
]

DROP = "drops the last reference"
REENTRANT_CHANGES = {
    "shrinks it": lambda env: receiver(env).resize([2]),
    "grows it": lambda env: receiver(env).resize([50]),
    "clears it": lambda env: receiver(env).clear(),
    "runs its __init__ again": lambda env: receiver(env).__init__([5]),
    "takes and holds an export": lambda env: env["held"].append(memoryview(receiver(env))),
    DROP: lambda env: env["box"].clear(),
}


def _change(change, env):
    try:  # a change that fails (an unconstructed tensor refuses resize) changes nothing
        change(env)
    except Exception:  # noqa: BLE001
        pass


def _reentrant_env(c, entry):
    t = _unconstructed(c.cls) if entry.unconstructed else c.make()
    return {"box": [t], "held": [], "u": c.make((6,), 30), "v": c.valid_value(), "ran": []}


def _outcome_of(result):
    if isinstance(result, libVemo.BaseTensor):
        return type(result).__name__, snapshot(result)
    return repr(result)


def _reentrant_run(env, entry, x):
    """What the call gives: its outcome, then the tensors' states (None once dropped)."""
    held = weakref.ref(receiver(env))
    try:
        outcome = ("returned", _outcome_of(entry.call(env, x)))
    except Exception as error:  # noqa: BLE001 - the exception is the outcome
        # TypeError texts list the arguments, which differ between the two calls
        text = "" if isinstance(error, TypeError) else str(error)
        outcome = ("raised", type(error), text)
    t = held()
    return outcome, (None if t is None else snapshot(t)), snapshot(env["u"])


def reentrant_case(c, entry, name, change):
    def call(env):
        hook = lambda: (env["ran"].append(True), _change(change, env))  # noqa: E731
        hostile = _reentrant_run(env, entry, entry.argument(c, hook))
        reference = _reentrant_env(c, entry)
        if env["ran"] and name != DROP:  # the call keeps its receiver: as if nothing happened
            _change(change, reference)
        return hostile, _reentrant_run(reference, entry, entry.argument(c, None)), bool(env["ran"])

    def check(env, result):
        (outcome, state, operand), (want, want_state, want_operand), ran = result
        calls_back = entry.examined and not (entry.element and c.kind == "char")
        assert ran == calls_back, "the argument was " + ("converted" if ran else "never converted")
        if outcome[0] == "raised":
            assert issubclass(outcome[1], ALLOWED), f"raised {outcome[1].__name__}({outcome[2]})"
        assert outcome == want, f"{outcome}, where the change made first gives {want}"
        assert operand == want_operand, f"the operand became {operand}, not {want_operand}"
        if name == DROP and ran:
            assert state is None, "the dropped tensor is still alive after the call"
        else:
            assert state == want_state, f"the tensor became {state}, not {want_state}"

    return Case(
        f"{entry.label}, X {name}: Tensor_{c.name}",
        lambda: _reentrant_env(c, entry),
        call,
        lambda env: Expect(check=check),
    )


def reentrant_cases(c):
    return [
        reentrant_case(c, entry, name, change)
        for entry in REENTRIES
        for name, change in REENTRANT_CHANGES.items()
    ]


# Batches: a category, a class, and a known fault the cases wait for, if any.

CATEGORIES = {
    "receivers": receiver_cases,
    "arguments": argument_cases,
    "slices": slice_cases,
    "exports": export_cases,
    "unconstructed": unconstructed_cases,
    "class_changes": class_change_cases,
    "binding_layer": binding_layer_cases,
    "op_assign": op_assign_cases,
    "arrays": array_cases,
    "extremes": extreme_cases,
    "reentrancy": reentrant_cases,
}
PER_CLASS = {"arguments", "slices", "reentrancy"}  # the large categories: one batch per class


def _classes(category):
    return ([None] if category == "receivers" else []) + CLASSES


def batch_cases(name):
    """The cases of a batch: "category", "category:class", either with ":pending-fault"."""
    category, *rest = name.split(":")
    class_name = rest.pop(0) if category in PER_CLASS else None
    pending = rest[0] if rest else None
    classes = [BY_NAME[class_name]] if class_name else _classes(category)
    cases = [case for c in classes for case in CATEGORIES[category](c)]
    return [case for case in cases if case.pending == pending]


def batch_names():
    """Every batch name, with its number of cases."""
    names = {}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # NumPy's, while the huge cases are found
        for category, make in CATEGORIES.items():
            for c in _classes(category):
                for case in make(c):
                    name = category + (f":{c.name}" if category in PER_CLASS else "")
                    name += f":{case.pending}" if case.pending else ""
                    names[name] = names.get(name, 0) + 1
    return names


def report(case):
    if case.huge and SANITIZED:
        return f"skip {case.label}"
    signal.alarm(CASE_SECONDS)
    try:
        why = run_case(case)
    finally:
        signal.alarm(0)
    return f"ok {case.label}" if why is None else f"FAIL {case.label}: {why}"


def run_batch(name, isolate):
    cases = batch_cases(name)
    for case in cases:
        if not isolate:
            print(report(case), flush=True)
            continue
        sys.stdout.flush()
        pid = os.fork()
        if pid == 0:
            try:
                print(report(case), flush=True)
            finally:
                os._exit(0)
        _, status = os.waitpid(pid, 0)
        if status != 0:
            how = f"exit code {os.WEXITSTATUS(status)}"  # a sanitizer report exits with 1
            if os.WIFSIGNALED(status):
                how = f"signal {os.WTERMSIG(status)}"
            print(f"FAIL {case.label}: the process ended by {how}", flush=True)


def main(argv):
    warnings.simplefilter("ignore")  # NumPy's casting and deprecation warnings are not faults
    if argv[1:] == ["--count"]:
        totals = {}
        for name, count in batch_names().items():
            totals[name.split(":")[0]] = totals.get(name.split(":")[0], 0) + count
        for category, count in totals.items():
            print(category, count)
        print("total", sum(totals.values()))
        return
    if not SANITIZED:
        resource.setrlimit(resource.RLIMIT_AS, (ADDRESS_SPACE, ADDRESS_SPACE))
    run_batch(argv[1], "--isolate" in argv[2:])


if __name__ == "__main__":
    main(sys.argv)
