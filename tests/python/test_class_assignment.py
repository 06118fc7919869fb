"""obj.__class__ = C on tensors and tensor iterators.

An object's storage holds the C++ objects of the bound types of the class it was made as, in their
order. A change of class is accepted only between classes of the same bound types in the same
order, so Python subclasses of one class still assign among themselves as CPython allows; every
other change raises TypeError and leaves the object as it was. Each case of the tables makes the
change on one object and not on a twin made alike, then reads or writes both the same way: the two
must give the same outcomes and end in the same state. The tables run in child processes, since a
change let through wrongly reads or writes past the storage.
"""

import dataclasses
import os
from typing import Callable, Dict, List, Set

import pytest

import libVemo
from conftest import ELEMENT_TYPES, HAVE_NUMPY, assert_isolated

# Every way to the assignment: the last two go around anything a class defines for __class__.
PATHS = {
    "t.__class__ = C": lambda t, cls: setattr(t, "__class__", cls),
    "object.__setattr__": lambda t, cls: object.__setattr__(t, "__class__", cls),
    "object's descriptor": lambda t, cls: object.__dict__["__class__"].__set__(t, cls),
}


def outcome(call):
    """The result of a call, or the name of what it raised."""
    try:
        return ("returned", call())
    except Exception as error:  # noqa: BLE001 - compared with the twin's, not judged
        return ("raised", type(error).__name__)


def typed_parts(cls):
    """The module's typed classes among the bases of `cls`, in order."""
    return [c for c in cls.__mro__ if c.__module__ == "libVemo" and c is not libVemo.BaseTensor]


def value(cls, k):
    """Value number k of the class's element type."""
    kind = type(cls([1])[0])
    return chr(ord("a") + k) if kind is str else k + 0.5 if kind is float else k + 1


def make(cls):
    """An object of `cls` with all its typed parts built: 4 elements, then 2 of another value."""
    t = cls.__new__(cls)
    for p, part in enumerate(typed_parts(cls)):
        part.__init__(t, [4 - 2 * p], value(part, 10 * p + 1))
    return t


def seen(cls):
    """`cls`, once pybind11 has listed its bound types. It lists those of a class deriving from
    it through that list only if it has made it already; else it walks the bases breadth first,
    and a class of bases (S, Y), S deriving from X, would list Y's type before X's."""
    cls.__new__(cls)
    return cls


def exported(t):
    with memoryview(t) as view:
        return view.format, view.tolist()


def copied_into(cls, t):
    """Slice assignment with `t` as the operand, into a new tensor of `cls`."""
    d = cls([4])
    d[0:4] = t
    return list(d)


def tp_name(cls):
    return f"libVemo.{cls.__name__}" if cls.__module__ == "libVemo" else cls.__name__


@dataclasses.dataclass
class Table:
    classes: Dict[str, type]
    bound: Set[str]  # classes the module made: CPython refuses them first, with its own message
    instances: Dict[str, Callable]  # how each kind of object under test is made
    targets: List[str]  # the classes assigned
    alike: List[Set[str]]  # classes of the same bound types: the changes accepted among them
    operations: Dict[str, Callable]  # object -> result
    state: Callable  # object -> everything it holds, read through each of its parts

    def accepted(self, old, new):
        return old == new or any({old, new} <= group for group in self.alike)

    def message(self, old, new):
        """The refusal of a change from class `old` to class `new` (their names in `classes`)."""
        if {old, new} & self.bound:
            why = "deallocator differs from"
        else:
            why = "holds other C++ types than"
        new, old = tp_name(self.classes[new]), tp_name(self.classes[old])
        return f"__class__ assignment: '{new}' {why} '{old}'"


def changed(make_one, assign, cls):
    """A new object, and the text of the TypeError that refused its change to `cls` (or None)."""
    t = make_one()
    try:
        assign(t, cls)
    except TypeError as error:
        return t, str(error)
    return t, None


def failures(table):
    """Every way in which the table's cases go wrong, as lines of text."""
    found = []
    for kind, make_one in table.instances.items():
        own = kind.split(".")[0]  # "S.__new__" is an object of S
        old = table.classes[own]
        for target in table.targets:
            new = table.classes[target]
            accepted = table.accepted(own, target)
            for path, assign in PATHS.items():
                label = f"{kind} -> {target} by {path}"
                t, refusal = changed(make_one, assign, new)
                if accepted != (refusal is None):
                    found.append(f"{label}: {'refused, ' + refusal if refusal else 'accepted'}")
                    continue
                if refusal is not None and refusal != table.message(own, target):
                    found.append(f"{label}: {refusal!r}")
                if type(t) is not (new if accepted else old):
                    found.append(f"{label}: the object is of {type(t).__name__}")
                for name, operation in table.operations.items():
                    t, twin = changed(make_one, assign, new)[0], make_one()
                    got = outcome(lambda: operation(t)), table.state(t)
                    expected = outcome(lambda: operation(twin)), table.state(twin)
                    if got != expected:
                        found.append(f"{label}, then {name}: {got} where the twin gives {expected}")
    return found


def tensor_table(x, y, z):
    """Objects of classes of the element types x, and of x and y, changed to classes of x, y and
    z: a subclass, a subclass of it, two bound bases in both orders, and BaseTensor."""
    X, Y, Z = (getattr(libVemo, "Tensor_" + name) for name in (x, y, z))
    S = seen(type("S", (X,), {}))
    classes = {
        "X": X,
        "Y": Y,
        "Base": libVemo.BaseTensor,
        "S": S,
        "S2": type("S2", (X,), {}),
        "SS": type("SS", (S,), {}),
        "SY": type("SY", (Y,), {}),
        "XY": type("XY", (X, Y), {}),
        "SSY": type("SSY", (S, Y), {}),  # the bound types of XY, through a subclass
        "YX": type("YX", (Y, X), {}),
        "XZ": type("XZ", (X, Z), {}),  # as many bound types as XY, and the same first base
        "SB": type("SB", (libVemo.BaseTensor,), {}),
    }
    instances = {
        kind: (lambda cls=classes[kind]: make(cls))
        for kind in ["X", "S", "SS", "XY", "SSY", "YX", "XZ", "Base", "SB"]
    }
    instances["S.__new__"] = lambda: classes["S"].__new__(classes["S"])  # nothing built yet

    def state(t):
        return (
            [outcome(lambda part=part: list(part.__iter__(t))) for part in (X, Y, Z)],
            outcome(lambda: list(t)),
            outcome(lambda: exported(t)),
            outcome(lambda: t.dims()),
        )

    return Table(
        classes=classes,
        bound={"X", "Y", "Base"},
        instances=instances,
        targets=list(classes),
        alike=[{"S", "S2", "SS"}, {"XY", "SSY"}],
        operations={
            "nothing": lambda t: None,
            "t[1]": lambda t: t[1],
            "t[3] = v": lambda t: t.__setitem__(3, value(X, 7)),
            "X.__getitem__(t, 1)": lambda t: X.__getitem__(t, 1),
            "Y.__getitem__(t, 1)": lambda t: Y.__getitem__(t, 1),
            "Y.__setitem__(t, 3, v)": lambda t: Y.__setitem__(t, 3, value(Y, 7)),
            "X([4])[0:4] = t": lambda t: copied_into(X, t),
            "Y([4])[0:4] = t": lambda t: copied_into(Y, t),
            "Y.__init__(t, [2])": lambda t: Y.__init__(t, [2]),
        },
        state=state,
    )


def iterator_table(x):
    """Iterators over a tensor of x, and objects of Python subclasses of its iterator class,
    changed to the iterator class of every element type and to subclasses."""
    X = getattr(libVemo, "Tensor_" + x)
    Y = libVemo.Tensor_double if x != "double" else libVemo.Tensor_float
    IX, IY = type(iter(X([1]))), type(iter(Y([1])))
    IS = seen(type("IS", (IX,), {}))
    iterator_classes = {
        "iter:" + et.name: type(iter(et.cls([1]))) for et in ELEMENT_TYPES if et.name != x
    }
    classes = {
        "iter": IX,
        **iterator_classes,
        "IS": IS,
        "IS2": type("IS2", (IX,), {}),
        "ISS": type("ISS", (IS,), {}),
        "IXY": type("IXY", (IX, IY), {}),
        "IT": type("IT", (IX, Y), {}),  # an iterator class with a tensor part
        "IST": type("IST", (IS, Y), {}),  # the bound types of IT, through a subclass
        "SX": type("SX", (X,), {}),
    }

    def started():
        it = iter(make(X))
        next(it)
        return it

    def state(it):
        return outcome(lambda: list(Y.__iter__(it))), outcome(lambda: list(it))

    return Table(
        classes=classes,
        bound={"iter", *iterator_classes},
        instances={
            "iter": started,
            "IS": lambda: IS.__new__(IS),
            "IT": lambda cls=classes["IT"]: make(cls),
        },
        targets=list(classes),
        alike=[{"IS", "IS2", "ISS"}, {"IT", "IST"}],
        operations={
            "nothing": lambda it: None,
            "next(it)": lambda it: next(it),
            "Y.__getitem__(it, 1)": lambda it: Y.__getitem__(it, 1),
            "Y.__setitem__(it, 3, v)": lambda it: Y.__setitem__(it, 3, value(Y, 7)),
            "Y([4])[0:4] = it": lambda it: copied_into(Y, it),
        },
        state=state,
    )


def run_table(call):
    """The failures of a table made by `call` (code text), found in a child process."""
    folder = os.path.dirname(os.path.abspath(__file__))
    out = assert_isolated(
        f"""
        import sys
        sys.path.insert(0, {folder!r})
        import test_class_assignment as cases
        print("\\n".join(cases.failures(cases.{call})) or "none")
        """,
        timeout=300,
    )
    return out.strip()


@pytest.mark.parametrize(
    "x, y, z",
    [("float", "double", "int"), ("double", "float", "int"), ("char", "long", "int"),
     ("long", "char", "int")],
)
def test_tensor_class_changes(x, y, z):
    assert run_table(f"tensor_table({x!r}, {y!r}, {z!r})") == "none"


@pytest.mark.parametrize("et", ELEMENT_TYPES, ids=[et.name for et in ELEMENT_TYPES])
def test_iterator_class_changes(et):
    assert run_table(f"iterator_table({et.name!r})") == "none"


def test_class_assignment_keeps_each_instance_in_its_own_class():
    # CPython allows it between classes of one layout, which every bound class shares; through
    # another class the storage would be read as another C++ type. Apart: that read past the
    # elements.
    out = assert_isolated(
        """
        import itertools, libVemo
        bound = [libVemo.BaseTensor] + [getattr(libVemo, "Tensor_" + n) for n in {names!r}]
        accepted = []
        for a, b in itertools.permutations(bound, 2):
            t = a.__new__(a) if a is libVemo.BaseTensor else a([2])
            try:
                t.__class__ = b
                accepted.append((a.__name__, b.__name__))
            except TypeError:
                pass
        print(accepted)
        # Between Python subclasses of one class the assignment stays CPython's to allow.
        class A(libVemo.Tensor_int):
            pass
        class B(libVemo.Tensor_int):
            pass
        class C(libVemo.Tensor_float):
            pass
        a = A([2], 3)
        a.__class__ = B
        print(type(a).__name__, list(a))
        try:
            a.__class__ = C
        except TypeError:
            print("refused")
        """.format(names=[et.name for et in ELEMENT_TYPES])
    )
    assert out.splitlines() == ["[]", "B [3, 3]", "refused"]


def test_no_audit_hook_before_an_object_of_a_python_subclass():
    # The check is an audit hook, and every audited event of the process costs more with one
    # (id(), sys._getframe(), ...). Until an object of a class other than a bound one exists, no
    # object can change class, so a program that never subclasses gets none.
    out = assert_isolated(
        """
        import sys
        added = []
        sys.addaudithook(lambda event, args: event == "sys.addaudithook" and added.append(1))
        import libVemo
        t = libVemo.Tensor_float([3], 1.0)
        list(iter(t)), memoryview(t), t[0:2], reversed(t)
        libVemo.BaseTensor.__new__(libVemo.BaseTensor)
        try:
            t.__class__ = libVemo.Tensor_double
        except TypeError:
            pass
        class A(libVemo.Tensor_float):
            pass
        print(len(added))
        A([2]), A([2])
        print(len(added))
        """
    )
    assert out.split() == ["0", "1"]


@pytest.mark.skipif(not HAVE_NUMPY, reason="one call hands the constructor an array")
def test_objects_whose_storage_does_not_match_their_class_are_refused():
    # An audit hook that refuses new hooks with a RuntimeError makes CPython drop the module's
    # silently. Then CPython's own check alone stands, and lets an object change to a class of
    # more bound types: no call may read or write its storage through that class. Each call
    # raises, or is a second __init__, which pybind11 answers with None from the status byte of
    # the first part; the object, back in its class, holds what it held. Classes of two or more
    # bound bases, between which CPython would let objects move to other C++ types, make none.
    out = assert_isolated(
        """
        import operator, sys
        def no_new_hooks(event, args):
            if event == "sys.addaudithook":
                raise RuntimeError("no new hooks")
        sys.addaudithook(no_new_hooks)
        import numpy as np
        import libVemo
        F, D = libVemo.Tensor_float, libVemo.Tensor_double
        class A(F):
            pass
        class M(F, D):
            pass
        IF = type(iter(F([1])))
        class IS(IF):
            pass
        class IT(IF, D):
            pass

        def built(cls):
            t = cls.__new__(cls)
            F.__init__(t, [4], 1.5)
            return t

        def state(t):
            parts = []
            for part in (F, D):
                try:
                    parts.append(list(part.__iter__(t)))
                except TypeError:
                    parts.append(None)
            return parts

        for cls in (M, IT):
            for make in (lambda: cls([2]), lambda: cls.__new__(cls)):
                try:
                    make()
                    print(cls.__name__, "made")
                except TypeError as error:
                    print(error)
        # (how the object is made, its class, the class it is changed to)
        objects = [
            (lambda: built(A), A, M),
            (lambda: A.__new__(A), A, M),
            (lambda: IS.__new__(IS), IS, IT),
        ]
        calls = {
            "F.__getitem__(t, 0)": lambda t: F.__getitem__(t, 0),
            "D.__getitem__(t, 0)": lambda t: D.__getitem__(t, 0),
            "t[0]": lambda t: t[0],
            "t[0] = 1.0": lambda t: operator.setitem(t, 0, 1.0),
            "D.__setitem__(t, 1, 1e300)": lambda t: D.__setitem__(t, 1, 1e300),
            "D([2])[0:2] = t": lambda t: operator.setitem(D([2]), slice(0, 2), t),
            "memoryview(t)": lambda t: memoryview(t),
            "list(t)": lambda t: list(t),
            "next(t)": lambda t: next(t),
            "BaseTensor.size(t)": lambda t: libVemo.BaseTensor.size(t),
            "len(t)": lambda t: len(t),
            "D.__init__(t, [2])": lambda t: D.__init__(t, [2]),
            "F.__init__(t, array)": lambda t: F.__init__(t, np.ones(4, dtype=np.float32)),
        }
        for made, old, new in objects:
            for name, call in calls.items():
                t = made()
                before = state(t)
                t.__class__ = new  # let through: no hook
                try:
                    outcome = "returned " + repr(call(t))
                except BufferError as error:
                    outcome = "BufferError: " + str(error)
                except TypeError as error:
                    outcome = "TypeError"
                t.__class__ = old  # back, to be freed as what it is
                print(old.__name__, "->", new.__name__, "|", name, "|", outcome,
                      "|", "kept" if state(t) == before else "changed")
        """
    )
    lines = out.splitlines()
    refusal = ("instance allocation failed: '{}' derives from 2 bound C++ types, and an audit hook "
               "added earlier refused the check that keeps its objects from changing to classes "
               "of other C++ types")
    assert lines[:4] == [refusal.format(c) for c in ("M", "M", "IT", "IT")]
    assert len(lines) == 4 + 3 * 13
    for line in lines[4:]:
        change, name, outcome, kept = line.split(" | ")
        second_init = "__init__" in name and outcome == "returned None"
        assert kept == "kept" and (outcome == "TypeError" or second_init), line


def test_bases_and_method_order_leave_what_objects_hold():
    # Methods and slots come from the method resolution order, the storage from the bound types
    # pybind11 listed for the class. A change of __bases__ that would list others is refused, by
    # every path to it; a metaclass whose mro() adds a bound class makes the two disagree: each
    # method then finds what the storage holds, or refuses. Tensor_double's methods used to reach a
    # Tensor<float>, and its __init__ ended the process inside pybind11.
    out = assert_isolated(
        """
        import libVemo
        F, D = libVemo.Tensor_float, libVemo.Tensor_double

        def attempt(name, call):
            try:
                print(name, "|", call())
            except TypeError as error:
                print(name, "|", str(error).splitlines()[0])

        class A(F):
            pass
        a = A([4], 1.5)
        attempt("A.__bases__ = (F, D)", lambda: setattr(A, "__bases__", (F, D)))
        print([c.__name__ for c in A.__mro__])
        attempt("D.__getitem__(a, 0)", lambda: D.__getitem__(a, 0))
        attempt("D.__init__(a, [2])", lambda: D.__init__(a, [2]))
        attempt("A([2], 2.5)", lambda: list(A([2], 2.5)))
        attempt("type's descriptor", lambda: type.__dict__["__bases__"].__set__(A, (F, D)))
        attempt("the same bases", lambda: setattr(A, "__bases__", (F,)))

        class Meta(type(F)):
            def mro(cls):
                return (cls, D) + F.__mro__ if cls.__name__ == "C" else super().mro()
        class C(F, metaclass=Meta):
            pass
        attempt("C([4])", lambda: C([4]))
        c = C.__new__(C)
        attempt("F.__init__(c, [2], 0.5)", lambda: F.__init__(c, [2], 0.5))
        attempt("c[1]", lambda: c[1])
        attempt("F.__getitem__(c, 1)", lambda: F.__getitem__(c, 1))
        attempt("a.__class__ = C", lambda: setattr(a, "__class__", C))
        attempt("D.__len__(a)", lambda: D.__len__(a))
        print(type(a).__name__, list(F.__iter__(a)))
        """
    )
    assert out.splitlines() == [
        "A.__bases__ = (F, D) | __bases__ assignment: the bound C++ types of 'A' would change",
        "['A', 'Tensor_float', 'BaseTensor', 'pybind11_object', 'object']",
        "D.__getitem__(a, 0) | __getitem__(): incompatible function arguments. The following "
        "argument types are supported:",
        "D.__init__(a, [2]) | __init__(self, ...) called with invalid or missing `self` argument",
        "A([2], 2.5) | [2.5, 2.5]",
        "type's descriptor | __bases__ assignment: the bound C++ types of 'A' would change",
        "the same bases | None",
        "C([4]) | __init__(self, ...) called with invalid or missing `self` argument",
        "F.__init__(c, [2], 0.5) | None",
        "c[1] | __getitem__(): incompatible function arguments. The following argument types "
        "are supported:",
        "F.__getitem__(c, 1) | 0.5",
        "a.__class__ = C | None",
        "D.__len__(a) | 4",
        "C [1.5, 1.5, 1.5, 1.5]",
    ]
