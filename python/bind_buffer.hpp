// The buffer protocol of the tensor classes: memoryview(t) and numpy.asarray(t) see the elements in
// place. Exports are counted on the element store (DataTensor<T>::exports_), so no tensor sharing
// it, in Python or in C++, can move or free the elements while a consumer still points at them.
#pragma once

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <vector>

#include <pybind11/pybind11.h>

#include "../tensor/tensor.hpp"
#include "instance_tensor.hpp"
#include "tensor_caster.hpp"

namespace Vemo {
namespace python {

namespace detail {
template <class T> bool storeExported(const BaseTensor &tensor) {
    const auto *typed = dynamic_cast<const Tensor<T> *>(&tensor);
    return typed != nullptr && Vemo::detail::StoreAccess::of(*typed).exports_ != 0;
}
} // namespace detail

// Called by the bindings that may move or free the element memory: a BufferError before anything
// changes (the native operations would refuse too, with std::runtime_error).
inline void refuseWhileExported(const BaseTensor &tensor) {
    const std::type_info &type = tensor.getType();
    bool exported = false;
#define VEMO_CHECK_EXPORTS(T, NAME)                                                                \
    if (&type == &typeid(T))                                                                       \
        exported = detail::storeExported<T>(tensor);
    VEMO_FOR_EACH_PYTHON_TYPE(VEMO_CHECK_EXPORTS)
#undef VEMO_CHECK_EXPORTS
    if (exported)
        throw pybind11::buffer_error("Existing exports of data: object cannot be re-sized");
}

namespace detail {

// What one export keeps until the consumer releases it: the layout it was handed (a later reshape
// must not change it under the consumer) and the store whose export count it holds. A tensor never
// changes its store object, and the consumer holds the Python object, so the store outlives this.
// One freed record is kept for the next export, which is usually made soon after (an export per
// call of memoryview(t) or numpy.asarray(t)); all of this runs with the interpreter lock held.
template <class T> struct TensorExport {
    static constexpr size_t inlineDims = 8;

    static TensorExport *make(DataTensor<T> &exported, size_t ndim) {
        TensorExport *record = spare;
        spare = nullptr;
        if (record == nullptr)
            record = static_cast<TensorExport *>(PyMem_Malloc(sizeof(TensorExport)));
        if (record == nullptr)
            return nullptr;
        record->store = &exported;
        record->shape = record->inlineLayout;
        if (ndim > inlineDims) {
            record->shape = static_cast<Py_ssize_t *>(PyMem_Malloc(2 * ndim * sizeof(Py_ssize_t)));
            if (record->shape == nullptr) {
                PyMem_Free(record);
                return nullptr;
            }
        }
        return record;
    }
    static void free(TensorExport *record) {
        if (record->shape != record->inlineLayout)
            PyMem_Free(record->shape);
        if (spare == nullptr)
            spare = record;
        else
            PyMem_Free(record);
    }

    static inline TensorExport *spare = nullptr;

    DataTensor<T> *store;
    Py_ssize_t *shape; // then the strides
    Py_ssize_t inlineLayout[2 * inlineDims];
};

// The consumer's layout: the extents in reverse order with C-contiguous byte strides, so its last
// axis is the tensor's first (fastest) extent; no extents give an empty one-dimensional buffer
// (zero dimensions would read as one element). False when an extent, a stride or the byte length
// does not fit a Py_ssize_t.
inline bool reversedLayout(const std::vector<size_t> &dims, Py_ssize_t itemsize, Py_ssize_t *shape,
                           Py_ssize_t *strides, Py_ssize_t &bytes) {
    const size_t n = dims.size();
    if (n == 0) {
        shape[0] = 0;
        strides[0] = itemsize;
        bytes = 0;
        return true;
    }
    Py_ssize_t step = itemsize; // the stride of extent k, then the byte length
    for (size_t k = 0; k < n; ++k) {
        if (dims[k] > static_cast<size_t>(PY_SSIZE_T_MAX))
            return false;
        const auto extent = static_cast<Py_ssize_t>(dims[k]);
        shape[n - 1 - k] = extent;
        strides[n - 1 - k] = step;
        if (__builtin_mul_overflow(step, extent, &step))
            return false;
    }
    bytes = step;
    return true;
}

inline int refuseBuffer(const char *why) {
    PyErr_SetString(PyExc_BufferError, why);
    return -1;
}

// The class's getter: fills the consumer's view directly from the tensor (no description object,
// no Python object per call), refuses objects without a tensor and layouts that do not fit, and
// counts the export on the store.
template <class T> int getTensorBuffer(PyObject *obj, Py_buffer *view, int flags) {
    if (view == nullptr)
        return refuseBuffer("buffer request without a view");
    view->obj = nullptr;
    const StoragePart part = tensorPart<T>(obj);
    Tensor<T> *tensor = part.constructed<Tensor<T>>();
    if (tensor == nullptr) {
        if (part.found)
            return refuseBuffer("the tensor of this object was never constructed");
        // This getter reached an object of another type (an inherited slot): it has no such buffer.
        PyErr_Format(PyExc_TypeError, "the storage of this '%s' object holds no %s",
                     Py_TYPE(obj)->tp_name, detail::classOf<T>()->type->tp_name);
        return -1;
    }
    DataTensor<T> &store = Vemo::detail::StoreAccess::of(*tensor);
    std::vector<T> *values;
    try {
        values = &store.elements(); // applies a pending store size first
    } catch (const std::bad_alloc &) {
        PyErr_NoMemory();
        return -1;
    } catch (const std::exception &e) {
        return refuseBuffer(e.what());
    }
    const size_t offset = static_cast<size_t>(tensor->begin() - values->begin());
    if (offset > values->size() || tensor->size() > values->size() - offset)
        return refuseBuffer("tensor window lies outside its element store");
    const std::vector<size_t> &dims = tensor->dims();
    if (dims.size() > static_cast<size_t>(INT_MAX))
        return refuseBuffer("tensor has too many extents for a buffer");
    const int ndim = dims.empty() ? 1 : static_cast<int>(dims.size());
    TensorExport<T> *record = TensorExport<T>::make(store, ndim);
    if (record == nullptr) {
        PyErr_NoMemory();
        return -1;
    }
    Py_ssize_t *shape = record->shape, *strides = shape + ndim, bytes;
    const char *refusal = nullptr;
    if (!reversedLayout(dims, sizeof(T), shape, strides, bytes))
        refusal = "tensor extents do not fit a buffer: an extent, a stride or the byte length "
                  "exceeds the largest Py_ssize_t";
    // The layout is C order; a consumer asking for Fortran order must not be handed it unless the
    // two coincide (no element at all, or at most one extent above 1).
    if (refusal == nullptr && (flags & PyBUF_F_CONTIGUOUS) == PyBUF_F_CONTIGUOUS && bytes != 0 &&
        std::count_if(shape, shape + ndim, [](Py_ssize_t extent) { return extent > 1; }) > 1)
        refusal = "tensor buffers are C-contiguous, not Fortran-ordered";
    if (refusal != nullptr) {
        TensorExport<T>::free(record);
        return refuseBuffer(refusal);
    }
    std::memset(view, 0, sizeof(Py_buffer));
    view->buf = values->data() + offset;
    view->len = bytes;
    view->itemsize = sizeof(T);
    view->ndim = 1;
    if ((flags & PyBUF_FORMAT) == PyBUF_FORMAT)
        view->format = const_cast<char *>(pybind11::format_descriptor<T>::value);
    // A shape request (PyBUF_ND) gets the shape; strides only when asked for too.
    if ((flags & PyBUF_ND) == PyBUF_ND) {
        view->ndim = ndim;
        view->shape = shape;
    }
    if ((flags & PyBUF_STRIDES) == PyBUF_STRIDES)
        view->strides = strides;
    ++store.exports_;
    view->internal = record;
    Py_INCREF(obj);
    view->obj = obj;
    return 0;
}

// Ends one export: the store's count goes down and the layout is freed.
template <class T> void releaseTensorBuffer(PyObject * /*obj*/, Py_buffer *view) {
    auto *record = static_cast<TensorExport<T> *>(view->internal);
    if (record == nullptr)
        return;
    --record->store->exports_;
    TensorExport<T>::free(record);
    view->internal = nullptr;
}

} // namespace detail

template <class T, class Class> void bindBuffer(Class &cls) {
    // The class is declared with the buffer protocol; the getter and release hook above take the
    // place of pybind11's on it (and, through slot inheritance, on its Python subclasses).
    auto *heapType = reinterpret_cast<PyHeapTypeObject *>(cls.ptr());
    heapType->as_buffer.bf_getbuffer = &detail::getTensorBuffer<T>;
    heapType->as_buffer.bf_releasebuffer = &detail::releaseTensorBuffer<T>;
}

} // namespace python
} // namespace Vemo
