#pragma once

#include <algorithm>
#include <cstddef>

#include <pybind11/pybind11.h>

#include "../tensor/tensor.hpp"
#include "char_value.hpp"

namespace Vemo {
namespace python {

// The tensor as a flat sequence of its window: t[i], t[i] = v and len(t). The index overloads
// come before the slice overloads, so an int key never reaches a slice. Values are taken by value:
// their conversion (and the character checks) runs before the index is looked at.
template <class T, class Class> void bindElementAccess(Class &cls) {
    namespace py = pybind11;
    cls.def("__getitem__", [](const Tensor<T> &t, size_t index) -> T {
        if (index >= t.size())
            throw py::index_error();
        return t.begin()[static_cast<std::ptrdiff_t>(index)];
    });
    cls.def("__setitem__", [](Tensor<T> &t, size_t index, ValueArg<T> value) {
        if (index >= t.size())
            throw py::index_error();
        t.begin()[static_cast<std::ptrdiff_t>(index)] = static_cast<T>(value);
    });
    cls.def("__len__", [](const BaseTensor &t) { return t.size(); });
}

// v in t: a linear search of the window with T's own equality (NaN finds nothing, -0.0 finds 0.0).
template <class T, class Class> void bindContains(Class &cls) {
    cls.def("__contains__", [](const Tensor<T> &t, ValueArg<T> probe) {
        const auto last = t.end();
        return std::find(t.begin(), last, static_cast<T>(probe)) != last;
    });
}

} // namespace python
} // namespace Vemo
