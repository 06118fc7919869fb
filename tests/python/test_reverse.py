"""reversed() of every tensor class: a new tensor, extents and flat order reversed."""

import math

import pytest

import libVemo
from behaviour_cases import TYPE_CASES, make


@pytest.mark.parametrize("case", TYPE_CASES, ids=str)
@pytest.mark.parametrize("dims", [[], [0], [2, 0], [3], [2, 3], [2, 3, 4]], ids=repr)
def test_reversal_lists_extents_backwards_and_elements_last_to_first(case, dims):
    count = math.prod(dims) if dims else 0
    values = case.values(count)
    t = make(case, values, dims=dims)
    r = reversed(t)
    assert type(r) is case.cls
    assert r.dims() == dims[::-1] and len(r) == count
    assert [r[k] for k in range(count)] == values[::-1]
    assert list(r) == values[::-1]
    back = reversed(r)
    assert back.dims() == dims and list(back) == values
    assert t.dims() == dims and list(t) == values


def test_slabs_of_the_reversed_extents():
    t = make(TYPE_CASES[5], list(range(24)), dims=[2, 3, 4])
    text = str(reversed(t))  # extents [4, 3, 2]: two slabs of 12 elements
    assert text.startswith("[0]:\n23 22 21 20 \n") and "[1]:\n11 10 9 8 \n" in text


def test_reversal_is_a_tensor_not_an_iterator():
    r = reversed(libVemo.Tensor_float([2], 1.0))
    with pytest.raises(TypeError):
        next(r)


def test_result_is_independent_and_not_valid():
    case = TYPE_CASES[0]
    t = make(case, [1.0, 2.0, 3.0])
    t.setValid()
    r = reversed(t)
    assert r.isValid() is False and t.isValid() is True
    r[0] = 10.0
    t[2] = 20.0
    assert list(r) == [10.0, 2.0, 1.0] and list(t) == [1.0, 2.0, 20.0]


def test_reversing_a_subclass_instance_gives_the_plain_class():
    class Sub(libVemo.Tensor_float):
        pass

    assert type(reversed(Sub([2], 1.0))) is libVemo.Tensor_float
