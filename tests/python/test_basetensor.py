"""The BaseTensor class: its 23 methods as every typed tensor answers them."""

import pytest

import libVemo
from conftest import ELEMENT_TYPES, assert_isolated

Float = libVemo.Tensor_float

# name -> signature text of __doc__ (self is always BaseTensor), in registration order.
SIGNATURES = {
    "empty": "() -> bool",
    "dimX": "() -> int",
    "dimY": "() -> int",
    "dimD": "() -> int",
    "dimZ": "() -> int",
    "dimB": "() -> int",
    "size": "() -> int",
    "resize": "(, dims: List[int]) -> None",
    "reshape": "(, dims: List[int]) -> None",
    "clear": "() -> None",
    "synchronizeDToH": "() -> None",
    "synchronizeHToD": "() -> None",
    "synchronizeDToHBased": "() -> None",
    "synchronizeHBasedToD": "() -> None",
    "synchronizeDBasedToH": "() -> None",
    "synchronizeHToDBased": "() -> None",
    "op_assign": "(, arg0: libVemo.BaseTensor) -> libVemo.BaseTensor",
    "nbDims": "() -> int",
    "dims": "() -> List[int]",
    "isValid": "(, dev: int = -1) -> bool",
    "setValid": "(, dev: int = -1) -> None",
    "getType": "() -> std::type_info",
    "getTypeName": "() -> str",
}


def test_the_23_methods_in_order_with_their_signatures():
    methods = [k for k in vars(libVemo.BaseTensor) if not k.startswith("__")]
    assert methods == list(SIGNATURES)
    for name, text in SIGNATURES.items():
        expected = name + text.replace("(", "(self: libVemo.BaseTensor", 1)
        assert getattr(libVemo.BaseTensor, name).__doc__.splitlines()[0] == expected


def test_basetensor_cannot_be_constructed():
    with pytest.raises(TypeError) as info:
        libVemo.BaseTensor()
    assert str(info.value) == "libVemo.BaseTensor: No constructor defined!"


def test_every_class_answers_the_base_methods(element_type):
    t = element_type.cls([4, 3])
    assert isinstance(t, libVemo.BaseTensor)
    assert (t.nbDims(), t.dims(), t.size(), t.empty()) == (2, [4, 3], 12, False)
    assert t.getTypeName() == element_type.type_name


# dims -> dimX, dimY, dimD, dimZ, dimB, nbDims, size, empty
SHAPES = [
    ([], (0, 0, 0, 0, 0, 0, 0, True)),
    ([4], (4, 0, 0, 0, 4, 1, 4, False)),
    ([4, 3], (4, 3, 0, 4, 3, 2, 12, False)),
    ([4, 3, 2], (4, 3, 2, 2, 2, 3, 24, False)),
    ([4, 3, 2, 5], (4, 3, 2, 2, 5, 4, 120, False)),
    ([4, 3, 2, 5, 6], (4, 3, 2, 5, 6, 5, 720, False)),
    ([3, 0], (3, 0, 0, 3, 0, 2, 0, True)),
]


@pytest.mark.parametrize("dims, expected", SHAPES, ids=[str(s[0]) for s in SHAPES])
def test_shape_queries(dims, expected):
    t = Float(dims)
    got = (t.dimX(), t.dimY(), t.dimD(), t.dimZ(), t.dimB(), t.nbDims(), t.size(), t.empty())
    assert got == expected
    assert t.dims() == dims


def test_dims_holds_the_extents_of_one_moment_when_a_finaliser_resizes_the_tensor():
    # Making the list may run a garbage collection whose finalisers resize the tensor. Apart: the
    # list was filled from the new extents, past the items it was made with.
    out = assert_isolated(
        """
        import gc, libVemo
        t = libVemo.Tensor_float([2], 1.0)
        armed = [False]
        class Finaliser:
            def __init__(self):
                self.cycle = self
            def __del__(self):
                if armed[0]:
                    t.resize([1] * (50 if t.nbDims() == 1 else 1))
                    for _ in range(3):
                        Finaliser()  # garbage for the next collection
        class Pad:
            pass
        gc.set_threshold(1)
        for k in range(600):
            hold = [[] for _ in range(200)]  # empties the free list: dims() makes a new list
            pads = [Pad() for _ in range(k % 7)]  # shifts where in the call collections fall
            Finaliser()
            Finaliser()
            armed[0] = True
            d = t.dims()
            armed[0] = False
            del hold, pads
            assert d in ([2], [1], [1] * 50), d
        print("ok")
        """
    )
    assert out == "ok\n"


def test_dims_is_a_new_list_each_time():
    t = Float([2, 3])
    d = t.dims()
    d.append(9)
    assert t.dims() == [2, 3] and t.dims() is not t.dims()


def test_reshape_keeps_elements_or_refuses_unchanged():
    t = libVemo.Tensor_int([2, 3])
    with memoryview(t) as view:
        view.cast("B").cast("i")[:] = memoryview(bytes(range(24))).cast("i")
        before = view.tolist()
    t.reshape([3, 2])
    assert t.dims() == [3, 2]
    assert sum(memoryview(t).tolist(), []) == sum(before, [])
    with pytest.raises(RuntimeError) as info:
        t.reshape([4])
    assert str(info.value).endswith("does not match current size (3 2  = 6)\n")
    assert t.dims() == [3, 2]


def test_reshape_refuses_extents_whose_product_wraps():
    t = Float([0])
    with pytest.raises(RuntimeError):
        t.reshape([2**32, 2**32])  # the product wraps to 0 in size_t
    assert t.dims() == [0]


def test_resize_keeps_the_front_elements_and_adds_zeros():
    t = libVemo.Tensor_long([3, 2], 7)
    t.resize([4, 2])
    assert (t.dims(), t.size()) == ([4, 2], 8)
    assert sum(memoryview(t).tolist(), []) == [7] * 6 + [0, 0]
    t.resize([2])
    assert memoryview(t).tolist() == [7, 7]


@pytest.mark.parametrize(
    "dims, error",
    [
        ([2**32, 2**32], ValueError),
        ([2**62], ValueError),
        pytest.param([2**45], MemoryError, marks=pytest.mark.huge_allocation),
    ],
    ids=["product-overflows", "above-max-size", "out-of-memory"],
)
def test_failed_resize_leaves_the_tensor_unchanged(dims, error):
    t = libVemo.Tensor_double([2, 3], 1.5)
    with pytest.raises(error):
        t.resize(dims)
    assert (t.dims(), t.size()) == ([2, 3], 6)
    assert memoryview(t).tolist() == [[1.5] * 2] * 3


def test_clear_removes_extents_and_elements():
    t = libVemo.Tensor_short([2, 2], 3)
    t.clear()
    assert (t.dims(), t.nbDims(), t.size(), t.empty()) == ([], 0, 0, True)
    assert memoryview(t).tolist() == []


def test_synchronisation_methods_do_nothing():
    t = Float([2], 1.5)
    for name in [k for k in SIGNATURES if k.startswith("synchronize")]:
        assert getattr(t, name)() is None
    assert memoryview(t).tolist() == [1.5, 1.5]


def test_validity_flag():
    t = Float([1])
    assert t.isValid() is False and t.isValid(3) is False
    assert t.setValid() is None
    assert t.isValid() is True
    u = Float([1])
    u.setValid(dev=7)
    assert u.isValid(dev=0) is True
    for bad in (2.0, 2**31, "0"):
        with pytest.raises(TypeError):
            u.isValid(bad)


def test_type_identity():
    for et in ELEMENT_TYPES:
        t = et.cls()
        assert t.getTypeName() == et.type_name
        with pytest.raises(TypeError) as info:
            t.getType()
        assert str(info.value).startswith(
            "Unable to convert function return value to a Python type! The signature was\n\t"
            "(self: libVemo.BaseTensor) -> std::type_info"
        )
        assert isinstance(info.value.__cause__, TypeError)
        assert str(info.value.__cause__).startswith("Unregistered type : ")


class TestOpAssign:
    def test_converts_and_returns_self(self):
        target = Float([3], 9.0)
        source = libVemo.Tensor_int([3])
        with memoryview(source) as view:
            view[0], view[1], view[2] = 1, 2, 3
        assert target.op_assign(source) is target
        assert memoryview(target).tolist() == [1.0, 2.0, 3.0]
        assert target.dims() == [3]

    @pytest.mark.parametrize("source", [et for et in ELEMENT_TYPES], ids=lambda et: et.name)
    def test_every_pairing(self, source, element_type):
        target = element_type.cls([2, 2])
        src = source.cls([4])
        refused = source.name in ("char", "long long", "unsigned_long_long") and (
            source.name != element_type.name
        )
        if refused:
            with pytest.raises(RuntimeError, match="^tensor_cast\\(\\): tensor type not supported!$"):
                target.op_assign(src)
        else:
            assert target.op_assign(src) is target
        assert target.dims() == [2, 2]

    def test_refused_source_leaves_self_unchanged(self):
        target = Float([2], 4.0)
        with pytest.raises(RuntimeError):
            target.op_assign(libVemo.Tensor_char([2], "a"))
        assert memoryview(target).tolist() == [4.0, 4.0]

    def test_smaller_source_keeps_the_remaining_elements(self):
        target = libVemo.Tensor_double([4], 5.0)
        target.op_assign(libVemo.Tensor_short([2], 1))
        assert memoryview(target).tolist() == [1.0, 1.0, 5.0, 5.0]

    def test_larger_source_writes_only_what_fits(self):
        target = libVemo.Tensor_int([2], 5)
        target.op_assign(libVemo.Tensor_double([1000], 1.0))
        assert (target.dims(), memoryview(target).tolist()) == ([2], [1, 1])
        empty = libVemo.Tensor_int()
        empty.op_assign(libVemo.Tensor_double([1000], 1.0))
        assert empty.dims() == [] and memoryview(empty).tolist() == []

    def test_self_assignment_changes_nothing(self):
        t = Float([3], 2.5)
        assert t.op_assign(t) is t
        assert memoryview(t).tolist() == [2.5] * 3

    @pytest.mark.parametrize("other", [None, 3, [1, 2], "t"])
    def test_non_tensor_is_refused(self, other):
        with pytest.raises(TypeError):
            Float([1]).op_assign(other)


class TestExtentsArgument:
    @pytest.mark.parametrize(
        "dims", [[2, 3], (2, 3), range(2, 4), [True, 2], []], ids=repr
    )
    def test_sequences_of_ints(self, dims):
        t = Float([1])
        t.resize(dims)
        assert t.dims() == list(dims)

    def test_numpy_integers_and_float32(self, np):
        t = Float([1])
        t.resize(np.array([2, 3], dtype=np.int16))
        assert t.dims() == [2, 3]
        t.resize([np.uint8(4), np.float32(2.9)])
        assert t.dims() == [4, 2]

    @pytest.mark.parametrize(
        "dims", [[2.0], [-1], [2**64], "23", b"23", [None], 5, None], ids=repr
    )
    def test_refused_extents(self, dims):
        t = Float([2])
        with pytest.raises(TypeError):
            t.resize(dims)
        with pytest.raises(TypeError):
            t.reshape(dims)
        assert t.dims() == [2]

    def test_errors_while_reading_the_sequence_propagate(self):
        class Broken:
            def __len__(self):
                raise ZeroDivisionError("no length")

            def __getitem__(self, k):
                return 1

        with pytest.raises(ZeroDivisionError, match="no length"):
            Float([1]).resize(Broken())


UNCONSTRUCTED_CALLS = {
    "empty": "t.empty()",
    "dimX": "t.dimX()",
    "dimY": "t.dimY()",
    "dimD": "t.dimD()",
    "dimZ": "t.dimZ()",
    "dimB": "t.dimB()",
    "size": "t.size()",
    "resize": "t.resize([2])",
    "reshape": "t.reshape([0])",
    "clear": "t.clear()",
    "synchronizeDToH": "t.synchronizeDToH()",
    "synchronizeHToD": "t.synchronizeHToD()",
    "synchronizeDToHBased": "t.synchronizeDToHBased()",
    "synchronizeHBasedToD": "t.synchronizeHBasedToD()",
    "synchronizeDBasedToH": "t.synchronizeDBasedToH()",
    "synchronizeHToDBased": "t.synchronizeHToDBased()",
    "op_assign": "t.op_assign(cls([1]))",
    "op_assign-source": "cls([1]).op_assign(t)",
    "nbDims": "t.nbDims()",
    "dims": "t.dims()",
    "isValid": "t.isValid()",
    "setValid": "t.setValid()",
    "getType": "t.getType()",
    "getTypeName": "t.getTypeName()",
}


def test_unconstructed_objects_refuse_every_method():
    # Run apart: before the fix these calls read a tensor that was never built.
    calls = "".join(
        f"    check({name!r}, lambda: {code})\n" for name, code in UNCONSTRUCTED_CALLS.items()
    )
    out = assert_isolated(
        "import libVemo\n"
        "failures = []\n"
        "def check(name, call):\n"
        "    try:\n"
        "        call()\n"
        "        failures.append(name + ': no error')\n"
        "    except TypeError as e:\n"
        "        if 'incompatible function arguments' not in str(e):\n"
        "            failures.append(name + ': ' + str(e))\n"
        "    except Exception as e:\n"
        "        failures.append(name + ': ' + type(e).__name__)\n"
        "for name in [k for k in dir(libVemo) if k.startswith('Tensor_')]:\n"
        "    cls = getattr(libVemo, name)\n"
        "    t = cls.__new__(cls)\n" + calls + "    try:\n"
        "        cls.__init__(t, [2**32, 2**32])\n"  # the product overflows: ValueError
        "    except ValueError:\n"
        "        pass\n"
        "    t2 = t\n"
        "    check('after failed __init__', lambda: t2.size())\n"
        "print(failures)\n"
    )
    assert out.strip() == "[]"
