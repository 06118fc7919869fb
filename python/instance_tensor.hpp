// The tensor held by a Python instance of a tensor class, and the translation of C++ failures, for
// the C slots that answer before pybind11's dispatcher (buffer export, direct slots, iteration).
#pragma once

#include <exception>
#include <memory>
#include <vector>

#include <pybind11/pybind11.h>

#include "../tensor/tensor.hpp"
#include "instance_storage.hpp"
#include "tensor_caster.hpp"

namespace Vemo {
namespace python {

namespace detail {
// Set when the class is made (declare_tensor.hpp): a plain load on every call of a direct slot.
template <class T> inline const pybind11::detail::type_info *boundClass = nullptr;

template <class T> const pybind11::detail::type_info *classOf() { return boundClass<T>; }
} // namespace detail

// The part of the storage of `self` that holds a Tensor<T>, if it holds one.
template <class T> inline StoragePart tensorPart(PyObject *self) {
    return storagePart(self, detail::classOf<T>());
}

// The Tensor<T> that the storage of `self` holds; null when it holds none, or when that tensor was
// never constructed (cls.__new__(cls), or a failed __init__).
template <class T> inline Tensor<T> *constructedTensor(PyObject *self) {
    return constructedValue<Tensor<T>>(self, detail::classOf<T>());
}

// A new tensor whose store is `values`, with the given extents (whose product is the number of
// values) and a validity flag of its own, as every tensor a Python object holds.
template <class T>
std::unique_ptr<Tensor<T>> tensorOwning(const std::vector<size_t> &dims, std::vector<T> values) {
    size_t sliceSize = 0, size = 0;
    Vemo::detail::extentProducts(dims, sliceSize, size);
    return std::make_unique<Tensor<T>>(dims, std::make_shared<DataTensor<T>>(std::move(values)),
                                       std::make_shared<std::vector<char>>(1, char(0)), 0, size,
                                       sliceSize);
}

// Makes `inst`, an instance of the class of T whose tensor is not constructed, own `tensor`:
// pybind11's init_instance for the class (register the instance, then build its unique holder),
// without looking the class up on every call.
template <class T>
void adoptTensor(pybind11::detail::instance *inst, std::unique_ptr<Tensor<T>> tensor) {
    namespace py = pybind11;
    py::detail::value_and_holder vh = inst->get_value_and_holder(detail::classOf<T>());
    vh.value_ptr() = tensor.get();
    try {
        py::detail::register_instance(inst, vh.value_ptr(), vh.type);
    } catch (...) {
        vh.value_ptr() = nullptr; // still unconstructed: nothing for the instance to free
        throw;
    }
    vh.set_instance_registered();
    using Holder = std::unique_ptr<Tensor<T>>;
    new (std::addressof(vh.holder<Holder>())) Holder(std::move(tensor));
    vh.set_holder_constructed();
}

// A new Python object of the class of T that takes over `tensor`, as the registered methods return
// one.
template <class T> PyObject *newTensorObject(std::unique_ptr<Tensor<T>> tensor) {
    PyTypeObject *type = detail::classOf<T>()->type;
    PyObject *obj = type->tp_alloc(type, 0);
    if (obj == nullptr)
        throw pybind11::error_already_set();
    auto *inst = reinterpret_cast<pybind11::detail::instance *>(obj);
    try {
        inst->allocate_layout();
        adoptTensor(inst, std::move(tensor));
    } catch (...) {
        Py_DECREF(obj);
        throw;
    }
    return obj;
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
