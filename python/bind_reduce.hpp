#pragma once

#include <pybind11/pybind11.h>

#include "../tensor/tensor.hpp"
#include "char_value.hpp"

namespace Vemo {
namespace python {

// sum and mean share one member-pointer type, so one dispatch routine serves both; fill goes
// through the virtual table, with the value taken as every other element value is.
template <class T, class Class> void bindReductionsAndFill(Class &cls) {
    namespace py = pybind11;
    using Reduction = double (Tensor<T>::*)(bool) const;
    const Reduction sum = &Tensor<T>::sum;
    const Reduction mean = &Tensor<T>::mean;
    cls.def("sum", sum, py::arg("valAbs") = false);
    cls.def("mean", mean, py::arg("valAbs") = false);
    cls.def(
        "fill", [](Tensor<T> &t, ValueArg<T> value) { t.fill(static_cast<T>(value)); },
        py::arg("value"));
}

} // namespace python
} // namespace Vemo
