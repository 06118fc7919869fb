"""Pickling and copying a tensor are refused with TypeError, at every protocol."""

import pytest

from conftest import ELEMENT_TYPES, assert_isolated

CHILD = """
import copy, pickle
import libVemo
t = getattr(libVemo, {class_name!r})([2])
calls = [
    ("__reduce__()", lambda: t.__reduce__()),
    ("copy.copy", lambda: copy.copy(t)),
    ("copy.deepcopy", lambda: copy.deepcopy(t)),
] + [("__reduce_ex__(%d)" % p, lambda p=p: t.__reduce_ex__(p)) for p in range(6)] + [
    ("pickle.dumps(%d)" % p, lambda p=p: pickle.dumps(t, p)) for p in range(6)
]
for name, call in calls:
    try:
        call()
        print(name, "no error")
    except Exception as e:
        print(name, type(e).__name__, e)
"""


@pytest.mark.parametrize("et", ELEMENT_TYPES, ids=[et.name for et in ELEMENT_TYPES])
def test_pickling_and_copying_raise_type_error(et):
    # Apart: protocols 0 and 1 used to end in std::terminate.
    lines = assert_isolated(CHILD.format(class_name="Tensor_" + et.name)).splitlines()
    assert len(lines) == 15
    for line in lines:
        name, rest = line.split(" ", 1)
        assert rest == "TypeError cannot pickle 'libVemo.Tensor_%s' object" % et.name, name


BASE_CHILD = """
import copyreg
import libVemo
base = libVemo.BaseTensor.__base__
t = libVemo.Tensor_float([2])
calls = [
    ("the instance base", lambda: base()),
    ("a Python subclass of it", lambda: type("Sub", (base,), {})()),
    ("copyreg._reduce_ex(0)", lambda: copyreg._reduce_ex(t, 0)),
    ("copyreg._reduce_ex(1)", lambda: copyreg._reduce_ex(t, 1)),
]
for name, call in calls:
    try:
        call()
        print(name, "| no error")
    except Exception as e:
        print(name, "|", type(e).__name__)
"""


def test_instantiating_the_instance_base_raises_type_error():
    # Apart: pybind11's common base threw through its tp_new, ending the process.
    lines = assert_isolated(BASE_CHILD).splitlines()
    assert len(lines) == 4
    for line in lines:
        assert line.endswith("| TypeError"), line
