"""Buffer export: formats, shapes and strides, sharing, and refusals while exports live."""

import gc

import pytest

import libVemo
from conftest import ELEMENT_TYPES, assert_isolated

Float = libVemo.Tensor_float
RESIZE_REFUSAL = "Existing exports of data: object cannot be re-sized"


def test_format_itemsize_and_writable(element_type):
    with memoryview(element_type.cls([5])) as view:
        assert (view.format, view.itemsize, view.readonly) == (
            element_type.format,
            element_type.itemsize,
            False,
        )
        assert (view.shape, view.strides, view.nbytes) == ((5,), (element_type.itemsize,),
                                                           5 * element_type.itemsize)


# dims -> shape and strides in units of the item size
LAYOUTS = [
    ([3, 2], (2, 3), (3, 1)),
    ([4], (4,), (1,)),
    ([2, 3, 4], (4, 3, 2), (6, 2, 1)),
    ([0, 3], (3, 0), (0, 1)),
    ([2, 1, 3, 2], (2, 3, 1, 2), (6, 2, 2, 1)),
    ([], (0,), (1,)),  # no extents: an empty one-dimensional buffer, never a 0-d one
]


@pytest.mark.parametrize("dims, shape, strides", LAYOUTS, ids=[str(c[0]) for c in LAYOUTS])
def test_shape_is_reversed_with_c_strides(element_type, dims, shape, strides):
    with memoryview(element_type.cls(dims)) as view:
        assert view.ndim == len(shape)
        assert view.shape == shape
        assert view.strides == tuple(s * element_type.itemsize for s in strides)
        assert view.c_contiguous


# Layouts at the edge of Py_ssize_t: (class, dims, (shape, strides) or None for a refusal). Empty
# tensors are built at once, so only the layout arithmetic is tried.
HUGE_LAYOUTS = [
    ("float", [0, 2**63], None),  # an extent past Py_ssize_t
    ("unsigned_char", [0, 2**64 - 1], None),
    ("float", [2**62, 0], None),  # a stride of 2**64 bytes
    ("double", [2**60, 0], None),  # a stride of 2**63 bytes
    ("int", [2**31, 2**31, 0], None),
    ("unsigned_char", [2**63 - 1, 0], ((0, 2**63 - 1), (2**63 - 1, 1))),  # the largest that fit
    ("float", [0, 2**61], ((2**61, 0), (0, 4))),
    ("short", [0, 2**62, 2**62], ((2**62, 2**62, 0), (0, 0, 2))),
]


@pytest.mark.parametrize("name, dims, layout", HUGE_LAYOUTS, ids=[str(c[1]) for c in HUGE_LAYOUTS])
def test_layouts_past_py_ssize_t_are_refused(name, dims, layout):
    t = getattr(libVemo, "Tensor_" + name)(dims)
    if layout is None:
        with pytest.raises(BufferError):
            memoryview(t)
    else:
        with memoryview(t) as view:
            assert (view.shape, view.strides, view.nbytes) == (*layout, 0)
    t.resize([2])  # a refused request leaves no export behind
    assert t.dims() == [2]


def test_consumer_index_maps_to_multi_index():
    t = libVemo.Tensor_int([3, 2])
    with memoryview(t) as view:
        flat = view.cast("B").cast("i")
        for k in range(6):
            flat[k] = k
        assert view[1, 0] == 3  # flat element 3 is multi-index (0, 1)
        view[0, 1] = 9  # writes flat element 1, multi-index (1, 0)
        assert flat.tolist() == [0, 9, 2, 3, 4, 5]
        del flat


def test_numpy_shares_the_elements(np, element_type):
    t = element_type.cls([3, 2])
    a = np.asarray(t)
    assert a.dtype == np.dtype(element_type.dtype) and a.shape == (2, 3)
    assert a.flags.writeable and a.flags.c_contiguous
    assert np.shares_memory(a, np.asarray(t))
    a[...] = 7
    with memoryview(t) as view:
        assert view.cast("B").cast(view.format).tolist() == [7] * 6
    copy = np.array(t)
    assert not np.shares_memory(copy, a)
    del a


def test_array_in_and_out_keeps_flat_elements_reversing_the_shape(np):
    a = np.arange(6, dtype=np.float32).reshape(2, 3)
    b = np.asarray(Float(a))
    assert b.shape == (3, 2)
    assert b.ravel().tolist() == a.ravel().tolist()


class TestExportsBlockReallocation:
    @pytest.mark.parametrize("call", [lambda t: t.resize([8]), lambda t: t.clear()],
                             ids=["resize", "clear"])
    def test_refused_while_a_view_lives(self, call):
        t = Float([2, 2], 1.0)
        view = memoryview(t)
        with pytest.raises(BufferError) as info:
            call(t)
        assert str(info.value) == RESIZE_REFUSAL
        assert t.dims() == [2, 2] and view.tolist() == [[1.0, 1.0], [1.0, 1.0]]
        view.release()
        call(t)

    def test_every_export_is_counted(self):
        t = Float([4])
        first, second = memoryview(t), memoryview(t)
        first.release()
        with pytest.raises(BufferError):
            t.resize([1])
        second.release()
        t.resize([1])
        assert t.dims() == [1]

    def test_numpy_exports_count_until_the_array_is_gone(self, np):
        t = Float([4])
        a = np.asarray(t)
        part = a[1:]
        del a
        with pytest.raises(BufferError):
            t.clear()
        del part
        gc.collect()
        t.clear()
        assert t.size() == 0

    def test_exports_of_one_tensor_do_not_block_another(self):
        t, u = Float([4]), Float([4])
        with memoryview(t):
            u.resize([100])
        assert u.size() == 100

    def test_other_operations_stay_allowed(self):
        t = libVemo.Tensor_int([2, 3], 1)
        with memoryview(t) as view:
            t.reshape([3, 2])
            t.op_assign(libVemo.Tensor_int([6], 5))
            t.setValid()
            assert view.tolist() == [[5, 5]] * 3  # the view keeps the layout it was given

    def test_fresh_export_after_resize_sees_the_new_elements(self):
        t = libVemo.Tensor_short([2], 3)
        t.resize([5])
        with memoryview(t) as view:
            assert view.tolist() == [3, 3, 0, 0, 0]

    def test_python_subclasses_count_too(self):
        class Sub(libVemo.Tensor_double):
            pass

        s = Sub([3], 2.0)
        with memoryview(s) as view:
            assert view.format == "d" and view.tolist() == [2.0] * 3
            with pytest.raises(BufferError):
                s.resize([6])
        s.resize([6])


def test_unconstructed_objects_refuse_a_buffer():
    # Apart: before the fix this read a tensor that was never built.
    out = assert_isolated(
        """
        import libVemo
        results = set()
        for name in [k for k in dir(libVemo) if k.startswith('Tensor_')]:
            cls = getattr(libVemo, name)
            t = cls.__new__(cls)
            for attempt in range(2):
                try:
                    memoryview(t)
                    results.add('exported')
                except BufferError:
                    results.add('BufferError')
            try:
                bytes(t)
            except BufferError:
                results.add('bytes refused')
        print(sorted(results))
        """
    )
    assert out.strip() == "['BufferError', 'bytes refused']"


def test_unconstructed_objects_refuse_numpy(np):
    out = assert_isolated(
        """
        import numpy, libVemo
        t = libVemo.Tensor_float.__new__(libVemo.Tensor_float)
        a = numpy.asarray(t)
        print(a.dtype, a.shape)
        """
    )
    # NumPy falls back to an object scalar holding the tensor: no element memory is read.
    assert out.split() == ["object", "()"]


def test_request_flags_are_honoured():
    # A C consumer's requests, made through PyObject_GetBuffer (apart: a wrong view could crash).
    out = assert_isolated(
        """
        import ctypes, libVemo

        class Py_buffer(ctypes.Structure):
            _fields_ = [("buf", ctypes.c_void_p), ("obj", ctypes.py_object),
                        ("len", ctypes.c_ssize_t), ("itemsize", ctypes.c_ssize_t),
                        ("readonly", ctypes.c_int), ("ndim", ctypes.c_int),
                        ("format", ctypes.c_char_p), ("shape", ctypes.POINTER(ctypes.c_ssize_t)),
                        ("strides", ctypes.POINTER(ctypes.c_ssize_t)),
                        ("suboffsets", ctypes.c_void_p), ("internal", ctypes.c_void_p)]

        api = ctypes.pythonapi
        api.PyObject_GetBuffer.argtypes = [ctypes.py_object, ctypes.POINTER(Py_buffer), ctypes.c_int]
        api.PyBuffer_Release.argtypes = [ctypes.POINTER(Py_buffer)]
        SIMPLE, WRITABLE, FORMAT, ND, STRIDES = 0, 0x1, 0x4, 0x8, 0x18
        C_CONTIGUOUS, F_CONTIGUOUS = 0x38, 0x58

        def request(t, flags):
            view = Py_buffer()
            try:
                api.PyObject_GetBuffer(t, ctypes.byref(view), flags)
            except BufferError:
                return "BufferError"
            try:
                shape = [view.shape[k] for k in range(view.ndim)] if view.shape else None
                strides = [view.strides[k] for k in range(view.ndim)] if view.strides else None
                return (view.len, view.ndim, view.format, shape, strides)
            finally:
                api.PyBuffer_Release(ctypes.byref(view))

        t = libVemo.Tensor_int([3, 2])
        for flags in (SIMPLE, WRITABLE | FORMAT, ND, STRIDES | FORMAT, C_CONTIGUOUS,
                      F_CONTIGUOUS):
            print(request(t, flags))
        print(request(libVemo.Tensor_int([1, 4]), F_CONTIGUOUS))
        # An empty buffer is contiguous in every order.
        print(request(libVemo.Tensor_int([2, 0, 3]), F_CONTIGUOUS))
        t.resize([1])  # every request above was released
        print(t.dims())
        """
    )
    assert out.splitlines() == [
        "(24, 1, None, None, None)",
        "(24, 1, b'i', None, None)",
        "(24, 2, None, [2, 3], None)",
        "(24, 2, b'i', [2, 3], [12, 4])",
        "(24, 2, None, [2, 3], [12, 4])",
        "BufferError",
        "(16, 2, None, [4, 1], [4, 4])",
        "(0, 3, None, [3, 0, 2], [0, 8, 4])",
        "[1]",
    ]
