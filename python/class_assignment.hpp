// obj.__class__ = C on instances of the module's classes and of their Python subclasses.
//
// An instance's storage is laid out for the bound C++ types of the class it was made as, in their
// order, and holds those objects: read through a class of other bound types, a Tensor<float>
// would be taken for a Tensor<double>, or a class of more types would look past the storage. So a
// change of class is let through only between classes of the same bound types in the same order.
//
// CPython allows the assignment between classes of one memory layout, which every pybind11 class
// shares, and refuses it between classes whose deallocators differ: each bound class of the module
// (the tensor classes, BaseTensor, each iterator class) frees its instances through a function of
// its own, so its instances keep their class. Python subclasses all share CPython's deallocator,
// and CPython compares only their base and the slots they add (a subclass of Tensor_float passes
// for a class deriving from Tensor_float and Tensor_double). Every path to the assignment
// (obj.__class__ = C, object.__setattr__, object.__dict__['__class__'].__set__) raises the audit
// event "object.__setattr__" first, so an audit hook checks the bound types there.
//
// A class's method resolution order can name bound classes that its bases do not (a metaclass
// whose mro() adds one), or change with its __bases__ after objects of it were made, for which
// pybind11 keeps the bound types it found first: either way methods and slots of one bound type
// would reach objects holding another. The hook refuses every __bases__ assignment on a class
// deriving from a bound one, and objects are made, or change class, only under a class whose
// method resolution order agrees with its bound types.
#pragma once

#include <cstring>

#include <pybind11/pybind11.h>

#include "instance_tensor.hpp"
#include "tensor_caster.hpp"

namespace Vemo {
namespace python {

template <class Bound> struct OwnDeallocator {
    static inline freefunc inherited = nullptr;
    static void free(void *self) { inherited(self); }

    static void install(pybind11::handle cls) {
        auto *type = reinterpret_cast<PyTypeObject *>(cls.ptr());
        inherited = type->tp_free;
        type->tp_free = &free;
        PyType_Modified(type);
    }
};

namespace detail {

// Where CPython refuses by itself before it compares layouts, its own message stands.
inline bool refusedByCPython(PyTypeObject *from, PyTypeObject *to) {
    return PyType_HasFeature(from, Py_TPFLAGS_IMMUTABLETYPE) ||
           PyType_HasFeature(to, Py_TPFLAGS_IMMUTABLETYPE) || from->tp_free != to->tp_free;
}

inline PyTypeObject *instanceBase() {
    return reinterpret_cast<PyTypeObject *>(pybind11::detail::get_internals().instance_base);
}

inline int refuseOtherBoundTypes(const char *event, PyObject *args, void * /*data*/) {
    namespace py = pybind11;
    if (std::strcmp(event, "object.__setattr__") != 0 || !PyTuple_Check(args) ||
        PyTuple_GET_SIZE(args) != 3)
        return 0;
    PyObject *obj = PyTuple_GET_ITEM(args, 0), *name = PyTuple_GET_ITEM(args, 1),
             *value = PyTuple_GET_ITEM(args, 2);
    if (!PyUnicode_Check(name))
        return 0;
    if (PyUnicode_CompareWithASCIIString(name, "__bases__") == 0) {
        if (!PyType_Check(obj) ||
            !PyType_IsSubtype(reinterpret_cast<PyTypeObject *>(obj), instanceBase()))
            return 0;
        PyErr_Format(PyExc_TypeError, "__bases__ assignment: '%s' derives from bound C++ types",
                     reinterpret_cast<PyTypeObject *>(obj)->tp_name);
        return -1;
    }
    if (PyUnicode_CompareWithASCIIString(name, "__class__") != 0 || !PyType_Check(value) ||
        !isBoundInstance(obj))
        return 0;
    PyTypeObject *from = Py_TYPE(obj), *to = reinterpret_cast<PyTypeObject *>(value);
    // A class outside pybind11's has a layout of its own: CPython refuses it.
    if (from == to || refusedByCPython(from, to) || !PyType_IsSubtype(to, instanceBase()))
        return 0;
    try {
        const auto &before = py::detail::all_type_info(from); // the cache's nodes stay put
        if (py::detail::all_type_info(to) != before)
            PyErr_Format(PyExc_TypeError,
                         "__class__ assignment: '%s' holds other C++ types than '%s'", to->tp_name,
                         from->tp_name);
        else if (!orderAgreesWithBoundTypes(to, before))
            PyErr_Format(PyExc_TypeError, "__class__ assignment: %s", misorderedClass(to).c_str());
        else
            return 0;
    } catch (...) {
        setPythonErrorFromCurrentException();
    }
    return -1;
}

} // namespace detail

// Installs the check, once per process. False, with the Python error set, when an audit hook
// already installed refuses it with an error other than RuntimeError (CPython drops the new hook
// silently on a RuntimeError).
//
// The hook makes every audited event of the process a little dearer (CPython then builds the
// event's arguments), so it comes with the first object of a class other than a bound one: until
// then no instance can change class (each bound class has a deallocator of its own).
inline bool guardClassAssignment() {
    static bool installed = false;
    if (installed)
        return true;
    if (PySys_AddAuditHook(&detail::refuseOtherBoundTypes, nullptr) != 0)
        return false;
    installed = true;
    return true;
}

} // namespace python
} // namespace Vemo
