// The three constructors of a tensor class: empty, from extents and a value, and from an array.
// The array constructor is registered last so that a list of non-negative ints is always taken as
// extents; NumPy is imported only when a call reaches it.
#pragma once

#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "../tensor/tensor.hpp"
#include "tensor_caster.hpp"

namespace Vemo {
namespace python {

template <class T, class Class> void bindConstructors(Class &cls) {
    namespace py = pybind11;
    cls.def(py::init<>());
    cls.def(py::init<const std::vector<size_t> &, const T &>(), py::arg("dims"),
            py::arg("value") = T());
}

template <class T, class Class> void bindArrayConstructor(Class &cls) {
    namespace py = pybind11;
    using Array = py::array_t<T, py::array::c_style | py::array::forcecast>;
    cls.def(py::init([](const Array &array) {
        const py::buffer_info buffer = array.request();
        // The array's first axis becomes the first extent; the elements are copied in C order.
        const std::vector<size_t> dims(buffer.shape.begin(), buffer.shape.end());
        return new Tensor<T>(dims, static_cast<T *>(buffer.ptr));
    }));
}

} // namespace python
} // namespace Vemo
