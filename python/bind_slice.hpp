#pragma once

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <vector>

#include <pybind11/pybind11.h>

#include "../tensor/tensor.hpp"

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

inline SliceSelection selectSlice(const pybind11::slice &s, size_t length) {
    Py_ssize_t start, stop, step, count;
    // A zero step or a bound of the wrong type leaves its Python error set: raised unchanged.
    if (!s.compute(static_cast<Py_ssize_t>(length), &start, &stop, &step, &count))
        throw pybind11::error_already_set();
    return {start, step, static_cast<size_t>(count)};
}

} // namespace detail

// t[a:b:c] reads a new one-dimensional tensor; t[a:b:c] = u copies a tensor of the same class in,
// t[a:b:c] = v stores one value. Registered after the index overloads, so only slices come here.
template <class T, class Class> void bindSlicing(Class &cls) {
    namespace py = pybind11;
    cls.def("__getitem__", [](Tensor<T> &t, const py::slice &s) -> Tensor<T> {
        const detail::SliceSelection sel = detail::selectSlice(s, t.size());
        if (sel.count == 0)
            return Tensor<T>({0}, T());
        const auto src = t.begin() + sel.start;
        if (sel.step == 1) // one block copy into the new store
            return Tensor<T>(std::vector<size_t>{sel.count}, &*src);
        Tensor<T> result({sel.count}, T());
        auto out = result.begin();
        for (size_t i = 0; i < sel.count; ++i)
            out[static_cast<std::ptrdiff_t>(i)] = src[static_cast<std::ptrdiff_t>(i) * sel.step];
        return result;
    });
    cls.def("__setitem__", [](Tensor<T> &t, const py::slice &s, const Tensor<T> &operand) {
        const detail::SliceSelection sel = detail::selectSlice(s, t.size());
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
    cls.def("__setitem__", [](Tensor<T> &t, const py::slice &s, T value) {
        const detail::SliceSelection sel = detail::selectSlice(s, t.size());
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
