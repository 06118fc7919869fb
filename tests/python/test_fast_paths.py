"""len(t), t[i], t[i] = v, t[a:b:c], next(it) and construction from an array answer through direct
slots; every outcome must equal the registered methods'."""

import math
import re

import pytest

import libVemo
from conftest import ELEMENT_TYPES, HAVE_NUMPY, assert_isolated


def outcome(call):
    try:
        value = call()
    except Exception as e:  # noqa: BLE001 - the exception is the outcome
        return (type(e), re.sub(r" at 0x[0-9a-f]+", "", str(e)))  # messages name each tensor
    if isinstance(value, libVemo.BaseTensor):
        value = (type(value), value.dims(), bytes(memoryview(value)), value.isValid())
    return ("value", value)


KEYS = [0, 2, 3, 10**6, -1, 2**64, 2**70, True, False, 1.0, "1", None, (0,), Ellipsis]
SLICES = [slice(None), slice(1, 3), slice(None, None, -1), slice(None, None, 2), slice(3, 0, -2),
          slice(-2, None), slice(-100, 100), slice(2, 2), slice(2**70, None, -(2**70)),
          slice(None, None, 0), slice("a", None), slice(None, 2.0)]


@pytest.mark.parametrize("et", ELEMENT_TYPES, ids=[et.name for et in ELEMENT_TYPES])
def test_indexing_and_length_match_the_methods(et):
    t = et.cls([3], et.values(1)[0])
    t[1] = et.values(2)[1]
    assert outcome(lambda: len(t)) == outcome(lambda: t.__len__())
    t.setValid()
    for key in KEYS + SLICES:
        assert outcome(lambda: t[key]) == outcome(lambda: t.__getitem__(key)), key
    assert outcome(lambda: t[3]) == (IndexError, "")
    assert t[1] == et.values(2)[1]


class Int(int):
    pass


class Float(float):
    pass


def values_to_store(et):
    """Values for t[i] = v: those the direct slot takes, and those it must leave to the methods."""
    common = [True, False, Int(3), Float(2.5), 1.5, 2, "1", "", None, b"a", [1]]
    if et.kind == "float":
        return common + [-0.0, math.nan, math.inf, 1e300, 2**70, Float("nan")]
    if et.kind == "char":
        return common + ["a", "\xe9", "\u0100", "ab", bytearray(b"z"), 65]
    return common + [et.low, et.high, et.low - 1, et.high + 1, -1, 0, 2**63, 2**64, -(2**63) - 1]


@pytest.mark.parametrize("et", ELEMENT_TYPES, ids=[et.name for et in ELEMENT_TYPES])
def test_item_assignment_matches_the_method(et):
    def store(assign, key, value):
        t = et.cls([3], et.values(1)[0])
        result = outcome(lambda: assign(t, key, value))
        return result, bytes(memoryview(t))

    def by_slot(t, key, value):
        t[key] = value

    def by_method(t, key, value):
        t.__setitem__(key, value)

    for key in [0, 2, 3, 10**6, -1, 2**64, True, 1.0, None]:
        for value in values_to_store(et):
            assert store(by_slot, key, value) == store(by_method, key, value), (key, value)
    if HAVE_NUMPY:
        import numpy

        for value in [numpy.float32(1.5), numpy.float64(2.5), numpy.int64(5), numpy.uint8(7)]:
            for key in [1, numpy.int64(1)]:
                assert store(by_slot, key, value) == store(by_method, key, value), (key, value)
    t = et.cls([2])
    with pytest.raises(Exception) as by_del:
        del t[0]
    with pytest.raises(Exception) as by_delitem:
        t.__delitem__(0)
    assert type(by_del.value) is type(by_delitem.value)


@pytest.mark.parametrize("et", ELEMENT_TYPES, ids=[et.name for et in ELEMENT_TYPES])
def test_next_matches_the_method(et):
    def walk(step):
        t = et.cls([3])
        for i, v in enumerate(et.values(3)):
            t[i] = v
        it = iter(t)
        seen = [outcome(lambda: step(it))]
        t[1] = et.values(4)[3]  # written before it is reached: yielded
        seen += [outcome(lambda: step(it)) for _ in range(4)]  # to the end, and past it
        changed = iter(t)
        seen.append(outcome(lambda: step(changed)))
        t.resize([3])  # the store changed since iter(t): the end
        seen += [outcome(lambda: step(changed)) for _ in range(2)]
        return seen

    by_slot = walk(next)
    assert by_slot == walk(lambda it: it.__next__())
    assert [type(v) for _, v in by_slot[:3]] == [type(et.zero)] * 3
    assert by_slot[3:5] == by_slot[6:8] == [(StopIteration, "")] * 2


def test_array_construction_matches_the_method(np):
    def by_slot(cls, *args, **kwargs):
        return cls(*args, **kwargs)

    def by_method(cls, *args, **kwargs):
        t = cls.__new__(cls)
        cls.__init__(t, *args, **kwargs)
        return t

    class Sub(np.ndarray):
        pass

    def arrays(dtype):
        flat = np.arange(1, 25).astype(dtype)
        readonly = flat.copy()
        readonly.flags.writeable = False
        raw = np.zeros(flat.nbytes + 1, np.uint8)
        unaligned = raw[1:].view(dtype)
        unaligned[...] = flat
        return [flat, flat.reshape(2, 3, 4), flat.reshape(4, 6)[:, ::2], flat[::-1],
                np.asfortranarray(flat.reshape(4, 6)), flat[:0], flat.reshape(4, 6)[:0],
                flat.reshape(4, 6)[:, :0], np.array(flat[0]), flat.astype(flat.dtype.newbyteorder()),
                unaligned, readonly, flat.view(Sub), flat.astype(np.float64), flat.astype(np.int64),
                np.array([3, 2])]

    for et in ELEMENT_TYPES:
        for arg in arrays(et.dtype):
            for args, kwargs in [((arg,), {}), ((), {"dims": arg}), ((arg, et.zero), {})]:
                assert outcome(lambda: by_slot(et.cls, *args, **kwargs)) == outcome(
                    lambda: by_method(et.cls, *args, **kwargs)
                ), (et.name, arg, kwargs)


def test_numpy_integer_keys_take_the_registered_route(np):
    t = ELEMENT_TYPES[5].cls([4], 7)
    assert t[np.int64(2)] == t.__getitem__(np.int64(2)) == 7
    assert outcome(lambda: t[np.int64(9)]) == outcome(lambda: t.__getitem__(np.int64(9)))


def test_subclass_methods_win():
    class Counted(ELEMENT_TYPES[5].cls):
        def __len__(self):
            return 42

        def __getitem__(self, key):
            return ("mine", key)

    t = Counted([3], 1)
    assert len(t) == 42
    assert t[0] == ("mine", 0)

    class Plain(ELEMENT_TYPES[0].cls):
        pass

    p = Plain([2], 1.5)
    assert len(p) == 2 and p[1] == 1.5


def test_length_follows_shape_changes():
    t = ELEMENT_TYPES[0].cls([2, 3], 0.0)
    t.resize([5])
    assert len(t) == 5
    t.clear()
    assert len(t) == 0
    assert outcome(lambda: t[0]) == (IndexError, "")


def test_unconstructed_instances_are_refused_like_the_methods():
    out = assert_isolated(
        """
        import libVemo
        for name in ["Tensor_float", "Tensor_long long", "Tensor_char"]:
            cls = getattr(libVemo, name)
            t = cls.__new__(cls)
            for call in (lambda: len(t), lambda: t[0], lambda: t[-1]):
                try:
                    call()
                except TypeError:
                    continue
                raise SystemExit("no TypeError from " + name)
        print("ok")
        """
    )
    assert out.strip() == "ok"
