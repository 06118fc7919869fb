"""Slice reads and slice assignments of every tensor class, checked against Python lists."""

import pytest

import libVemo
from behaviour_cases import NUMERIC_CASES, TYPE_CASES, make, run_isolated

by_name = {c.name: c for c in TYPE_CASES}

SLICES = [
    slice(None),
    slice(2, 2),
    slice(5, 1),
    slice(None, None, 2),
    slice(None, None, -2),
    slice(4, 1, -1),
    slice(-2, None),
    slice(-100, 100),
    slice(1, -1, 3),
    slice(None, None, -1),
    slice(10, None, -4),
    slice(-(2**80), 2**80),
    slice(0, 1),
]


def elements(t):
    return [t[i] for i in range(len(t))]


@pytest.mark.parametrize("case", TYPE_CASES, ids=str)
@pytest.mark.parametrize("length", [0, 1, 5, 6])
def test_slice_read_selects_as_a_list_does(case, length):
    values = case.values(length)
    t = make(case, values)
    for s in SLICES:
        r = t[s]
        assert type(r) is case.cls
        assert r.dims() == [len(values[s])], s
        assert elements(r) == values[s], s
    assert elements(t) == values


def test_slice_read_is_flat_one_dimensional_and_independent():
    case = by_name["int"]
    t = make(case, list(range(6)), dims=[2, 3])
    assert t[:].dims() == [6] and elements(t[:]) == list(range(6))
    assert elements(t[::-1]) == list(range(5, -1, -1))
    assert case.cls()[:].dims() == [0]  # no extents gives one extent of 0
    r = t[0:3]
    r[0] = 100
    t[1] = 200
    assert elements(r) == [100, 1, 2] and elements(t) == [0, 200, 2, 3, 4, 5]
    t.setValid()
    assert t[0:2].isValid() is False and t.isValid() is True


def test_slice_of_a_subclass_instance_is_the_plain_class():
    class Sub(libVemo.Tensor_float):
        pass

    s = Sub([3], 1.0)
    assert type(s[0:2]) is libVemo.Tensor_float
    t = libVemo.Tensor_float([3])
    t[1:] = Sub([2], 4.0)  # an instance of a subclass is a tensor of the same class
    assert elements(t) == [0.0, 4.0, 4.0]


@pytest.mark.parametrize(
    "bad, error", [(slice(None, None, 0), ValueError), (slice("a", None), TypeError)]
)
def test_slice_errors_come_from_slice_unpacking_and_change_nothing(bad, error):
    case = by_name["float"]
    t = make(case, [1.0, 2.0, 3.0])
    u = make(case, [9.0, 9.0, 9.0])
    with pytest.raises(error):
        t[bad]
    with pytest.raises(error):
        t[bad] = u
    with pytest.raises(error):
        t[bad] = 9.0
    assert elements(t) == [1.0, 2.0, 3.0]


@pytest.mark.parametrize("key", [(0, 1), 1.5, None, Ellipsis], ids=repr)
def test_other_keys_raise_type_error(key):
    t = by_name["float"].cls([3])
    with pytest.raises(TypeError):
        t[key]
    with pytest.raises(TypeError):
        t[key] = 1.0


@pytest.mark.parametrize("case", TYPE_CASES, ids=str)
@pytest.mark.parametrize("length", [0, 1, 5, 6])
def test_slice_assignment_from_a_tensor_matches_list_assignment(case, length):
    values = case.values(length)
    fresh = case.values(length + 20)[length:]
    for s in SLICES:
        expected = list(values)
        n = len(expected[s])
        expected[s] = fresh[:n]
        t = make(case, values)
        t[s] = make(case, fresh[:n], dims=[n, 1] if n else [0])  # extents do not matter
        assert elements(t) == expected, s
        assert t.dims() == [length]


@pytest.mark.parametrize("case", TYPE_CASES, ids=str)
def test_slice_assignment_of_the_wrong_count_raises_and_writes_nothing(case):
    values = case.values(5)
    t = make(case, values)
    t.setValid()
    for s, count in [(slice(0, 3), 2), (slice(0, 3), 4), (slice(2, 2), 1), (slice(None), 0)]:
        with pytest.raises(RuntimeError) as e:
            t[s] = make(case, values[:count])
        assert str(e.value) == "Left and right hand size of slice assignment have different sizes!"
    assert elements(t) == values and t.isValid() is True


@pytest.mark.parametrize("case", TYPE_CASES, ids=str)
@pytest.mark.parametrize("length", [1, 4, 5])
def test_self_assignment_reads_the_operand_as_it_was(case, length):
    values = case.values(length)
    for s in [slice(None), slice(None, None, -1)]:
        t = make(case, values)
        t[s] = t
        expected = list(values)
        expected[s] = list(values)
        assert elements(t) == expected, s


@pytest.mark.parametrize("case", TYPE_CASES, ids=str)
@pytest.mark.parametrize("length", [0, 1, 6])
def test_slice_assignment_of_one_value_matches_list_assignment(case, length):
    values = case.values(length)
    value = case.values(length + 1)[length]
    for s in SLICES:
        expected = list(values)
        expected[s] = [value] * len(expected[s])
        t = make(case, values)
        t.setValid()
        t[s] = value
        assert elements(t) == expected, s
        assert t.dims() == [length] and t.isValid() is True


def test_slice_value_conversions():
    f = by_name["float"].cls([3])
    f[0:2] = 0.1
    assert elements(f) == [0.10000000149011612, 0.10000000149011612, 0.0]
    f[1:] = 2  # taken by the second, converting pass
    assert elements(f) == [0.10000000149011612, 2.0, 2.0]
    f[2:2] = 7.0
    assert elements(f) == [0.10000000149011612, 2.0, 2.0]
    i = by_name["int"].cls([3])
    for bad in (1.5, "1", [1, 2, 3], libVemo.Tensor_double([3])):
        with pytest.raises(TypeError):
            i[:] = bad
    with pytest.raises(TypeError):
        f[:] = libVemo.Tensor_double([3])
    assert elements(i) == [0, 0, 0]


@pytest.mark.parametrize("case", TYPE_CASES, ids=str)
def test_assigning_none_to_a_slice(case):
    t = make(case, case.values(3))
    error = ValueError if case.kind == "char" else TypeError
    with pytest.raises(error) as e:
        t[0:2] = None
    if case.kind == "char":
        assert str(e.value) == "Cannot convert None to a character"
    assert elements(t) == case.values(3)


def test_char_value_refusals_come_before_the_slice_is_looked_at():
    t = make(by_name["char"], ["a", "b", "c"])
    with pytest.raises(ValueError) as e:
        t[::0] = "ab"
    assert str(e.value) == "Expected a character, but multi-character string found"
    with pytest.raises(ValueError):
        t[0:1] = "\u0100"
    assert elements(t) == ["a", "b", "c"]


def test_bounds_whose_index_resizes_the_tensor_select_from_the_length_after_it():
    # As a list gives l[E():1000] as the elements left. Apart: a length read before __index__ ran
    # would read and write past the elements.
    out = run_isolated(
        """
        t = libVemo.Tensor_float([1000], 1.0)
        class Shrinking:
            def __index__(self):
                t.resize([2])
                return 0
        def restore():
            t.resize([1000])
            t.fill(1.0)
        print(list(t[Shrinking():1000]), list(t.__getitem__(slice(Shrinking(), 1000))))
        restore()
        t[Shrinking():1000] = 7.0
        print(list(t))
        restore()
        try:
            t[Shrinking():1000] = libVemo.Tensor_float([1000], 3.0)
        except RuntimeError as e:
            print(e)
        print(list(t))
        """
    )
    assert out == [
        "[1.0, 1.0] [1.0, 1.0]",
        "[7.0, 7.0]",
        "Left and right hand size of slice assignment have different sizes!",
        "[1.0, 1.0]",
    ]
