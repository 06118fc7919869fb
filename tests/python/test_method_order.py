"""Methods reached through a method resolution order that names other bound classes.

A metaclass's mro() decides a class's order, and CPython asks it again whenever the order of a
base is recomputed (a __bases__ assignment anywhere above), so Tensor_double's methods can be
found on an object that holds a Tensor<float>, and an order can leave out pybind11's instance
base. What an object's storage holds is fixed when it is made, by its bases; every method of a
class whose C++ type the storage does not hold raises TypeError and leaves the object as it was,
while BaseTensor's methods and the object's own class work on what it holds, as on a twin made
alike under an ordinary order. Each scenario runs in a child interpreter (some need the module's
audit hook not in yet, or dropped), its operations in a forked child of it, and each in one of its
own when any fails: a read or a write past the storage fails that operation alone.
"""

import dataclasses
import functools
import json
import os
import sys
from typing import Callable, List, Optional

import pytest

import libVemo
from conftest import ELEMENT_TYPES, NO_NEW_HOOKS, assert_isolated
from method_orders import inserting, without_pybind11_object

BT = libVemo.BaseTensor
BY_NAME = {et.name: et for et in ELEMENT_TYPES}
INIT_REFUSAL = "__init__(self, ...) called with invalid or missing `self` argument"
ALLOCATION_REFUSAL = "instance allocation failed: "


def element_type(cls):
    return BY_NAME[cls.__name__[len("Tensor_") :]]


def bound(name):
    return getattr(libVemo, "Tensor_" + name)  # "Tensor_long long" has a blank


def wide(cls):
    """A value of the class's type that its narrower neighbours cannot hold."""
    et = element_type(cls)
    if et.kind == "float":
        return 1e300 if et.itemsize == 8 else 3e38
    return "z" if et.kind == "char" else et.high


def fill(t, part, n):
    part.__init__(t, [n])
    for i, v in enumerate(element_type(part).values(n)):
        part.__setitem__(t, i, v)


def plain(cls):
    t = cls.__new__(cls)
    fill(t, cls, 4)
    return t


def building(parts):
    """An __init__ that builds every typed part, part k with 4 - 2k known elements."""

    def __init__(self):
        for k, part in enumerate(parts):
            fill(self, part, 4 - 2 * k)

    return {"__init__": __init__}


def recompute_below(cls):
    cls.__bases__ = cls.__bases__  # CPython recomputes the order of every class below


@dataclasses.dataclass
class Scenario:
    """Objects of X under an order that names Y; `make` runs before `rewrite`, the twin is made
    and used before either, under an ordinary order."""

    make: Callable[[], object]
    parts: List[type]  # the bound types the object holds, in order
    rewrite: Callable[[object], None] = lambda t: None
    twin: Optional[Callable[[], object]] = None
    refusal: Optional[str] = None  # the TypeError of the rewrite
    foreign_buffer: bool = False  # the class took Y's buffer getter when it was made
    undo: Callable[[], None] = lambda: None  # for a rewrite of a bound class, seen by later cases


def _metaclass_swapped(X, Y, Z):
    def rewrite(t):
        X.__class__ = inserting(X.__name__, Y)
        recompute_below(BT)

    def undo():
        X.__class__ = type(BT)
        recompute_below(BT)

    return Scenario(lambda: plain(X), [X], rewrite, undo=undo)


def _metaclass_swapped_hook_in(X, Y, Z):
    type("S", (X,), {})([1])  # the first object of a subclass puts the module's hook in
    return _metaclass_swapped(X, Y, Z)


def _rewritten_through_plain_base(X, Y, Z):
    Mix, later = type("Mix", (), {}), []
    A = inserting("A", Y, when=lambda: bool(later))("A", (Mix, X), building([X]))

    def rewrite(t):
        later.append(True)
        Mix.__bases__ = (object,)

    return Scenario(A, [X], rewrite)


def _metaclass_swapped_in_later(X, Y, Z):
    Mix = type("Mix", (), {})
    A = type(X)("A", (Mix, X), building([X]))

    def rewrite(t):
        A.__class__ = inserting("A", Y)
        Mix.__bases__ = (object,)

    return Scenario(A, [X], rewrite)


def _other_class_first_from_creation(X, Y, Z):
    return Scenario(
        inserting("A", Y)("A", (X,), building([X])),
        [X],
        twin=type(X)("A", (X,), building([X])),
        foreign_buffer=True,
    )


def _bases_assigned(X, Y, Z):
    A = type(X)("A", (X,), building([X]))
    refusal = "__bases__ assignment: the bound C++ types of 'A' would change"
    return Scenario(A, [X], lambda t: setattr(A, "__bases__", (X, Y)), refusal=refusal)


def _bases_assigned_without_the_hook(X, Y, Z):
    A = type(X)("A", (X,), building([X]))
    return Scenario(A, [X], lambda t: setattr(A, "__bases__", (X, Y)))


def _no_instance_base_class_change(X, Y, Z):
    meta = without_pybind11_object()
    M, N = meta("M", (X, Z), building([X, Z])), meta("N", (X, Y), building([X, Y]))
    return Scenario(
        M,
        [X, Z],
        lambda t: setattr(t, "__class__", N),
        twin=type(X)("M", (X, Z), building([X, Z])),
        refusal="__class__ assignment: 'N' holds other C++ types than 'M'",
    )


def _no_instance_base_same_types(X, Y, Z):
    meta = without_pybind11_object()
    M, alike = (meta("M", (X, Z), building([X, Z])) for _ in range(2))  # one name: one state
    return Scenario(
        M,
        [X, Z],
        lambda t: setattr(t, "__class__", alike),
        twin=type(X)("M", (X, Z), building([X, Z])),
    )


def _no_instance_base(X, Y, Z):
    return Scenario(
        without_pybind11_object()("N", (X,), building([X])),
        [X],
        twin=type(X)("N", (X,), building([X])),
    )


# name: (how the scenario is made, whether the hook is dropped before the module is imported)
SCENARIOS = {
    "a bound class's metaclass swapped": (_metaclass_swapped, False),
    "a bound class's metaclass swapped, the hook in": (_metaclass_swapped_hook_in, False),
    "a subclass's order rewritten through a plain base": (_rewritten_through_plain_base, False),
    "the same, the hook dropped": (_rewritten_through_plain_base, True),
    "a metaclass swapped in later": (_metaclass_swapped_in_later, False),
    "the other class first from the class's creation": (_other_class_first_from_creation, False),
    "__bases__ given the other class": (_bases_assigned, False),
    "__bases__ given the other class, the hook dropped": (_bases_assigned_without_the_hook, True),
    "no pybind11_object, a change of class": (_no_instance_base_class_change, False),
    "no pybind11_object, a change to a class alike": (_no_instance_base_same_types, False),
    "no pybind11_object": (_no_instance_base, False),
}

# X read as Y: mostly a narrower type as a wider one
PAIRS = [
    ("float", "double"),
    ("char", "double"),
    ("int", "long long"),
    ("unsigned_char", "double"),
    ("double", "float"),
]


def third(x, y):
    return next(n for n in ("char", "unsigned_char", "short") if n not in (x, y))


def exported(t):
    with memoryview(t) as view:
        return view.format, view.tolist()


def copied_into(Y, t):
    d = Y([4])
    Y.__setitem__(d, slice(0, 4), t)  # t as the operand of Y's own op_assign
    return list(Y.__iter__(d))


def assigned_from(Y, t):
    BT.op_assign(t, Y([4], element_type(Y).values(1)[0]))


# (call on the object t through the other class Y, whether it must be refused)
OPERATIONS = {
    "Y.__getitem__(t, 0)": (lambda t, Y: Y.__getitem__(t, 0), True),
    "Y.__setitem__(t, 3, v)": (lambda t, Y: Y.__setitem__(t, 3, wide(Y)), True),
    "Y.__setitem__(t, 0:4, v)": (lambda t, Y: Y.__setitem__(t, slice(0, 4), wide(Y)), True),
    "Y.sum(t)": (lambda t, Y: Y.sum(t), True),
    "Y.fill(t, v)": (lambda t, Y: Y.fill(t, wide(Y)), True),
    "Y.__init__(t, [2])": (lambda t, Y: Y.__init__(t, [2]), True),
    "Y.__iter__(t)": (lambda t, Y: list(Y.__iter__(t)), True),
    "Y.__str__(t)": (lambda t, Y: Y.__str__(t), True),
    "Y.__reversed__(t)": (lambda t, Y: list(Y.__reversed__(t)), True),
    "Y.__len__(t)": (lambda t, Y: Y.__len__(t), False),  # takes any tensor
    "BaseTensor.size(t)": (lambda t, Y: BT.size(t), False),
    "BaseTensor.dims(t)": (lambda t, Y: BT.dims(t), False),
    "BaseTensor.resize(t, [2])": (lambda t, Y: BT.resize(t, [2]), False),
    "BaseTensor.op_assign(t, Y([4], v))": (assigned_from, False),
    "Y([4])[0:4] = t": (copied_into, False),
    "memoryview(t)": (lambda t, Y: exported(t), None),  # refused where the getter is Y's
}


def outcome(call):
    try:
        return ("returned", call())
    except Exception as error:  # noqa: BLE001 - compared, not judged
        return ("raised", type(error).__name__, str(error))


def kind(result):
    """An outcome without the text of an error, for comparison with the twin's."""
    return result[:2]


def state(t, parts):
    return (
        [outcome(lambda part=part: list(part.__iter__(t))) for part in parts],
        outcome(lambda: BT.dims(t)),
        type(t).__name__,
    )


def in_child(call):
    """The text call() returns, found in a forked child; or how the child ended."""
    read, write = os.pipe()
    sys.stdout.flush()
    pid = os.fork()
    if pid == 0:
        os.close(read)
        try:
            text = call()
        except BaseException as error:  # noqa: B902 - reported, the child ends either way
            text = f"raised {type(error).__name__}: {error}"
        with os.fdopen(write, "w") as out:
            out.write(text)
        os._exit(0)
    os.close(write)
    with os.fdopen(read) as got:
        text = got.read()
    _, status = os.waitpid(pid, 0)
    if os.WIFSIGNALED(status):
        return f"the process ended by signal {os.WTERMSIG(status)}"
    if os.WEXITSTATUS(status):
        return f"the process ended with exit code {os.WEXITSTATUS(status)}"
    return text


def operation_fault(scenario_name, x, y, name):
    """None when the operation behaves, else what went wrong."""
    X, Y, Z = bound(x), bound(y), bound(third(x, y))
    sc = SCENARIOS[scenario_name][0](X, Y, Z)
    try:
        return _fault(sc, Y, name)
    finally:
        sc.undo()


def _fault(sc, Y, name):
    call, refused = OPERATIONS[name]
    if refused is None:
        refused = sc.foreign_buffer
    twin = (sc.twin or sc.make)()
    expected = outcome(lambda: call(twin, Y)), state(twin, sc.parts)
    t = sc.make()
    rewritten = outcome(lambda: sc.rewrite(t))
    if rewritten != (("raised", "TypeError", sc.refusal) if sc.refusal else ("returned", None)):
        return f"the rewrite gave {rewritten}"
    got = outcome(lambda: call(t, Y)), state(t, sc.parts)
    if got[1] != expected[1]:
        return f"the object holds {got[1]} where the twin holds {expected[1]}"
    if not refused:
        if kind(got[0]) != kind(expected[0]):
            return f"{got[0]} where the twin gives {expected[0]}"
    elif kind(got[0]) != ("raised", "TypeError"):
        return f"{got[0]}, not a TypeError"
    elif name.startswith("Y.__init__") and got[0][2] != INIT_REFUSAL:
        return f"{got[0][2]!r}"
    return None


def isolated_faults(checks):
    """{label: what went wrong} for the checks (label -> () -> None or a fault) that fail: all in
    one forked child, and when that one dies or finds any, each in a child of its own, since a
    write past a storage can spoil the cases after it."""

    def run(labels):
        return json.dumps({k: checks[k]() for k in labels})

    together = in_child(lambda: run(list(checks)))
    try:
        found = json.loads(together)
    except ValueError:
        found = {"": together}
    if not any(found.values()):
        return {}
    faults = {}
    for label in checks:
        alone = in_child(lambda label=label: run([label]))
        try:
            why = json.loads(alone)[label]
        except ValueError:
            why = alone
        if why:
            faults[label] = why
    return faults


def scenario_table(scenario_name):
    """{"x as y": faults} of a scenario over the pairs."""
    def checks(x, y):
        return {
            name: (lambda name=name: operation_fault(scenario_name, x, y, name))
            for name in OPERATIONS
        }

    return {f"{x} as {y}": isolated_faults(checks(x, y)) for x, y in PAIRS}


# An object never constructed, under an order without pybind11_object: made by cls.__new__(cls)
# before its order loses it, or kept by an __init__ that never calls the base's. Each maker gives
# such an object of a class deriving from X, under the given metaclass.


def _made_by_new(X, ordinary):
    lost = []
    meta = type(BT) if ordinary else without_pybind11_object(when=lambda: bool(lost))
    Mix = type("Mix", (), {})
    U = meta("U", (Mix, X), {})
    u = U.__new__(U)
    lost.append(True)
    Mix.__bases__ = (object,)
    return u


def _kept_by_init(X, ordinary):
    kept = []
    meta = type(BT) if ordinary else without_pybind11_object()
    U = meta("U", (X,), {"__init__": lambda self, *args: kept.append(self)})
    try:
        U()
    except TypeError:  # pybind11: the base's __init__ was never called
        pass
    return kept[0]


UNCONSTRUCTED = {"made by cls.__new__(cls)": _made_by_new, "kept by __init__": _kept_by_init}


def arguments(cls, X):
    """Argument lists that get past the parsing of most methods of `cls`."""
    v = element_type(cls).values(1)[0] if cls is not BT else 1.0
    return [(), (0,), (v,), ([2],), (0, v), ([2], v), (slice(0, 1), v), (X([2]),)]


def unconstructed_fault(maker, X, cls, name):
    method = vars(cls)[name]
    for args in arguments(cls, X):
        got = outcome(lambda: method(UNCONSTRUCTED[maker](X, False), *args))
        expected = outcome(lambda: method(UNCONSTRUCTED[maker](X, True), *args))
        if kind(got) != ("raised", "TypeError") and normal(got) != normal(expected):
            return f"{name}{args}: {got} where the twin gives {expected}"
    return None


def normal(result):
    """An outcome comparable across objects: values of other types by their type's name."""
    if result[0] == "returned" and not isinstance(result[1], (int, float, str, list, type(None))):
        return "returned", type(result[1]).__name__
    return kind(result)


def unconstructed_table(x):
    X = bound(x)
    classes = [BT] + [et.cls for et in ELEMENT_TYPES]
    def checks(maker):
        return {
            f"{cls.__name__}.{name}": (
                lambda cls=cls, name=name: unconstructed_fault(maker, X, cls, name)
            )
            for cls in classes
            for name, f in vars(cls).items()
            if callable(f)
        }

    return {maker: isolated_faults(checks(maker)) for maker in UNCONSTRUCTED}


def no_hook_faults():
    """With the hook dropped: classes of two or more bound bases make no objects; those of one do,
    and CPython's own check keeps them among classes of their type."""
    faults = []
    for x, y in PAIRS:
        X, Y, Z = bound(x), bound(y), bound(third(x, y))
        TwoBound = type("TwoBound", (X, Y), {})
        for cls in (TwoBound, type("ThreeBound", (X, Z, Y), {}), type("Below", (TwoBound,), {})):
            makers = {"cls([4])": lambda: cls([4]), "cls.__new__(cls)": lambda: cls.__new__(cls)}
            for how, make in makers.items():
                got = outcome(make)
                text = got[2] if kind(got) == ("raised", "TypeError") else ""
                if not (text.startswith(ALLOCATION_REFUSAL) and cls.__name__ in text):
                    faults.append(f"{x}, {y}: {cls.__name__} by {how}: {got}")
        One = type(X)("One", (X,), building([X]))
        changes = {
            "a sibling of X": (type("Sibling", (X,), {}), True),
            "a subclass of Y": (type("OfY", (Y,), {}), False),
            "Y": (Y, False),
            "X": (X, False),
        }
        for target, (cls, accepted) in changes.items():
            a = One()
            before = state(a, [X])
            got = outcome(lambda: setattr(a, "__class__", cls))
            if (got[0] == "returned") != accepted or (not accepted and got[1] != "TypeError"):
                faults.append(f"{x}, {y}: One to {target}: {got}")
            if accepted:
                a.__class__ = One
            if state(a, [X]) != before:
                faults.append(f"{x}, {y}: One to {target}: {state(a, [X])} after, {before} before")
    return faults


@functools.lru_cache(maxsize=None)
def child_results(call, drop_hook=False):
    """What `call` (code on this module as `cases`) returns, found in a new interpreter once for
    every test that asks. NumPy stays out of it: it makes each fork three times slower."""
    folder = os.path.dirname(os.path.abspath(__file__))
    code = f"import json, sys\nsys.path.insert(0, {folder!r})\nsys.modules['numpy'] = None\n"
    code += (NO_NEW_HOOKS if drop_hook else "") + "import test_method_order as cases\n"
    code += f"print(json.dumps(cases.{call}))\n"
    return json.loads(assert_isolated(code, timeout=600))


def listed(faults):
    return "\n" + "\n".join(f"{label}: {why}" for label, why in faults.items())


@pytest.mark.parametrize("x, y", PAIRS, ids=[f"{x} as {y}" for x, y in PAIRS])
@pytest.mark.parametrize("scenario", SCENARIOS)
def test_methods_of_a_type_the_storage_does_not_hold_refuse(scenario, x, y):
    faults = child_results(f"scenario_table({scenario!r})", SCENARIOS[scenario][1])[f"{x} as {y}"]
    assert not faults, listed(faults)


UNCONSTRUCTED_TYPES = ["float", "char", "long long", "unsigned_char", "double"]


@pytest.mark.parametrize("maker", UNCONSTRUCTED)
@pytest.mark.parametrize("x", UNCONSTRUCTED_TYPES)
def test_every_method_on_an_unconstructed_object_without_pybind11_object(x, maker):
    faults = child_results(f"unconstructed_table({x!r})")[maker]
    assert not faults, listed(faults)


def test_without_the_hook_classes_of_several_bound_bases_make_no_objects():
    faults = child_results("no_hook_faults()", drop_hook=True)
    assert not faults, "\n" + "\n".join(faults)
