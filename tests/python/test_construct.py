"""Construction from Python: the three __init__ overloads and which one a call reaches."""

import textwrap

import pytest

import libVemo
from conftest import HAVE_NUMPY, INTEGER_TYPES, assert_isolated, needs_numpy

Float = libVemo.Tensor_float


def contents(t):
    """(extents, flat elements) of a tensor, read through its buffer."""
    with memoryview(t) as view:
        flat = view.cast("B").cast(view.format).tolist() if view.nbytes else []
    if isinstance(t, libVemo.Tensor_char):
        flat = [chr(v % 256) for v in flat]  # char elements read back as Latin-1 characters
    return t.dims(), flat


def test_signatures_in_registration_order(element_type):
    value_word = {"float": "float", "int": "int", "char": "str"}[element_type.kind]
    default = {"float": "0.0", "int": "0", "char": "'\\x00'"}[element_type.kind]
    name = "libVemo.Tensor_" + element_type.name
    doc = element_type.cls.__init__.__doc__.splitlines()
    assert [line for line in doc if line[:1].isdigit()] == [
        f"1. __init__(self: {name}) -> None",
        f"2. __init__(self: {name}, dims: List[int], value: {value_word} = {default}) -> None",
        f"3. __init__(self: {name}, arg0: numpy.ndarray[numpy.{element_type.dtype}]) -> None",
    ]


def test_extents_and_default_value(element_type):
    t = element_type.cls([3, 2])
    assert contents(t) == ([3, 2], [element_type.zero] * 6)
    assert t.isValid() is False
    assert contents(element_type.cls()) == ([], [])
    assert contents(element_type.cls([])) == ([], [])
    assert contents(element_type.cls([0, 3])) == ([0, 3], [])


def test_extents_and_value(element_type):
    value = element_type.values(3)[2]
    assert contents(element_type.cls([2, 2], value)) == ([2, 2], [value] * 4)
    assert contents(element_type.cls(dims=(2,), value=value)) == ([2], [value] * 2)


@pytest.mark.parametrize("et", INTEGER_TYPES, ids=lambda et: et.name)
def test_integer_range_is_enforced(et):
    assert contents(et.cls([1], et.low)) == ([1], [et.low])
    assert contents(et.cls([1], et.high)) == ([1], [et.high])
    for bad in (et.low - 1, et.high + 1, 2.0):
        with pytest.raises(TypeError):
            et.cls([1], bad)


@pytest.mark.parametrize(
    "cls, value, expected",
    [
        ("Tensor_int", "np.int64(5)", 5),
        ("Tensor_unsigned_char", "np.uint8(7)", 7),
        ("Tensor_int", "np.float32(2.5)", 2),  # any number, truncated, in the converting pass
        ("Tensor_float", "np.float32(0.5)", 0.5),
        ("Tensor_double", "np.int16(3)", 3.0),
        ("Tensor_int", "np.float64(2.0)", TypeError),  # a float subclass: never an integer
    ],
)
def test_numpy_scalars_as_values(np, cls, value, expected):
    scalar = eval(value)
    make = lambda: getattr(libVemo, cls)([1], scalar)  # noqa: E731
    if expected is TypeError:
        with pytest.raises(TypeError):
            make()
    else:
        assert contents(make()) == ([1], [expected])


def test_float_values_are_narrowed_and_ints_taken():
    assert contents(Float([1], 0.1)) == ([1], [0.10000000149011612])
    assert contents(Float([3, 2], 1)) == ([3, 2], [1.0] * 6)
    assert contents(libVemo.Tensor_double([1], 0.1)) == ([1], [0.1])


@pytest.mark.parametrize(
    "value, byte",
    [("a", b"a"), ("\xe9", b"\xe9"), ("\0", b"\0"), (b"z", b"z"), (bytearray(b"q"), b"q")],
    ids=["ascii", "latin-1", "nul", "bytes", "bytearray"],
)
def test_char_values(value, byte):
    t = libVemo.Tensor_char([2], value)
    assert bytes(memoryview(t)) == byte * 2


@pytest.mark.parametrize(
    "value, message",
    [
        ("", "Cannot convert empty string to a character"),
        ("\u0100", "Character code point not in range(0x100)"),
        ("ab", "Expected a character, but multi-character string found"),
        (None, "Cannot convert None to a character"),
    ],
    ids=["empty", "above-latin-1", "two-characters", "none"],
)
def test_char_refusals_raise_value_error(value, message):
    with pytest.raises(ValueError) as info:
        libVemo.Tensor_char([2], value)
    assert str(info.value) == message


def test_char_refuses_ints():
    with pytest.raises(TypeError):
        libVemo.Tensor_char([2], 65)


@pytest.mark.parametrize(
    "call",
    [
        # One positional argument reaches the array constructor, which imports NumPy.
        pytest.param("Float('abc')", marks=needs_numpy),
        "Float([3, 2], 'x')",
        "Float(value=1.0)",
        "Float([1], 1.0, 2)",
    ],
)
def test_refused_calls_list_the_three_signatures(call):
    with pytest.raises(TypeError) as info:
        eval(call)
    text = str(info.value)
    assert text.startswith(
        "__init__(): incompatible constructor arguments. The following argument types are "
        "supported:\n"
        "    1. libVemo.Tensor_float()\n"
        "    2. libVemo.Tensor_float(dims: List[int], value: float = 0.0)\n"
        "    3. libVemo.Tensor_float(arg0: numpy.ndarray[numpy.float32])\n"
        "\nInvoked with: "
    )


@pytest.mark.parametrize(
    "dims, error",
    [([2**32, 2**32], ValueError), ([2**40, 2**40, 2**40], ValueError), ([2**62], ValueError)],
)
def test_extents_too_large_give_value_error(dims, error):
    with pytest.raises(error) as info:
        libVemo.Tensor_double(dims)
    assert str(info.value) == "cannot create std::vector larger than max_size()"


def test_second_init_changes_nothing():
    t = Float([2], 3.0)
    assert t.__init__([5]) is None
    assert t.__init__("not even valid") is None
    assert contents(t) == ([2], [3.0, 3.0])


# __init__ run again while an argument converts, by its __float__ or by the __array__ that NumPy
# asks for: the first tensor stays, as for any second __init__. Apart: the instance used to take
# a second holder and end the process when it was freed.
REENTRANT_INIT = {
    "value": """
        class V:
            def __float__(self):
                t.__init__([5])
                return 1.0
        print(t.__init__([3], V()))
        """,
    "array": """
        import numpy
        class V:
            def __array__(self, dtype=None):
                t.__init__([5])
                return numpy.ones(3, numpy.float32)
        print(t.__init__(V()))
        """,
}


@pytest.mark.parametrize(
    "code",
    [REENTRANT_INIT["value"], pytest.param(REENTRANT_INIT["array"], marks=needs_numpy)],
    ids=list(REENTRANT_INIT),
)
def test_init_run_again_by_a_conversion_keeps_the_first_tensor(code):
    out = assert_isolated(
        "import libVemo\nt = libVemo.Tensor_float.__new__(libVemo.Tensor_float)\n"
        + textwrap.dedent(code)
        + "print(t.dims(), list(t))\ndel t\nprint('freed')\n"
    )
    assert out.splitlines() == ["None", "[5] [0.0, 0.0, 0.0, 0.0, 0.0]", "freed"]


def test_init_with_a_foreign_self():
    with pytest.raises(TypeError) as info:
        Float.__init__(libVemo.Tensor_int(), [2])
    assert str(info.value) == "__init__(self, ...) called with invalid or missing `self` argument"


def test_python_subclass():
    class Sub(libVemo.Tensor_int):
        pass

    s = Sub([2], 4)
    assert contents(s) == ([2], [4, 4]) and s.size() == 2


# The overload table: call -> (extents, flat elements), for calls that may reach the array
# constructor (so they need NumPy).
ARRAY_CALLS = [
    ("Float([2.0, 3.0])", [2], [2.0, 3.0]),
    ("Float([-1, 2])", [2], [-1.0, 2.0]),
    ("Float([[1, 2], [3, 4]])", [2, 2], [1.0, 2.0, 3.0, 4.0]),
    ("Float(np.array([[1, 2, 3], [4, 5, 6]], dtype=np.float32))", [2, 3], [1, 2, 3, 4, 5, 6]),
    ("Float(np.array([1.5, 2.5]))", [2], [1.5, 2.5]),
    ("Float(np.array([3, 2]))", [3, 2], [0.0] * 6),
    ("libVemo.Tensor_long(np.array([3, 2]))", [2], [3, 2]),
    ("libVemo.Tensor_double(np.array([1.5, 2.5], dtype=np.float32))", [1, 2], [0.0, 0.0]),
    ("libVemo.Tensor_int(np.array([3, 2], dtype=np.int32))", [2], [3, 2]),
    ("libVemo.Tensor_int(np.array([3, 2], dtype=np.int64))", [3, 2], [0] * 6),
    ("Float([np.float32(2.9), np.int16(3)])", [2, 3], [0.0] * 6),
    ("Float(5)", [], []),
    ("Float(2.5)", [], []),
    ("Float(np.zeros((2, 0, 3), dtype=np.float32))", [2, 0, 3], []),
    ("Float(np.array([[1, 2, 3], [4, 5, 6]], dtype=np.float32, order='F'))", [2, 3],
     [1, 2, 3, 4, 5, 6]),
    ("Float(np.arange(12, dtype=np.float32).reshape(3, 4)[:, ::2])", [3, 2],
     [0, 2, 4, 6, 8, 10]),
]


@pytest.mark.parametrize("call, dims, flat", ARRAY_CALLS, ids=[c[0] for c in ARRAY_CALLS])
def test_overload_outcomes(np, call, dims, flat):
    t = eval(call)
    assert contents(t) == (dims, flat)


def test_zero_dimensional_array_length_error_propagates(np):
    with pytest.raises(TypeError, match="len\\(\\) of unsized object"):
        Float(np.array(5.0))


def test_array_of_own_dtype_for_every_class(np, element_type):
    if element_type.kind == "char":
        a = np.array([[65, 66, 67], [-1, 0, 1]], dtype=np.int8)
    else:
        a = np.array(element_type.values(6), dtype=element_type.dtype).reshape(2, 3)
    t = element_type.cls(a)
    assert t.dims() == [2, 3]
    with memoryview(t) as view:
        assert view.cast("B").cast(view.format).tolist() == a.ravel().tolist()
    # Round trip: the flat elements stay, the shape comes back reversed.
    back = np.asarray(t)
    assert back.shape == (3, 2) and back.ravel().tolist() == a.ravel().tolist()


def test_array_and_tensor_are_independent(np):
    a = np.arange(4, dtype=np.float32)
    t = Float(a)
    a[:] = 9
    assert contents(t) == ([4], [0.0, 1.0, 2.0, 3.0])
    np.asarray(t)[:] = 7
    assert a.tolist() == [9.0] * 4


def test_numpy_is_imported_only_by_the_array_constructor():
    out = assert_isolated(
        """
        import sys, libVemo
        T = libVemo.Tensor_float
        T(); T([3, 2]); T([3, 2], 1.5); T(dims=[2]); memoryview(T([2]))
        print('numpy' in sys.modules)
        for attempt in range(2):  # a failed import is tried again at the next such call
            try:
                T([1.5])
            except ImportError:
                print('ImportError')
            else:
                print('numpy' in sys.modules)
                break
        """
    )
    expected = ["True"] if HAVE_NUMPY else ["ImportError", "ImportError"]
    assert out.split() == ["False"] + expected
