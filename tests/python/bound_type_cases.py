"""The cases of test_bound_types.py. Each returns its findings as something json can carry, in a
process of its own (`forked`) that then ends as an interpreter does: some cases leave their object
for the interpreter's exit to free."""

import gc
import json
import os
import sys
import weakref

import libVemo

X, Y, Z = libVemo.Tensor_float, libVemo.Tensor_double, libVemo.Tensor_char
BT = libVemo.BaseTensor
VALUES = {X: [0.5, 1.5, 2.5, 3.5], Y: [10.5, 11.5], Z: ["a", "b", "c"]}
WIDE = {X: 3e38, Y: 1e300, Z: "z"}
BIG = 1 << 23  # elements of each part in the leak check: 8 MiB of chars, 32 of floats, 64 of doubles
SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")


def building(parts, big=False):
    def __init__(self):
        for part in parts:
            values = VALUES[part]
            part.__init__(self, [BIG if big else len(values)])
            for i, v in enumerate(values):
                part.__setitem__(self, i, v)

    return __init__


def plain_class(name, bases, parts, big):
    return type(X)(name, bases, {"__init__": building(parts, big)})


# name: (classes) -> (the class made, the class whose bases change, its new bases, the parts held)
def _adds(big):
    A = plain_class("A", (X,), [X], big)
    return A, A, (X, Y), [X]


def _drops(big):
    A = plain_class("A", (X, Y), [X, Y], big)
    return A, A, (X,), [X, Y]


def _swaps(big):
    A = plain_class("A", (X, Z), [X, Z], big)
    return A, A, (X, Y), [X, Z]


def _reorders(big):
    P = type("P", (X,), {})
    A = plain_class("A", (P, X, Y), [X, Y], big)
    return A, A, (P, Y, X), [X, Y]


def _adds_above(big):
    B = type("B", (X,), {})
    return plain_class("A", (B,), [X], big), B, (X, Y), [X]


def _swaps_above(big):
    B = type("B", (X, Z), {})
    return plain_class("A", (B,), [X, Z], big), B, (X, Y), [X, Z]


CHANGES = {
    "adds a bound base": _adds,
    "drops a bound base": _drops,
    "swaps a bound base": _swaps,
    "reorders the bound bases": _reorders,
    "adds a bound base above": _adds_above,
    "swaps a bound base above": _swaps_above,
}

DROPS = ["the callback", "a resurrecting finaliser", "a cycle", "interpreter exit"]


def outcome(call):
    try:
        result = call()
        return ["returned", list(result) if isinstance(result, BT) else result]
    except Exception as error:  # noqa: BLE001 - compared, not judged
        return ["raised", type(error).__name__, str(error)]


def held_state(a, parts):
    return [[part.__getitem__(a, i) for i in range(len(VALUES[part]))] for part in parts]


def calls_on(a, parts):
    """Every read and write through the three classes: (label, outcome, the value it must give
    when it is not refused)."""
    done = []
    for part in (X, Y, Z):
        held = part in parts
        want = VALUES[part][0] if held else None
        done.append((f"{part.__name__}.__getitem__", outcome(lambda: part.__getitem__(a, 0)), want))
        if not held:  # a write through a part it holds is no fault
            write = lambda: part.__setitem__(a, 1, WIDE[part])  # noqa: E731
            done.append((f"{part.__name__}.__setitem__", outcome(write), None))
    done.append(("BaseTensor.size", outcome(lambda: BT.size(a)), None))
    return done


def call_callbacks(cls, argument=None):
    """Calls every weakref callback that `cls` holds, as CPython does when it drops the class."""
    for ref in weakref.getweakrefs(cls):
        if ref.__callback__ is not None:
            ref.__callback__(argument)


def run_case(change, drop, big=False):
    """The case's findings, as a dict; the interpreter then ends."""
    rss_before = rss()
    A, changed, bases, parts = CHANGES[change](big)
    found = {"faults": []}
    try:
        a = A()
    except TypeError as error:
        found["made"] = ["raised", "TypeError", str(error)]
        return found
    order = A.__mro__
    found["bases"] = outcome(lambda: setattr(changed, "__bases__", bases))
    if found["bases"][0] == "raised" and A.__mro__ != order:
        found["faults"].append("a refused change left another order")
    del order
    if drop == "the callback":
        for cls in A.__mro__:
            call_callbacks(cls)
    elif drop == "a resurrecting finaliser":
        saved = []
        A.__del__ = lambda self: saved.append(self)
        A.instance = a  # a cycle: the class and its object
        changed = None
        del a, A
        gc.collect()
        a = saved.pop()
        A = type(a)
    found["calls"] = calls_on(a, parts)
    found["state"] = held_state(a, parts) == [VALUES[p] for p in parts]
    if drop == "interpreter exit":
        sys.modules["__main__"].kept = a  # freed as the interpreter ends
        return found
    if drop == "a resurrecting finaliser":
        del A.__del__
    a.me = a
    A.instance = a
    changed = None
    del a, A
    gc.collect()
    if big and not SANITIZED:
        found["grown"] = rss() - rss_before
    return found


def rss():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def dropped_by_hand():
    P = type("P", (X,), {})
    Q = type("Q", (P,), {})
    R = type("R", (Z,), {})
    q = Q([1])  # Q's entry, then A's through it: Tensor<float> first
    A = type("A", (Q, R), {"__init__": building([X, Z])})
    a = A()
    for cls in (A, Q):
        call_callbacks(cls)
    gc.collect()
    return [list(X.__iter__(a))[:2], list(Z.__iter__(a))[:2], list(q)]


def moved_to_more_bound_types():
    S = type("S", (Z,), {"__slots__": ("x",)})
    A = type("A", (S,), {})
    Q = type("Q", (BT,), {})
    N = type("N", (Q, S), {})  # lists BaseTensor, then Tensor_char; laid out as S
    a = A([3])
    for i, v in enumerate(VALUES[Z]):
        a[i] = v
    found = {
        "moved": outcome(lambda: setattr(a, "__class__", N)),
        "Z.__getitem__": outcome(lambda: Z.__getitem__(a, 0))[1],
        "X.__getitem__": outcome(lambda: X.__getitem__(a, 0))[1],
    }
    a.__class__ = A
    found["back"] = list(a)
    a.__class__ = N
    kept = weakref.ref(a)
    del a
    gc.collect()
    found["freed"] = kept() is None
    return found


# Objects that are no tensors, whose class carries pybind11's module-local attribute: entry
# points that take a tensor, each given such an object.
ENTRY_POINTS = {
    "sum": lambda o: X.sum(o),
    "BaseTensor.size": lambda o: BT.size(o),
    "op_assign": lambda o: X([2]).op_assign(o),
    "slice assignment": lambda o: X([4]).__setitem__(slice(0, 2), o),
    "an iterator's __next__": lambda o: type(iter(X([1]))).__next__(o),
}


def capsules():
    """Capsules and other values to put under the attribute."""
    import unicodedata

    values = {
        "a capsule of this module": X.sum.__self__,
        "a capsule of the standard library": unicodedata._ucnhash_CAPI,
        "an int": 7,
    }
    if sys.modules.get("numpy") is not None:
        values["a capsule of NumPy"] = sys.modules["numpy"].zeros(3).__array_struct__
    return values


def module_local_key():
    return next(k for k in type(iter(X([1]))).__dict__ if k.startswith("__pybind11_module_local"))


def capsule_outcome(value, entry):
    holder = type("WithAttribute", (), {module_local_key(): capsules()[value]})
    got = outcome(lambda: ENTRY_POINTS[entry](holder()))
    return got[:2]


def callback_refcounts():
    """For each class that may hold a weakref callback of pybind11's: whether calling each
    callback with a foreign object left that object's count as it was."""
    S = type("S", (X,), {})
    S([2])
    T = type("T", (X,), {})
    U = type("U", (X,), {})
    t = T([2])
    t.__class__ = U  # a class an object moved to
    V = type("V", (BT.__bases__[0],), {})
    outcome(V)  # refused: no bound types
    iterator = type(iter(X([1])))
    classes = [BT, X, Y, iterator, S, T, U, V, type("W", (X,), {})]
    found = {}
    for cls in classes:
        foreign = [1.5]
        count = sys.getrefcount(foreign)
        outcome(lambda: call_callbacks(cls, foreign))
        found[cls.__name__] = sys.getrefcount(foreign) == count
    gc.collect()
    return found


def forked(calls):
    """{call: [how its process ended, what it found]} for each call (an expression on this
    module), each run in a forked child that then ends through the interpreter's own exit."""
    ended = {}
    for call in calls:
        read, write = os.pipe()
        sys.stdout.flush()
        sys.stderr.flush()
        pid = os.fork()
        if pid == 0:
            os.close(read)
            try:
                text = json.dumps(eval(call))
            except BaseException as error:  # noqa: B902 - reported, the child ends either way
                text = json.dumps(f"raised {type(error).__name__}: {error}")
            with os.fdopen(write, "w") as out:
                out.write(text)
            sys.exit(0)  # unwinds to the top: the interpreter's exit frees what is left
        os.close(write)
        with os.fdopen(read) as got:
            text = got.read()
        _, status = os.waitpid(pid, 0)
        if os.WIFSIGNALED(status):
            how = f"signal {os.WTERMSIG(status)}"
        else:
            how = f"exit code {os.WEXITSTATUS(status)}"
        ended[call] = [how, json.loads(text) if text else None]
    return ended
