// The three constructors of a tensor class: empty, from extents and a value, and from an array.
// The array constructor is registered last so that a list of non-negative ints is always taken as
// extents; NumPy is imported only when a call reaches it.
#pragma once

#include <cstring>
#include <memory>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "../tensor/tensor.hpp"
#include "instance_tensor.hpp"
#include "tensor_caster.hpp"

namespace Vemo {
namespace python {

template <class T, class Class> void bindConstructors(Class &cls) {
    namespace py = pybind11;
    cls.def(py::init<>());
    cls.def(py::init<const std::vector<size_t> &, const T &>(), py::arg("dims"),
            py::arg("value") = T());
}

namespace detail {

// Tensor_T(a) with `a` an exact, aligned, C-contiguous ndarray of the class's own dtype whose first
// extent is above 0, on an object not yet constructed: the registered overloads refuse such an
// array as a list of extents (its items are NumPy scalars or arrays, never ints) and copy it
// through the array constructor in their first pass. This slot does the same without the
// dispatcher; every other call goes to the slot pybind11 installed.
template <class T> struct ArrayInitSlot {
    using Array = pybind11::array_t<T, pybind11::array::c_style | pybind11::array::forcecast>;
    static inline initproc registered = nullptr;

    static PyObject *ownArray(PyObject *self, PyObject *args, PyObject *kwargs) {
        namespace py = pybind11;
        if (PyTuple_GET_SIZE(args) != 1 || (kwargs != nullptr && PyDict_GET_SIZE(kwargs) != 0))
            return nullptr;
        auto *inst = reinterpret_cast<py::detail::instance *>(self);
        if (!inst->simple_layout || inst->simple_instance_registered)
            return nullptr;
        PyObject *arg = PyTuple_GET_ITEM(args, 0);
        // Any ndarray means NumPy is imported, so its C interface can be made ready here.
        if (std::strcmp(Py_TYPE(arg)->tp_name, "numpy.ndarray") != 0 ||
            Py_TYPE(arg) != py::detail::npy_api::get().PyArray_Type_ || !Array::check_(arg))
            return nullptr;
        const auto *array = py::detail::array_proxy(arg);
        if (array->nd < 1 || array->dimensions[0] <= 0 ||
            (array->flags & py::detail::npy_api::NPY_ARRAY_ALIGNED_) == 0)
            return nullptr;
        return arg;
    }

    static int init(PyObject *self, PyObject *args, PyObject *kwargs) {
        namespace py = pybind11;
        try {
            PyObject *arg = ownArray(self, args, kwargs);
            if (arg == nullptr)
                return registered(self, args, kwargs);
            const auto *array = py::detail::array_proxy(arg);
            // The array's first axis becomes the first extent; the elements are copied in C order.
            const std::vector<size_t> dims(array->dimensions, array->dimensions + array->nd);
            adoptTensor(reinterpret_cast<py::detail::instance *>(self),
                        std::make_unique<Tensor<T>>(dims, reinterpret_cast<T *>(array->data)));
            return 0;
        } catch (...) {
            setPythonErrorFromCurrentException();
            return -1;
        }
    }

    template <class Class> static void install(Class &cls) {
        auto *type = reinterpret_cast<PyTypeObject *>(cls.ptr());
        registered = type->tp_init;
        type->tp_init = &init;
        PyType_Modified(type);
    }
};

} // namespace detail

template <class T, class Class> void bindArrayConstructor(Class &cls) {
    namespace py = pybind11;
    using Array = typename detail::ArrayInitSlot<T>::Array;
    cls.def(py::init([](const Array &array) {
        const py::buffer_info buffer = array.request();
        // The array's first axis becomes the first extent; the elements are copied in C order.
        const std::vector<size_t> dims(buffer.shape.begin(), buffer.shape.end());
        return new Tensor<T>(dims, static_cast<T *>(buffer.ptr));
    }));
    detail::ArrayInitSlot<T>::install(cls); // after the last __init__: pybind11 set its slot then
}

} // namespace python
} // namespace Vemo
