// The tensor held by a Python instance of a tensor class, and the translation of C++ failures, for
// the C slots that answer before pybind11's dispatcher (buffer export, direct slots, iteration).
#pragma once

#include <exception>

#include <pybind11/pybind11.h>

#include "../tensor/tensor.hpp"

namespace Vemo {
namespace python {

namespace detail {
// A Python class deriving from several bound classes: find the part of Tensor<T>.
template <class T> Tensor<T> *tensorOfComposite(pybind11::detail::instance *inst) {
    namespace py = pybind11;
    static const py::detail::type_info *type = py::detail::get_type_info(typeid(Tensor<T>));
    py::detail::value_and_holder vh = inst->get_value_and_holder(type, false);
    return vh && vh.holder_constructed() ? vh.value_ptr<Tensor<T>>() : nullptr;
}
} // namespace detail

// The Tensor<T> of `self`, an instance of the class of T or of a Python subclass of it; null when
// that tensor was never constructed (cls.__new__(cls), or a failed __init__).
template <class T> inline Tensor<T> *constructedTensor(PyObject *self) {
    auto *inst = reinterpret_cast<pybind11::detail::instance *>(self);
    if (!inst->simple_layout)
        return detail::tensorOfComposite<T>(inst);
    // One bound C++ type: it can only be Tensor<T>.
    return inst->simple_holder_constructed ? static_cast<Tensor<T> *>(inst->simple_value_holder[0])
                                           : nullptr;
}

// Sets the Python error for the exception being handled, as pybind11's dispatcher would
// (registered translators first, then its default translation).
inline void setPythonErrorFromCurrentException() {
    namespace py = pybind11;
    if (py::detail::apply_exception_translators(
            py::detail::get_local_internals().registered_exception_translators) ||
        py::detail::apply_exception_translators(
            py::detail::get_internals().registered_exception_translators))
        return;
    PyErr_SetString(PyExc_SystemError, "Exception escaped from default exception translator!");
}

} // namespace python
} // namespace Vemo
