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
// Storage alone cannot tell two bound types of one layout apart: the hook is the one check of a
// class change. Whether it is in is known by an event of the module's own that it must see: an
// audit hook added earlier can drop it (CPython drops a new hook silently when one refuses it
// with RuntimeError). Without it CPython's own check stands, and that lets an object move to a
// class of other bound types only between classes of two or more bound bases (their first base,
// and so their layout, alike): such classes then make no objects (module.cpp).
#pragma once

#include <cstring>

#include <pybind11/pybind11.h>

#include "instance_storage.hpp"
#include "instance_tensor.hpp"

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

inline const char *const hookProbe = "libVemo.class_assignment_check";
inline bool probeSeen = false;

inline int refuseOtherBoundTypes(const char *event, PyObject *args, void * /*data*/) {
    namespace py = pybind11;
    if (std::strcmp(event, "object.__setattr__") != 0) {
        if (!probeSeen && std::strcmp(event, hookProbe) == 0)
            probeSeen = true;
        return 0;
    }
    if (!PyTuple_Check(args) || PyTuple_GET_SIZE(args) != 3)
        return 0;
    PyObject *obj = PyTuple_GET_ITEM(args, 0), *name = PyTuple_GET_ITEM(args, 1),
             *value = PyTuple_GET_ITEM(args, 2);
    if (!PyUnicode_Check(name) || PyUnicode_CompareWithASCIIString(name, "__class__") != 0 ||
        !PyType_Check(value) || !isBoundInstance(obj))
        return 0;
    PyTypeObject *from = Py_TYPE(obj), *to = reinterpret_cast<PyTypeObject *>(value);
    // A class outside pybind11's has a layout of its own: CPython refuses it.
    if (from == to || refusedByCPython(from, to) || !isBoundClass(to))
        return 0;
    try {
        const auto &before = py::detail::all_type_info(from); // the cache's nodes stay put
        if (py::detail::all_type_info(to) == before)
            return 0;
        PyErr_Format(PyExc_TypeError, "__class__ assignment: '%s' holds other C++ types than '%s'",
                     to->tp_name, from->tp_name);
    } catch (...) {
        setPythonErrorFromCurrentException();
    }
    return -1;
}

} // namespace detail

// Whether the check is in, installing it the first time (once per process). Never raises: where
// an audit hook added earlier refuses it, the answer is false from then on.
//
// The hook makes every audited event of the process a little dearer (CPython then builds the
// event's arguments), so it comes with the first object of a class other than a bound one: until
// then no instance can change class (each bound class has a deallocator of its own).
inline bool classAssignmentChecked() {
    static enum { untried, in, missing } state = untried;
    if (state == untried) {
        state = missing;
        if (PySys_AddAuditHook(&detail::refuseOtherBoundTypes, nullptr) == 0 &&
            PySys_Audit(detail::hookProbe, nullptr) == 0 && detail::probeSeen)
            state = in;
        PyErr_Clear(); // a refusal of the hook or of the probe by a hook added earlier
    }
    return state == in;
}

} // namespace python
} // namespace Vemo
