"""Element access by flat index, length and membership of every tensor class."""

import math

import numpy as np
import pytest

import libVemo
from behaviour_cases import INTEGER_CASES, NUMERIC_CASES, TYPE_CASES, make

by_name = {c.name: c for c in TYPE_CASES}


@pytest.mark.parametrize("case", TYPE_CASES, ids=str)
def test_elements_round_trip_in_flat_order(case):
    values = case.values(6)
    t = make(case, values, dims=[3, 2])
    assert [t[i] for i in range(6)] == values
    assert all(type(t[i]) is type(values[i]) for i in range(6))
    assert t.dims() == [3, 2]
    # a write reaches only its own position
    t[4] = values[0]
    assert [t[i] for i in range(6)] == values[:4] + [values[0]] + values[5:]


@pytest.mark.parametrize("case", TYPE_CASES, ids=str)
def test_index_out_of_range_raises_empty_index_error_and_writes_nothing(case):
    values = case.values(3)
    t = make(case, values)
    for index in (3, 4, 2**64 - 1):
        with pytest.raises(IndexError) as e:
            t[index]
        assert str(e.value) == ""
        with pytest.raises(IndexError) as e:
            t[index] = values[0]
        assert str(e.value) == ""
    assert [t[i] for i in range(3)] == values
    with pytest.raises(IndexError):
        case.cls()[0]


@pytest.mark.parametrize("case", TYPE_CASES, ids=str)
@pytest.mark.parametrize("key", [-1, 2**64, 2.0, None, "1", (0,), [0]], ids=repr)
def test_keys_that_are_not_indices_raise_type_error(case, key):
    values = case.values(3)
    t = make(case, values)
    with pytest.raises(TypeError):
        t[key]
    with pytest.raises(TypeError):
        t[key] = values[0]
    assert [t[i] for i in range(3)] == values


@pytest.mark.parametrize("case", TYPE_CASES, ids=str)
def test_index_conversions(case):
    values = case.values(3)
    t = make(case, values)
    assert t[True] == values[1]
    assert t[np.int64(2)] == values[2]
    assert t[np.uint8(0)] == values[0]
    t[np.int64(1)] = values[2]
    assert t[1] == values[2]


@pytest.mark.parametrize(
    "dims, length",
    [([], 0), ([0], 0), ([4, 0], 0), ([0, 4], 0), ([5], 5), ([3, 2], 6), ([2, 3, 4], 24)],
)
def test_len_is_the_element_count_and_drives_truth(dims, length):
    for case in TYPE_CASES:
        t = case.cls(dims)
        assert len(t) == length
        assert bool(t) is (length != 0)
    # self is taken as the base class, so any tensor class answers
    assert libVemo.Tensor_float.__len__(libVemo.Tensor_int(dims)) == length


def test_methods_refuse_self_of_another_class():
    f, i = libVemo.Tensor_float([2]), libVemo.Tensor_int([2])
    with pytest.raises(TypeError):
        libVemo.Tensor_float.__getitem__(i, 0)
    with pytest.raises(TypeError):
        libVemo.Tensor_float.__setitem__(i, 0, 1.0)
    with pytest.raises(TypeError):
        libVemo.Tensor_float.__contains__(i, 0.0)
    with pytest.raises(TypeError):
        libVemo.Tensor_int.__getitem__(f, 0)


@pytest.mark.parametrize("case", TYPE_CASES, ids=str)
def test_contains_finds_exactly_the_window_elements(case):
    values = case.values(8)
    t = make(case, values[:5], dims=[5])
    assert all(v in t for v in values[:5])
    assert not any(v in t for v in values[5:])
    assert case.zero not in case.cls()


# (class, value written, value read back)
WRITE_CONVERSIONS = [
    ("float", 1, 1.0),
    ("float", 0.1, 0.10000000149011612),
    ("float", np.float32(2.5), 2.5),
    ("double", 0.1, 0.1),
    ("double", 3, 3.0),
    ("int", np.int64(5), 5),
    ("int", True, 1),
    ("long", -5, -5),
    ("short", -(2**15), -(2**15)),
    ("unsigned_char", 255, 255),
    ("unsigned_char", np.uint8(7), 7),
    ("unsigned_long_long", 2**64 - 1, 2**64 - 1),
    ("unsigned_int", 2**32 - 1, 2**32 - 1),
    ("char", "A", "A"),
    ("char", "\xe9", "\xe9"),
    ("char", "\0", "\0"),
    ("char", b"z", "z"),
]


@pytest.mark.parametrize("name, written, read", WRITE_CONVERSIONS)
def test_written_values_convert_to_the_element_type(name, written, read):
    t = by_name[name].cls([2])
    t[1] = written
    assert t[1] == read and type(t[1]) is type(read)
    assert t[0] == by_name[name].zero


# (class, value that fits no overload)
REFUSED_VALUES = [
    ("int", 1.5),
    ("int", 2.0),
    ("int", 2**40),
    ("unsigned_char", 256),
    ("unsigned_char", -1),
    ("unsigned_int", -1),
    ("unsigned_long_long", 2**64),
    ("short", 2**15),
    ("long", 2**63),
    ("float", "1"),
    ("double", None),
    ("char", 65),
]


@pytest.mark.parametrize("name, value", REFUSED_VALUES)
def test_values_that_do_not_convert_raise_type_error(name, value):
    t = by_name[name].cls([2])
    with pytest.raises(TypeError):
        t[0] = value
    with pytest.raises(TypeError):
        value in t
    assert t[0] == by_name[name].zero


@pytest.mark.parametrize(
    "value, message",
    [
        ("ab", "Expected a character, but multi-character string found"),
        ("", "Cannot convert empty string to a character"),
        ("\u0100", "Character code point not in range(0x100)"),
        (None, "Cannot convert None to a character"),
    ],
)
def test_char_refusals_raise_value_error_before_the_index_is_checked(value, message):
    t = make(by_name["char"], ["x", "y", "z"])
    for index in (0, 10):
        with pytest.raises(ValueError) as e:
            t[index] = value
        assert str(e.value) == message
    with pytest.raises(ValueError) as e:
        value in t
    assert str(e.value) == message
    assert [t[i] for i in range(3)] == ["x", "y", "z"]
    with pytest.raises(IndexError):
        t[10] = "a"


def test_char_bytes_read_as_latin_1_and_are_found():
    t = libVemo.Tensor_char([2])
    t[0] = "\xe9"
    assert ord(t[0]) == 233 and "\xe9" in t
    assert t[1] == "\0" and "\0" in t
    assert np.asarray(t).view(np.uint8)[0] == 0xE9


class BytesSubclass(bytes):
    pass


class ByteArraySubclass(bytearray):
    pass


MULTI = "Expected a character, but multi-character string found"
EMPTY = "Cannot convert empty string to a character"
RANGE = "Character code point not in range(0x100)"

# (value given for a char element, the byte stored, or the ValueError's message, or TypeError).
# A str is read as characters (code point below 256), bytes and bytearray as raw bytes: never
# decoded as UTF-8, so every byte string but one of length one is refused.
CHAR_VALUES = [
    ("", EMPTY),
    ("a", b"a"),
    ("\0", b"\0"),
    ("\xe9", b"\xe9"),
    ("\xff", b"\xff"),
    ("\u0100", RANGE),
    ("\u20ac", RANGE),
    ("\U0001f600", RANGE),
    ("ab", MULTI),
    ("a\xe9", MULTI),
    ("\xe9a", MULTI),
    ("\xe9\xe9\xe9", MULTI),
    ("abcd", MULTI),
    ("abcde", MULTI),
    (np.str_("\xe9"), b"\xe9"),
    (b"", EMPTY),
    (b"a", b"a"),
    (b"\0", b"\0"),
    (b"\x80", b"\x80"),
    (b"\xe9", b"\xe9"),
    (b"\xff", b"\xff"),
    (b"ab", MULTI),
    (b"\xc3\xa9", MULTI),  # UTF-8 of U+00E9
    (b"\xc0\x80", MULTI),  # overlong UTF-8 of NUL
    (b"\x80\x80", MULTI),
    (b"\xe2\x82\xac", MULTI),  # UTF-8 of U+20AC
    (b"abc", MULTI),
    (b"\xf0\x9f\x98\x80", MULTI),  # UTF-8 of U+1F600
    (b"\xff\x80\x80\x80", MULTI),
    (b"abcde", MULTI),
    (bytearray(b""), EMPTY),
    (bytearray(b"q"), b"q"),
    (bytearray(b"\xe9"), b"\xe9"),
    (bytearray(b"\xc3\xa9"), MULTI),
    (bytearray(b"\xe2\x82\xac"), MULTI),
    (bytearray(b"\xff\xff\xff\xff"), MULTI),
    (bytearray(b"\xf0\x9f\x98\x80\x80"), MULTI),
    (BytesSubclass(b"s"), b"s"),
    (BytesSubclass(b"\xc3\xa9"), MULTI),
    (ByteArraySubclass(b"\xfe"), b"\xfe"),
    (ByteArraySubclass(b""), EMPTY),
    (np.bytes_(b"n"), b"n"),
    (np.bytes_(b"\xc3\xa9"), MULTI),
    (memoryview(b"a"), TypeError),
]
CHAR_VALUE_IDS = [
    "%s %r" % (type(v).__name__, bytes(v) if isinstance(v, memoryview) else v) for v, _ in CHAR_VALUES
]


def _char_tensor():
    t = libVemo.Tensor_char([3])
    memoryview(t).cast("B")[:] = b"xyz"
    return t


# Each writes `value` into t (a tensor holding xyz) and returns the tensor written, with the
# statement syntax, so that t[i] = v also passes the direct slot in front of the bindings.
def _construct(t, value):
    return libVemo.Tensor_char([3], value)


def _set_item(t, value):
    t[1] = value
    return t


def _set_slice(t, value):
    t[::2] = value
    return t


def _fill(t, value):
    t.fill(value)
    return t


def _set_item_out_of_range(t, value):
    t[10] = value


# entry point: (write, the bytes it leaves for a stored byte b)
CHAR_WRITES = {
    "constructor": (_construct, lambda b: b * 3),
    "setitem": (_set_item, lambda b: b"x" + b + b"z"),
    "slice": (_set_slice, lambda b: b + b"y" + b),
    "fill": (_fill, lambda b: b * 3),
}


def _expect_refusal(call, outcome):
    with pytest.raises(ValueError if isinstance(outcome, str) else TypeError) as e:
        call()
    if isinstance(outcome, str):
        assert str(e.value) == outcome


@pytest.mark.parametrize("entry", CHAR_WRITES)
@pytest.mark.parametrize("value, outcome", CHAR_VALUES, ids=CHAR_VALUE_IDS)
def test_char_values_at_every_entry_point(entry, value, outcome):
    write, stored = CHAR_WRITES[entry]
    t = _char_tensor()
    if isinstance(outcome, bytes):
        assert bytes(memoryview(write(t, value))) == stored(outcome)
        return
    _expect_refusal(lambda: write(t, value), outcome)
    assert bytes(memoryview(t)) == b"xyz"


@pytest.mark.parametrize("value, outcome", CHAR_VALUES, ids=CHAR_VALUE_IDS)
def test_char_values_as_membership_probes_and_before_the_index(value, outcome):
    t = _char_tensor()
    if isinstance(outcome, bytes):
        assert (value in t) == (outcome in b"xyz")
        t[2] = chr(outcome[0])
        assert value in t
        with pytest.raises(IndexError):
            _set_item_out_of_range(t, value)
        return
    # a refused probe is never reported as absent, a refused value never as a bad index
    _expect_refusal(lambda: value in t, outcome)
    _expect_refusal(lambda: _set_item_out_of_range(t, value), outcome)
    assert bytes(memoryview(t)) == b"xyz"


@pytest.mark.parametrize("case", [c for c in NUMERIC_CASES if c.kind == "float"], ids=str)
def test_floating_membership_uses_element_equality(case):
    t = case.cls([3])
    t[0], t[1], t[2] = math.nan, -0.0, 2.0
    assert math.nan not in t
    assert 0.0 in t and -0.0 in t
    assert 2 in t  # the int probe is converted first
    t[1] = 0.1
    assert 0.1 in t  # the probe is rounded to the element type
    assert not case.cls([2], math.nan).__contains__(math.nan)


@pytest.mark.parametrize("case", INTEGER_CASES, ids=str)
def test_integer_membership_refuses_floats_and_out_of_range_probes(case):
    t = make(case, case.values(3))
    with pytest.raises(TypeError):
        1.0 in t
    with pytest.raises(TypeError):
        (case.lo - 1) in t
    with pytest.raises(TypeError):
        (case.hi + 1) in t
    assert case.lo in t and case.hi in t


def test_access_reads_the_live_store_after_shape_changes():
    t = make(by_name["int"], [1, 2, 3, 4, 5, 6], dims=[3, 2])
    t.reshape([6])
    assert [t[i] for i in range(6)] == [1, 2, 3, 4, 5, 6]
    t.resize([2])
    assert len(t) == 2 and [t[0], t[1]] == [1, 2]
    with pytest.raises(IndexError):
        t[2]
