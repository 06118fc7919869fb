#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <vector>

#include <pybind11/pybind11.h>

#include "../tensor/detail/huge_pages.hpp"
#include "../tensor/tensor.hpp"
#include "char_value.hpp"
#include "instance_tensor.hpp"

namespace Vemo {
namespace python {
namespace detail {

// The positions a Python slice selects from a flat sequence of `length` elements:
// start, start + step, ..., count of them, all in [0, length).
struct SliceSelection {
    std::ptrdiff_t start;
    std::ptrdiff_t step;
    size_t count;
};

// The bounds' __index__ may run Python code that resizes or clears t, so its length is read only
// once they are unpacked, as CPython's own sequences do.
inline SliceSelection selectSlice(PyObject *slice, const BaseTensor &t) {
    Py_ssize_t start, stop, step;
    // A zero step or a bound of the wrong type leaves its Python error set: raised unchanged.
    if (PySlice_Unpack(slice, &start, &stop, &step) < 0)
        throw pybind11::error_already_set();
    const Py_ssize_t count =
        PySlice_AdjustIndices(static_cast<Py_ssize_t>(t.size()), &start, &stop, step);
    return {start, step, static_cast<size_t>(count)};
}

// t[a:b:c]: a new one-dimensional tensor with copies of the selected elements, in a store of its
// own (allocated through the huge-page helper, directly or by the buffer constructor).
template <class T> std::unique_ptr<Tensor<T>> sliceOf(Tensor<T> &t, const SliceSelection &sel) {
    if (sel.count == 0)
        return std::make_unique<Tensor<T>>(std::vector<size_t>{0}, T());
    const auto src = t.begin() + sel.start;
    if (sel.step == 1) // one block copy into the new store
        return std::make_unique<Tensor<T>>(std::vector<size_t>{sel.count}, &*src);
    std::vector<T> values = Vemo::detail::reservedVector<T>(sel.count);
    values.resize(sel.count);
    const T *in = &*src;
    T *out = values.data();
    for (size_t i = 0; i < sel.count; ++i)
        out[i] = in[static_cast<std::ptrdiff_t>(i) * sel.step];
    return tensorOwning(std::vector<size_t>{sel.count}, std::move(values));
}

} // namespace detail

// t[a:b:c] reads a new one-dimensional tensor; t[a:b:c] = u copies a tensor of the same class in,
// t[a:b:c] = v stores one value. Registered after the index overloads, so only slices come here.
template <class T, class Class> void bindSlicing(Class &cls) {
    namespace py = pybind11;
    cls.def("__getitem__", [](Tensor<T> &t, const py::slice &s) {
        return detail::sliceOf(t, detail::selectSlice(s.ptr(), t));
    });
    cls.def("__setitem__", [](Tensor<T> &t, const py::slice &s, const Tensor<T> &operand) {
        const detail::SliceSelection sel = detail::selectSlice(s.ptr(), t);
        if (sel.count != operand.size())
            throw std::runtime_error(
                "Left and right hand size of slice assignment have different sizes!");
        if (sel.count == 0)
            return;
        // An operand on the target's own store (t[::-1] = t) is read as it was before the
        // assignment, as Python sequences do.
        std::vector<T> before;
        if (&operand.data() == &t.data())
            before.assign(operand.begin(),
                          operand.begin() + static_cast<std::ptrdiff_t>(sel.count));
        const T *in = before.empty() ? &*operand.begin() : before.data();
        const auto dst = t.begin() + sel.start;
        if (sel.step == 1) {
            std::copy(in, in + sel.count, dst);
            return;
        }
        for (size_t i = 0; i < sel.count; ++i)
            dst[static_cast<std::ptrdiff_t>(i) * sel.step] = in[i];
    });
    cls.def("__setitem__", [](Tensor<T> &t, const py::slice &s, ValueArg<T> argument) {
        const T value = argument;
        const detail::SliceSelection sel = detail::selectSlice(s.ptr(), t);
        if (sel.count == 0)
            return;
        const auto dst = t.begin() + sel.start;
        if (sel.step == 1) {
            std::fill(dst, dst + static_cast<std::ptrdiff_t>(sel.count), value);
            return;
        }
        for (size_t i = 0; i < sel.count; ++i)
            dst[static_cast<std::ptrdiff_t>(i) * sel.step] = value;
    });
}

} // namespace python
} // namespace Vemo
