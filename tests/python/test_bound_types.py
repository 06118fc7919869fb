"""What an object holds stays readable, writable and freeable through the bound C++ types it was
made with, whatever happens to its class's bases and to pybind11's list of them.

pybind11 caches the bound types of a class and drops the entry from a weakref callback on the
class, which CPython runs while objects of the class still live (collected together, or with a
finaliser that resurrects one) and which anyone can call; it then lists the types again from the
class's current bases. Each case changes the bases of a class (or of a Python base above it), lets
the entry be dropped one way or another, and reads, writes and frees its object: with the class
change check in, the change is refused; without it (an audit hook added earlier refused it),
CPython's own rules decide. Every call ends in TypeError or in the value the object holds, the
object reads back as it was made, nothing leaks, and the process ends well. Each case runs in a
process of its own, forked from an interpreter made for the hook's state, and ends through the
interpreter's exit.

Beside them: objects that are no tensors but whose class carries pybind11's module-local
attribute (with any capsule under it) are refused like any other, and no weakref callback that
the classes hold drops a reference to what it is given.
"""

import functools
import json
import os

import pytest

from bound_type_cases import CHANGES, DROPS, ENTRY_POINTS
from conftest import HAVE_NUMPY, NO_NEW_HOOKS, run_isolated

BASES_REFUSAL = "__bases__ assignment: the bound C++ types of '{}' would change"
ALLOCATION_REFUSAL = "instance allocation failed: "
LEAK = 4 << 20  # bytes not given back that count as a leak
BIG_DROPS = ("a cycle", "a resurrecting finaliser")  # the cases that free large parts, and measure

@functools.lru_cache(maxsize=None)
def _forked_results(calls, drop_hook, numpy):
    folder = os.path.dirname(os.path.abspath(__file__))
    code = f"import json, sys\nsys.path.insert(0, {folder!r})\n"
    code += "import numpy\n" if numpy else "sys.modules['numpy'] = None\n"
    code += (NO_NEW_HOOKS if drop_hook else "") + "import bound_type_cases as cases\n"
    code += f"print(json.dumps(cases.forked({list(calls)!r})))\n"
    done = run_isolated(code, timeout=600)
    assert done.returncode == 0, f"exit code {done.returncode}\n{done.stdout}{done.stderr[-3000:]}"
    return json.loads(done.stdout)


def in_child(call, drop_hook=False, numpy=False):
    """What `call` (an expression on bound_type_cases) found, in a process of its own that must
    end well. The calls of a kind run in one batch, in an interpreter of their own; NumPy stays
    out of it unless asked for: it makes each fork slower."""
    calls = tuple(c for c, h, n in ALL_CALLS if (h, n) == (drop_hook, numpy))
    how, found = _forked_results(calls, drop_hook, numpy)[call]
    assert how == "exit code 0", f"the process ended by {how}, having found {found}"
    return found


def case_faults(found, change, hook):
    """What went wrong in one case's findings."""
    faults = list(found["faults"])
    holds_several = CHANGES[change](False)[3][1:]
    if "made" in found:
        text = found["made"][2] if found["made"][:2] == ["raised", "TypeError"] else ""
        if hook or not holds_several or not text.startswith(ALLOCATION_REFUSAL):
            faults.append(f"the object was not made: {found['made']}")
        return faults
    if hook:
        named = "B" if change.endswith("above") else "A"
        if found["bases"] != ["raised", "TypeError", BASES_REFUSAL.format(named)]:
            faults.append(f"the change of bases gave {found['bases']}")
    for label, got, want in found["calls"]:
        refused = got[:2] == ["raised", "TypeError"]
        if not refused and not (want is not None and got == ["returned", want]):
            if label != "BaseTensor.size" or got[0] != "returned":
                faults.append(f"{label}: {got}")
    if not found["state"]:
        faults.append("the object no longer reads back as it was made")
    if found.get("grown", 0) > LEAK:
        faults.append(f"{found['grown']} bytes not given back")
    return faults


@pytest.mark.parametrize("hook", [True, False], ids=["the hook in", "the hook dropped"])
@pytest.mark.parametrize("drop", DROPS)
@pytest.mark.parametrize("change", CHANGES)
def test_objects_keep_the_bound_types_they_were_made_with(change, drop, hook):
    found = in_child(f"run_case({change!r}, {drop!r}, {drop in BIG_DROPS})", drop_hook=not hook)
    faults = case_faults(found, change, hook)
    assert not faults, "\n".join(faults)


def test_a_cache_entry_dropped_by_hand_is_gathered_again_alike():
    # The order of a class's bound types depends on the entries of its bases that pybind11 holds:
    # dropped and gathered again without them, (Tensor_float, Tensor_char) would read as
    # (Tensor_char, Tensor_float), with no change of bases at all.
    found = in_child("dropped_by_hand()")
    assert found == [[0.5, 1.5], ["a", "b"], [0.0]]


def test_without_the_hook_an_object_moved_to_a_class_of_more_bound_types_is_freed_as_made():
    # CPython lets an object of a one-base class move to a class of more bound types whose layout
    # base is alike; the first type that class lists need not be the one the object holds (a base
    # with slots decides the layout). Its reads are refused, and it is freed as the Tensor<char>
    # it holds: pybind11 would free it as a BaseTensor, the first type listed (SIGSEGV).
    found = in_child("moved_to_more_bound_types()", drop_hook=True)
    assert found == {
        "moved": ["returned", None],
        "Z.__getitem__": "TypeError",
        "X.__getitem__": "TypeError",
        "back": ["a", "b", "c"],
        "freed": True,
    }


CAPSULE_NAMES = ["a capsule of this module", "a capsule of the standard library", "an int"]
CAPSULE_NAMES += ["a capsule of NumPy"] if HAVE_NUMPY else []
CAPSULE_VALUES = CAPSULE_NAMES[:3] + [
    pytest.param("a capsule of NumPy", marks=pytest.mark.skipif(not HAVE_NUMPY, reason="NumPy"))
]


@pytest.mark.parametrize("entry", ENTRY_POINTS)
@pytest.mark.parametrize("value", CAPSULE_VALUES)
def test_an_object_whose_class_carries_a_module_local_capsule_is_refused(value, entry):
    numpy = value == "a capsule of NumPy"
    assert in_child(f"capsule_outcome({value!r}, {entry!r})", numpy=numpy) == ["raised", "TypeError"]


def test_no_weakref_callback_drops_a_reference_to_what_it_is_given():
    found = in_child("callback_refcounts()")
    assert all(found.values()), found


# Every call the tests above make, with the state of the interpreter they run in: (call, whether
# the hook is dropped, whether NumPy is imported).
ALL_CALLS = (
    [
        (f"run_case({change!r}, {drop!r}, {drop in BIG_DROPS})", not hook, False)
        for change in CHANGES
        for drop in DROPS
        for hook in (True, False)
    ]
    + [("dropped_by_hand()", False, False), ("moved_to_more_bound_types()", True, False)]
    + [
        (f"capsule_outcome({value!r}, {entry!r})", False, value == "a capsule of NumPy")
        for value in CAPSULE_NAMES
        for entry in ENTRY_POINTS
    ]
    + [("callback_refcounts()", False, False)]
)
