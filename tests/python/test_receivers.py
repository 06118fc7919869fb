"""Methods reached through their class with something other than a tensor of that class as the
instance: every one refuses with the TypeError of a refused overload."""

import pytest

import libVemo
from conftest import ELEMENT_TYPES, assert_isolated

# Arguments after the instance that a real tensor of the class would accept, so that only the
# instance can be refused. `v` stands for a value of the element type, `cls` for the class.
BASE_CALLS = {
    "empty": [()],
    "dimX": [()],
    "dimY": [()],
    "dimD": [()],
    "dimZ": [()],
    "dimB": [()],
    "size": [()],
    "resize": [([2],)],
    "reshape": [([0],)],
    "clear": [()],
    "synchronizeDToH": [()],
    "synchronizeHToD": [()],
    "synchronizeDToHBased": [()],
    "synchronizeHBasedToD": [()],
    "synchronizeDBasedToH": [()],
    "synchronizeHToDBased": [()],
    "op_assign": [("source",)],
    "nbDims": [()],
    "dims": [()],
    "isValid": [(), (0,)],
    "setValid": [(), (0,)],
    "getType": [()],
    "getTypeName": [()],
}
TYPED_CALLS = {
    "__getitem__": [(0,), ("slice",)],
    "__setitem__": [(0, "v"), ("slice", "v"), ("slice", "source")],
    "__len__": [()],
    "__iter__": [()],
    "__contains__": [("v",)],
    "__reversed__": [()],
    "__str__": [()],
    "sum": [(), (True,)],
    "mean": [(), (True,)],
    "fill": [("v",)],
}

CHILD = """
import libVemo
cls = getattr(libVemo, {class_name!r})
calls = {calls!r}
typed = cls is not libVemo.BaseTensor
source = cls([1]) if typed else libVemo.Tensor_float([1])
v = source[0] if typed else None
other = libVemo.Tensor_int([1]) if cls is not libVemo.Tensor_int else libVemo.Tensor_float([1])
receivers = [None, 0, 2.5, "t", b"t", [1.0], object(), cls, iter(source)]
failures = []
for name, argument_lists in calls.items():
    method = getattr(cls, name)
    # __len__ takes any tensor: a tensor of another class is a valid instance there.
    wrong = receivers + ([other] if typed and name != "__len__" else [])
    for arguments in argument_lists:
        arguments = [{{"source": source, "v": v, "slice": slice(0, 1)}}.get(a, a)
                     if isinstance(a, str) else a for a in arguments]
        for receiver in wrong:
            try:
                method(receiver, *arguments)
                failures.append((name, repr(receiver), "no error"))
            except TypeError as e:
                if "incompatible function arguments" not in str(e):
                    failures.append((name, repr(receiver), str(e)))
            except Exception as e:
                failures.append((name, repr(receiver), type(e).__name__))
print(failures)
"""


@pytest.mark.parametrize(
    "class_name, calls",
    [("BaseTensor", BASE_CALLS)] + [("Tensor_" + et.name, TYPED_CALLS) for et in ELEMENT_TYPES],
    ids=["BaseTensor"] + [et.name for et in ELEMENT_TYPES],
)
def test_wrong_instances_are_refused(class_name, calls):
    # Apart: a None instance used to reach methods bound from member pointers as a null `this`.
    out = assert_isolated(CHILD.format(class_name=class_name, calls=calls))
    assert out.strip() == "[]"


def test_the_calls_cover_every_method():
    def methods(cls):
        return {k for k in vars(cls) if callable(getattr(cls, k)) and not k.startswith("__")} | {
            k for k in vars(cls) if k in TYPED_CALLS
        }

    assert methods(libVemo.BaseTensor) == set(BASE_CALLS)
    for et in ELEMENT_TYPES:
        assert methods(et.cls) == set(TYPED_CALLS)


@pytest.mark.parametrize("receiver", [None, 1, object()], ids=repr)
def test_init_refuses_a_wrong_instance(element_type, receiver):
    with pytest.raises(TypeError) as info:
        element_type.cls.__init__(receiver, [2])
    assert str(info.value) == (
        "__init__(self, ...) called with invalid or missing `self` argument"
    )

