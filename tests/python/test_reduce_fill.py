"""sum, mean and fill of every tensor class."""

import math

import numpy as np
import pytest

import libVemo
from behaviour_cases import TYPE_CASES, make

by_name = {c.name: c for c in TYPE_CASES}

# (class, elements, sum, sum of magnitudes)
SUMS = [
    ("float", [1.5] * 6, 9.0, 9.0),
    ("float", [-1.5, 2.5], 1.0, 4.0),
    ("float", [0.1, 0.2], float(np.float32(0.1)) + float(np.float32(0.2)), None),
    ("double", [-3e9, 1.0], -2999999999.0, 3000000001.0),
    ("int", [-3, 4], 1.0, 7.0),
    ("short", [-(2**15), 2**15 - 1], -1.0, 2.0**16 - 1),
    ("char", ["\xe9"], -23.0, 23.0),
    ("char", ["a", "\0"], 97.0, 97.0),
    ("unsigned_char", [255, 1], 256.0, 256.0),
    ("unsigned_int", [2**32 - 1, 1], 2.0**32, 2.0**32),
    ("long", [-(2**63), 2**62], -(2.0**62), 2.0**63 + 2.0**62),
    ("long long", [2**53, 1], 2.0**53, 2.0**53),  # one rounding per addition
    ("unsigned_long", [2**64 - 1], 2.0**64, 2.0**64),
    ("unsigned_long_long", [2**64 - 1, 2**64 - 1], 2.0**65, 2.0**65),
]


@pytest.mark.parametrize("name, values, total, magnitude", SUMS)
def test_sum_and_mean(name, values, total, magnitude):
    t = make(by_name[name], values)
    magnitude = total if magnitude is None else magnitude
    for result, expected in [
        (t.sum(), total),
        (t.sum(False), total),
        (t.sum(valAbs=True), magnitude),
        (t.sum(True), magnitude),
        (t.mean(), total / len(values)),
        (t.mean(valAbs=True), magnitude / len(values)),
    ]:
        assert type(result) is float and result == expected


def test_sum_is_a_running_sum_in_store_order():
    values = np.float32([1e8, 1.0, -1e8, 1.0] * 3)
    t = libVemo.Tensor_float(values)
    running = 0.0
    for x in values:
        running += float(x)
    assert t.sum() == running


@pytest.mark.parametrize("case", TYPE_CASES, ids=str)
def test_empty_tensors_sum_to_zero_and_average_to_nan(case):
    for t in (case.cls(), case.cls([0]), case.cls([3, 0])):
        assert t.sum() == 0.0 and t.sum(True) == 0.0
        assert math.isnan(t.mean()) and math.isnan(t.mean(valAbs=True))


def test_val_abs_conversions():
    t = make(by_name["int"], [-3, 4])
    for flag, expected in [(None, 1.0), (0, 1.0), (0.0, 1.0), (1, 7.0), (2, 7.0), (0.5, 7.0),
                           (np.bool_(True), 7.0), (np.int64(0), 1.0)]:
        assert t.sum(flag) == expected, flag
    for bad in ("yes", [1], (1,)):
        with pytest.raises(TypeError):
            t.sum(bad)
        with pytest.raises(TypeError):
            t.mean(valAbs=bad)
    with pytest.raises(TypeError):
        t.sum(value=True)
    with pytest.raises(AttributeError):
        t.std()


@pytest.mark.parametrize("case", TYPE_CASES, ids=str)
def test_fill_sets_every_element_and_nothing_else(case):
    value = case.values(4)[3]
    t = make(case, case.values(6), dims=[3, 2])
    t.setValid()
    assert t.fill(value) is None
    assert list(t) == [value] * 6
    t.fill(value=case.values(4)[2])
    assert list(t) == [case.values(4)[2]] * 6
    assert t.dims() == [3, 2] and len(t) == 6 and t.isValid() is True
    empty = case.cls()
    assert empty.fill(value) is None and len(empty) == 0 and empty.dims() == []


# (class, value given, element stored)
FILL_CONVERSIONS = [
    ("float", 2, 2.0),
    ("float", 0.1, 0.10000000149011612),
    ("double", 0.1, 0.1),
    ("int", np.int32(7), 7),
    ("unsigned_char", 255, 255),
    ("char", "\xe9", "\xe9"),
    ("char", b"q", "q"),
]


@pytest.mark.parametrize("name, given, stored", FILL_CONVERSIONS)
def test_fill_converts_its_value(name, given, stored):
    t = by_name[name].cls([2])
    t.fill(given)
    assert list(t) == [stored, stored]


@pytest.mark.parametrize(
    "name, value, error, message",
    [
        ("int", 1.5, TypeError, None),
        ("int", 2**40, TypeError, None),
        ("int", "1", TypeError, None),
        ("unsigned_int", -1, TypeError, None),
        ("unsigned_char", 256, TypeError, None),
        ("float", None, TypeError, None),
        ("char", "ab", ValueError, "Expected a character, but multi-character string found"),
        ("char", "\u0100", ValueError, "Character code point not in range(0x100)"),
        ("char", None, ValueError, "Cannot convert None to a character"),
    ],
)
def test_fill_refusals_leave_the_tensor(name, value, error, message):
    case = by_name[name]
    t = make(case, case.values(3))
    with pytest.raises(error) as e:
        t.fill(value)
    if message is not None:
        assert str(e.value) == message
    assert list(t) == case.values(3)
    with pytest.raises(TypeError):
        t.fill()
