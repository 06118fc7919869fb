"""The text form of every tensor class: str() and print()."""

import math

import numpy as np
import pytest

import libVemo
from behaviour_cases import TYPE_CASES, make
from conftest import assert_isolated, memory_limit

by_name = {c.name: c for c in TYPE_CASES}

# (extents, text of a Tensor_int holding 0, 1, 2, ... in flat order)
LAYOUTS = [
    ([], "\n"),
    ([0], "\n"),
    ([3], "0 1 2 \n"),
    ([3, 2], "0 1 2 \n3 4 5 \n"),
    ([2, 3], "0 1 \n2 3 \n4 5 \n"),
    ([0, 2], "\n\n"),
    ([3, 0], ""),
    ([2, 2, 2], "[0]:\n0 1 \n2 3 \n[1]:\n4 5 \n6 7 \n"),
    ([2, 1, 2, 2], "[0][0]:\n0 1 \n[1]:\n2 3 \n[1][0]:\n4 5 \n[1]:\n6 7 \n"),
    ([1, 1, 1, 2, 2], "[0][0][0]:\n0 \n[1][0]:\n1 \n[1][0][0]:\n2 \n[1][0]:\n3 \n"),
    ([2, 0, 2], "[0]:\n[1]:\n"),
    ([2, 2, 0], ""),
    ([0, 2, 2], "[0]:\n\n\n[1]:\n\n\n"),
    ([2, 2, 0, 3], "[0][1][2]"),
    ([2, 0, 2, 2], "[0][0]:\n[1]:\n[1][0]:\n[1]:\n"),
]


@pytest.mark.parametrize("dims, text", LAYOUTS, ids=lambda x: repr(x))
def test_layout_of_rows_and_slab_headers(dims, text):
    count = math.prod(dims) if dims else 0
    t = make(by_name["int"], list(range(count)), dims=dims)
    assert str(t) == text
    assert t.dims() == dims and [t[i] for i in range(count)] == list(range(count))


@pytest.mark.parametrize("case", TYPE_CASES, ids=str)
def test_every_class_prints_its_elements_row_by_row(case, capsys):
    values = case.values(6)
    shown = [("%g" % v) if case.kind == "float" else str(v) for v in values]
    if case.name in ("char", "unsigned_char"):  # written as raw bytes
        shown = list("abcdef")
        values = shown if case.kind == "char" else [ord(c) for c in shown]
    t = make(case, values, dims=[2, 3])
    expected = "".join(" ".join(shown[r * 2 : r * 2 + 2]) + " \n" for r in range(3))
    assert str(t) == expected
    print(t)
    assert capsys.readouterr().out == expected + "\n"


# (value, text) for Tensor_double; Tensor_float widens to double first.
FLOAT_FORMS = [
    (2.0, "2"),
    (1.5, "1.5"),
    (-0.25, "-0.25"),
    (0.1, "0.1"),
    (1e-5, "1e-05"),
    (1e5, "100000"),
    (1e6, "1e+06"),
    (1.2345678e6, "1.23457e+06"),
    (-0.0, "-0"),
    (math.inf, "inf"),
    (-math.inf, "-inf"),
    (math.nan, "nan"),
]


@pytest.mark.parametrize("name", ["float", "double"])
@pytest.mark.parametrize("value, text", FLOAT_FORMS, ids=repr)
def test_floating_elements_print_as_general_notation_at_six_digits(name, value, text):
    assert str(by_name[name].cls([1], value)) == text + " \n"


def test_floating_text_matches_printf_general_over_many_values():
    rng = np.random.default_rng(7)
    a = np.concatenate(
        [rng.standard_normal(2000) * 10.0 ** rng.integers(-30, 30, 2000), [1e-320, 3.4e38]]
    )
    t = libVemo.Tensor_double(a)
    assert str(t) == "".join("%g " % x for x in a) + "\n"
    f = libVemo.Tensor_float(a.astype(np.float32))
    assert str(f) == "".join("%g " % float(x) for x in a.astype(np.float32)) + "\n"


@pytest.mark.parametrize("name", ["char", "unsigned_char"])
def test_character_elements_print_as_raw_bytes(name):
    t = libVemo.Tensor_unsigned_char(np.array([72, 105, 0], dtype=np.uint8))
    if name == "char":
        t = make(by_name["char"], ["H", "i", "\0"])
    assert str(t) == "H i \0 \n"
    assert str(by_name[name].cls([2])) == "\0 \0 \n"


@pytest.mark.parametrize("name", ["char", "unsigned_char"])
@pytest.mark.parametrize("byte", [0x80, 0xC3, 0xE9, 0xFF])
def test_bytes_from_0x80_raise_unicode_decode_error_and_leave_the_tensor(name, byte):
    value = chr(byte) if name == "char" else byte
    t = by_name[name].cls([2])
    t[1] = value
    with pytest.raises(UnicodeDecodeError):
        str(t)
    assert t[1] == value and len(t) == 2


def test_integer_extremes():
    for case in [c for c in TYPE_CASES if c.kind == "int" and c.name != "unsigned_char"]:
        t = make(case, [case.lo, case.hi, 0])
        assert str(t) == "%d %d 0 \n" % (case.lo, case.hi), case.name


def test_tensor_from_array_prints_in_its_flat_order():
    t = libVemo.Tensor_float(np.array([[1, 2, 3], [4, 5, 6]], dtype=np.float32))
    assert str(t) == "1 2 \n3 4 \n5 6 \n"


def test_large_tensor_text_is_complete():
    n = 300_000  # several internal buffer flushes
    a = np.arange(n, dtype=np.int64) * 7919 - n
    t = libVemo.Tensor_long(a)
    assert str(t) == " ".join(map(str, a.tolist())) + " \n"
    t.reshape([1000, 300])
    text = str(t)
    assert text.count("\n") == 300 and text.startswith("-300000 -292081 ")


def test_thousands_of_extents_print_one_header_per_level():
    # Apart: the printer used to call itself once per extent and overflow the stack.
    out = assert_isolated(
        """
        import libVemo
        n = 200000
        print(str(libVemo.Tensor_float([1] * n)) == "[0]" * (n - 2) + ":\\n0 \\n")
        t = libVemo.Tensor_int([1] * 5000 + [2])
        t[1] = 9
        print(str(t) == "[0]" * 4999 + ":\\n0 \\n[1]" + "[0]" * 4998 + ":\\n9 \\n")
        """
    )
    assert out.split() == ["True", "True"]


TOO_LONG = [
    pytest.param([0, 2**62], id="2^62-empty-rows"),
    pytest.param([0, 2**40], id="2^40-empty-rows", marks=pytest.mark.huge_allocation),
    pytest.param([1, 1, 1, 0, 2**40], id="2^40-headers", marks=pytest.mark.huge_allocation),
]


@pytest.mark.parametrize("dims", TOO_LONG)
def test_text_beyond_memory_raises_memory_error_before_writing(dims):
    # Apart and with a capped address space: these used to write rows until memory ran out.
    out = assert_isolated(
        memory_limit()
        + f"""
import resource
import libVemo
def peak():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss << 10
t = libVemo.Tensor_float({dims!r})
before = peak()
try:
    str(t)
except MemoryError:
    print("MemoryError", peak() - before < 64 << 20)  # nothing was written
print(t.dims() == {dims!r}, len(t))
"""
    )
    assert out.split() == ["MemoryError", "True", "True", "0"]
