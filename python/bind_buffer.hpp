// The buffer protocol of the tensor classes: memoryview(t) and numpy.asarray(t) see the elements in
// place. Exports are counted per tensor so that resize and clear, which may free the element
// memory, refuse while a consumer still points at it.
#pragma once

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <unordered_map>
#include <vector>

#include <pybind11/pybind11.h>

#include "../tensor/tensor.hpp"
#include "tensor_caster.hpp"

namespace Vemo {
namespace python {

namespace detail {
// Live buffer exports per tensor. An entry exists only while its count is positive; the consumer
// holds a reference to the Python object, so the tensor outlives its entry.
inline std::unordered_map<const BaseTensor *, Py_ssize_t> &exportCounts() {
    static std::unordered_map<const BaseTensor *, Py_ssize_t> counts;
    return counts;
}

// What a consumer's view keeps: the description pybind11 fills the view from, and the tensor whose
// export it counts.
struct __attribute__((visibility("hidden"))) TensorExport {
    pybind11::buffer_info info;
    const BaseTensor *tensor;
};
} // namespace detail

// Called by the bindings that may move or free the element memory.
inline void refuseWhileExported(const BaseTensor &tensor) {
    const auto &counts = detail::exportCounts();
    if (counts.find(&tensor) != counts.end())
        throw pybind11::buffer_error("Existing exports of data: object cannot be re-sized");
}

// The buffer description of a tensor: the extents in reverse order with C-contiguous strides, so
// the consumer's last axis is the tensor's first (fastest) extent.
template <class T> pybind11::buffer_info tensorBufferInfo(Tensor<T> &t) {
    const std::vector<size_t> &dims = t.dims();
    std::vector<pybind11::ssize_t> shape, strides;
    pybind11::ssize_t stride = sizeof(T);
    for (size_t extent : dims) {
        shape.push_back(static_cast<pybind11::ssize_t>(extent));
        strides.push_back(stride);
        stride *= static_cast<pybind11::ssize_t>(extent);
    }
    if (dims.empty()) {
        // A zero-dimensional buffer reads as one element; this tensor has none.
        shape.push_back(0);
        strides.push_back(sizeof(T));
    }
    std::reverse(shape.begin(), shape.end());
    std::reverse(strides.begin(), strides.end());
    std::vector<T> &store = t.data(); // applies a pending store size first
    T *first = store.data() + (t.begin() - store.begin());
    const auto ndim = static_cast<pybind11::ssize_t>(shape.size());
    return pybind11::buffer_info(first, sizeof(T), pybind11::format_descriptor<T>::format(), ndim,
                                 std::move(shape), std::move(strides), false);
}

namespace detail {
// Ends one export: the count goes down and the description is freed.
inline void releaseTensorBuffer(TensorExport *record) {
    if (record == nullptr)
        return;
    auto &counts = exportCounts();
    auto it = counts.find(record->tensor);
    if (it != counts.end() && --it->second <= 0)
        counts.erase(it);
    delete record;
}

// Replaces pybind11's getter: refuses objects without a tensor and failures of the description
// with BufferError instead of dereferencing a missing result or letting a C++ exception leave a C
// callback, and counts the export.
template <class T> int getTensorBuffer(PyObject *obj, Py_buffer *view, int flags) {
    namespace py = pybind11;
    if (view == nullptr) {
        PyErr_SetString(PyExc_BufferError, "buffer request without a view");
        return -1;
    }
    view->obj = nullptr;
    // The getter sits on this class and its Python subclasses only: find the tensor directly.
    static const py::detail::type_info *tensorType = py::detail::get_type_info(typeid(Tensor<T>));
    py::detail::value_and_holder vh =
        reinterpret_cast<py::detail::instance *>(obj)->get_value_and_holder(tensorType, false);
    if (!vh || !vh.holder_constructed()) {
        PyErr_SetString(PyExc_BufferError, "the tensor of this object was never constructed");
        return -1;
    }
    TensorExport *record = nullptr;
    try {
        Tensor<T> &tensor = *vh.value_ptr<Tensor<T>>();
        const std::vector<T> &store = tensor.data();
        const size_t offset = static_cast<size_t>(tensor.begin() - tensor.data().begin());
        if (offset > store.size() || tensor.size() > store.size() - offset) {
            PyErr_SetString(PyExc_BufferError, "tensor window lies outside its element store");
            return -1;
        }
        record = new TensorExport{tensorBufferInfo<T>(tensor), &tensor};
        ++exportCounts()[record->tensor];
    } catch (py::error_already_set &e) {
        delete record;
        e.restore();
        return -1;
    } catch (const std::bad_alloc &) {
        delete record;
        PyErr_NoMemory();
        return -1;
    } catch (const std::exception &e) {
        delete record;
        PyErr_SetString(PyExc_BufferError, e.what());
        return -1;
    }
    const py::buffer_info &info = record->info;
    // The layout is C order; a consumer asking for Fortran order must not be handed it unless the
    // two coincide (at most one extent above 1).
    if ((flags & PyBUF_F_CONTIGUOUS) == PyBUF_F_CONTIGUOUS &&
        std::count_if(info.shape.begin(), info.shape.end(),
                      [](py::ssize_t extent) { return extent > 1; }) > 1) {
        releaseTensorBuffer(record);
        PyErr_SetString(PyExc_BufferError, "tensor buffers are C-contiguous, not Fortran-ordered");
        return -1;
    }
    std::memset(view, 0, sizeof(Py_buffer));
    view->obj = obj;
    view->internal = record;
    view->buf = info.ptr;
    view->itemsize = info.itemsize;
    view->len = info.itemsize;
    for (py::ssize_t extent : info.shape)
        view->len *= extent;
    view->readonly = 0;
    view->ndim = 1;
    if ((flags & PyBUF_FORMAT) == PyBUF_FORMAT)
        view->format = const_cast<char *>(info.format.c_str());
    // A shape request (PyBUF_ND) gets the shape; strides only when asked for too.
    if ((flags & PyBUF_ND) == PyBUF_ND) {
        view->ndim = static_cast<int>(info.ndim);
        view->shape = const_cast<py::ssize_t *>(info.shape.data());
    }
    if ((flags & PyBUF_STRIDES) == PyBUF_STRIDES)
        view->strides = const_cast<py::ssize_t *>(info.strides.data());
    Py_INCREF(obj);
    return 0;
}

inline void releaseTensorBuffer(PyObject * /*obj*/, Py_buffer *view) {
    releaseTensorBuffer(static_cast<TensorExport *>(view->internal));
    view->internal = nullptr;
}
} // namespace detail

template <class T, class Class> void bindBuffer(Class &cls) {
    cls.def_buffer(&tensorBufferInfo<T>);
    // Our getter and release hook take the place of pybind11's on this class (and, through slot
    // inheritance, on its Python subclasses).
    auto *heapType = reinterpret_cast<PyHeapTypeObject *>(cls.ptr());
    heapType->as_buffer.bf_getbuffer = &detail::getTensorBuffer<T>;
    heapType->as_buffer.bf_releasebuffer = &detail::releaseTensorBuffer;
}

} // namespace python
} // namespace Vemo
