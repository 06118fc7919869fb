"""Iteration over every tensor class, including iterators that outlive changes of the store."""

import pytest

import libVemo
from behaviour_cases import TYPE_CASES, make, run_isolated

by_name = {c.name: c for c in TYPE_CASES}


@pytest.mark.parametrize("case", TYPE_CASES, ids=str)
@pytest.mark.parametrize("dims", [[], [0], [5], [3, 2], [2, 2, 3]], ids=repr)
def test_iteration_yields_the_window_in_flat_order(case, dims):
    count = 1
    for d in dims:
        count *= d
    count = count if dims else 0
    values = case.values(count)
    t = make(case, values, dims=dims)
    assert list(t) == values == [t[i] for i in range(count)]
    assert all(type(x) is type(y) for x, y in zip(t, values))
    assert tuple(t) == tuple(values)


def test_iterator_protocol():
    t = make(by_name["float"], [1.0, 2.0, 3.0])
    it = iter(t)
    assert iter(it) is it
    assert type(it).__name__ == "iterator"
    other = iter(t)
    assert [next(it), next(it)] == [1.0, 2.0]
    assert next(other) == 1.0  # iterators are independent
    assert next(it) == 3.0
    for _ in range(3):  # an exhausted iterator stays exhausted, even after writes
        with pytest.raises(StopIteration):
            next(it)
        t[2] = 9.0
    with pytest.raises(StopIteration):
        next(iter(libVemo.Tensor_float()))
    with pytest.raises(TypeError):
        next(t)  # iterable, not an iterator
    with pytest.raises(TypeError):
        libVemo.Tensor_float.__iter__(libVemo.Tensor_int([1]))


def test_elements_are_read_when_reached():
    t = make(by_name["float"], [1.0, 2.0, 3.0, 4.0])
    it = iter(t)
    assert next(it) == 1.0
    t[1] = 5.0
    t[2:4] = 7.0
    assert list(it) == [5.0, 7.0, 7.0]


def test_iterator_keeps_its_tensor_alive():
    out = run_isolated(
        """
        import gc
        it = iter(libVemo.Tensor_float([2], 1.0))
        gc.collect()
        print(list(it))
        """
    )
    assert out == ["[1.0, 1.0]"]


def test_an_assignment_to_the_iterator_class_next_wins():
    # Apart: it changes a class that every iterator of the process shares.
    out = run_isolated(
        """
        t = libVemo.Tensor_float([2], 1.0)
        kind = type(iter(t))
        registered = kind.__next__
        kind.__next__ = lambda it: 42
        it = iter(t)
        print(next(it), it.__next__(), next(it))
        kind.__next__ = registered
        print(list(iter(t)))
        """
    )
    assert out == ["42 42 42", "[1.0, 1.0]"]


def test_iterator_made_by_new_alone_is_refused():
    # Apart: its methods used to read a state that was never built.
    out = run_isolated(
        """
        results = set()
        for name in [k for k in dir(libVemo) if k.startswith("Tensor_")]:
            kind = type(iter(getattr(libVemo, name)([1])))
            bare = kind.__new__(kind)
            for call in (next, kind.__next__, iter, kind.__iter__, list):
                try:
                    call(bare)
                    results.add("accepted")
                except TypeError:
                    results.add("TypeError")
        print(sorted(results))
        """
    )
    assert out == ["['TypeError']"]


def test_reversed_tensor_iterates_last_to_first():
    case = by_name["unsigned_long_long"]
    values = case.values(4)
    assert list(reversed(make(case, values))) == values[::-1]


# Changes of the store between iter(t) and next(it): the iterator stops there and never reads
# store positions that may be gone. Run apart: reading freed memory could crash the interpreter.
STORE_CHANGES = {
    "grow": "t.resize([100000])",
    "shrink": "t.resize([2])",
    "clear": "t.clear()",
    "grow then shrink back to the same count": "t.resize([100000]); t.resize([4])",
    "clear then grow": "t.clear(); t.resize([100000])",
    # same count and, in practice, the same buffer: only the store's change count tells
    "clear then resize to the same count": "t.clear(); t.resize([4])",
    "resize to the same count": "t.resize([4])",
}


@pytest.mark.parametrize("case", TYPE_CASES[:3] + TYPE_CASES[-1:], ids=str)
@pytest.mark.parametrize("change", STORE_CHANGES.values(), ids=STORE_CHANGES.keys())
def test_iteration_ends_when_the_store_changes_size_or_place(case, change):
    out = run_isolated(
        f"""
        t = libVemo.Tensor_{case.name}([4])
        it = iter(t)
        next(it)
        {change}
        print(list(it), list(it))
        print(len(list(iter(t))) == len(t))
        """
    )
    assert out == ["[] []", "True"]


def test_iteration_continues_over_changes_that_leave_the_store_alone():
    t = make(by_name["int"], [1, 2, 3, 4, 5, 6], dims=[3, 2])
    it = iter(t)
    assert next(it) == 1
    t.reshape([6])
    t.fill(7)
    t.op_assign(make(by_name["int"], [8, 9]))
    t.setValid()
    assert list(it) == [9, 7, 7, 7, 7]
