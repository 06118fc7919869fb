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
#include "char_value.hpp"
#include "instance_tensor.hpp"
#include "numpy_interface.hpp"
#include "tensor_caster.hpp"

namespace Vemo {
namespace python {

namespace detail {

constexpr const char *invalidSelf =
    "__init__(self, ...) called with invalid or missing `self` argument";

// The last step of every registered __init__: the instance takes `tensor`, unless it holds one
// already. pybind11 checks that before it converts the arguments, and a conversion (__float__,
// __index__, __len__, __array__) may run a second __init__ on the same instance; then that first
// tensor stays and the new one is freed, as for any second __init__.
// The object may have changed class under those conversions, too: then its storage is checked
// again, as on entry (CheckedInit).
template <class T>
void installTensor(pybind11::detail::value_and_holder &self, std::unique_ptr<Tensor<T>> tensor) {
    if (!tensorPart<T>(reinterpret_cast<PyObject *>(self.inst)).found)
        throw pybind11::type_error(invalidSelf);
    if (self.instance_registered() || self.holder_constructed())
        return;
    self.value_ptr() = tensor.release(); // pybind11 registers it and builds the holder next
}

} // namespace detail

// pybind11's init<...>, with the new tensor installed through installTensor.
template <class T, class Class> void bindConstructors(Class &cls) {
    namespace py = pybind11;
    using Self = py::detail::value_and_holder;
    cls.def(
        "__init__", [](Self &self) { detail::installTensor(self, std::make_unique<Tensor<T>>()); },
        py::detail::is_new_style_constructor());
    cls.def(
        "__init__",
        [](Self &self, const std::vector<size_t> &dims, ValueArg<T> value) {
            detail::installTensor(self, std::make_unique<Tensor<T>>(dims, static_cast<T>(value)));
        },
        py::detail::is_new_style_constructor(), py::arg("dims"), py::arg("value") = T());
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
        const StoragePart part = tensorPart<T>(self);
        if (!part.found || part.part.instance_registered())
            return nullptr;
        PyObject *arg = PyTuple_GET_ITEM(args, 0);
        // A type of that name is NumPy's, or only bears the name (NumPy may not be imported yet):
        // NumPy's own type decides.
        if (std::strcmp(Py_TYPE(arg)->tp_name, "numpy.ndarray") != 0 ||
            Py_TYPE(arg) != numpyInterface().PyArray_Type_ || !Array::check_(arg))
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
            auto tensor = std::make_unique<Tensor<T>>(dims, reinterpret_cast<T *>(array->data));
            // Making NumPy's interface ready may have run Python code (an import hook) that
            // constructed this instance: then it keeps that tensor, as installTensor does.
            const StoragePart part = tensorPart<T>(self);
            if (!part.found)
                throw py::type_error(invalidSelf);
            if (!part.part.instance_registered())
                adoptTensor(part.part.inst, std::move(tensor));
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

// Every call of __init__ (T(...), T.__init__(obj, ...), super().__init__(...)) reaches the one
// function object of its overloads, and this check before pybind11's dispatcher: that asks the
// method resolution order whether `self` is an instance, then ends the process (a C++ exception
// through a C function) when its storage holds no Tensor<T>.
template <class T> struct CheckedInit {
    static inline PyCFunctionWithKeywords dispatch = nullptr;

    static PyObject *call(PyObject *overloads, PyObject *args, PyObject *kwargs) {
        if (PyTuple_GET_SIZE(args) == 0 || !tensorPart<T>(PyTuple_GET_ITEM(args, 0)).found) {
            PyErr_SetString(PyExc_TypeError, invalidSelf);
            return nullptr;
        }
        return dispatch(overloads, args, kwargs);
    }

    // After the last overload: the function object and its method table stay from then on.
    template <class Class> static void install(Class &cls) {
        const pybind11::object entry = cls.attr("__init__");
        PyObject *init = PyInstanceMethod_Check(entry.ptr())
                             ? PyInstanceMethod_GET_FUNCTION(entry.ptr())
                             : entry.ptr();
        if (!PyCFunction_Check(init))
            pybind11::pybind11_fail("__init__ of a tensor class is not a built-in function");
        PyMethodDef *method = reinterpret_cast<PyCFunctionObject *>(init)->m_ml;
        if ((method->ml_flags & (METH_VARARGS | METH_KEYWORDS)) != (METH_VARARGS | METH_KEYWORDS))
            pybind11::pybind11_fail("__init__ of a tensor class takes no keywords");
        dispatch = reinterpret_cast<PyCFunctionWithKeywords>(
            reinterpret_cast<void (*)()>(method->ml_meth));
        method->ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&call));
    }
};

} // namespace detail

template <class T, class Class> void bindArrayConstructor(Class &cls) {
    namespace py = pybind11;
    using Array = typename detail::ArrayInitSlot<T>::Array;
    cls.def(
        "__init__",
        [](py::detail::value_and_holder &self, const ReadyArray<Array> &array) {
            const py::buffer_info buffer = array.array->request();
            // The array's first axis becomes the first extent; the elements are copied in C order.
            const std::vector<size_t> dims(buffer.shape.begin(), buffer.shape.end());
            detail::installTensor(self,
                                  std::make_unique<Tensor<T>>(dims, static_cast<T *>(buffer.ptr)));
        },
        py::detail::is_new_style_constructor());
    detail::ArrayInitSlot<T>::install(cls); // after the last __init__: pybind11 set its slot then
    detail::CheckedInit<T>::install(cls);
}

} // namespace python
} // namespace Vemo
