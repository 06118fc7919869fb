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
// with RuntimeError). Without it CPython's own check stands, and that lets an object move between
// classes of other bound types whose layout base is alike: from a class of one bound base to a
// class of more (its reads are then refused: the storage holds one part where that class lists
// several), or between classes of two or more bound bases, which then make no objects
// (module.cpp).
//
// A __bases__ assignment raises the same event. Every class keeps the bound types its objects were
// laid out with (bound_types.hpp), but a class whose order then names other bound classes than it
// holds would refuse its own methods, so the hook refuses an assignment that changes the bound
// types found through the bases of the class or of any class below it.
#pragma once

#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <vector>

#include <pybind11/pybind11.h>

#include "bound_types.hpp"
#include "instance_storage.hpp"
#include "instance_tensor.hpp"

namespace Vemo {
namespace python {

namespace detail {

// An object made under a class of one bound type holds one part, in pybind11's simple layout. Moved
// (without the hook) to a class that lists more bound types, pybind11 would free it through the
// first of that list, which need not be the type it holds: the bound class whose deallocator runs
// is the one its layout derives from, and so the type its storage holds.
inline void freeOwnPart(PyObject *self, const pybind11::detail::type_info *bound) {
    namespace py = pybind11;
    auto *inst = reinterpret_cast<py::detail::instance *>(self);
    if (!inst->simple_layout || inst->simple_value_holder[0] == nullptr)
        return;
    const BoundTypes &types = fixedBoundTypes(Py_TYPE(self));
    if (types.size() == 1 && types.front() == bound)
        return;
    py::detail::value_and_holder part(inst, bound, 0, 0);
    if (part.instance_registered()) {
        py::detail::deregister_instance(inst, part.value_ptr(), bound);
        part.set_instance_registered(false);
    }
    if (inst->owned || part.holder_constructed())
        bound->dealloc(part); // leaves no value for pybind11's walk to find
}

} // namespace detail

// Instances of each bound class of the module are freed through functions of its own: CPython
// then refuses to move them to another class (tp_free), and objects of Python classes below it,
// whatever class they moved to, are freed through the type their storage holds (tp_dealloc).
template <class Bound> struct OwnDeallocator {
    static inline freefunc inheritedFree = nullptr;
    static inline destructor inheritedDealloc = nullptr;
    static inline const pybind11::detail::type_info *bound = nullptr;

    static void free(void *self) { inheritedFree(self); }
    static void dealloc(PyObject *self) {
        if (Py_TYPE(self) != bound->type)
            detail::freeOwnPart(self, bound);
        inheritedDealloc(self);
    }

    static void install(pybind11::handle cls) {
        auto *type = reinterpret_cast<PyTypeObject *>(cls.ptr());
        bound = pybind11::detail::get_type_info(type);
        inheritedFree = type->tp_free;
        type->tp_free = &free;
        // pybind11's, not a base's of this module, which would take the object for its own.
        inheritedDealloc = instanceBase()->tp_dealloc;
        type->tp_dealloc = &dealloc;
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

inline int refuseClassChange(PyObject *obj, PyObject *value) {
    if (!PyType_Check(value) || !isBoundInstance(obj))
        return 0;
    PyTypeObject *from = Py_TYPE(obj), *to = reinterpret_cast<PyTypeObject *>(value);
    // A class outside pybind11's has a layout of its own: CPython refuses it.
    if (from == to || refusedByCPython(from, to) || !isBoundClass(to))
        return 0;
    if (fixedBoundTypes(to) == fixedBoundTypes(from))
        return 0;
    PyErr_Format(PyExc_TypeError, "__class__ assignment: '%s' holds other C++ types than '%s'",
                 to->tp_name, from->tp_name);
    return -1;
}

// The bound types found through the bases of `type`, as pybind11 gathers them for a class it is
// first asked about (breadth first, each bound class standing for itself), with `bases` in place
// of those of `changed`.
inline BoundTypes typesThroughBases(PyTypeObject *type, PyTypeObject *changed, PyObject *bases) {
    auto &registered = pybind11::detail::get_internals().registered_types_py;
    BoundTypes found;
    std::vector<PyTypeObject *> queue{type};
    std::unordered_set<PyTypeObject *> seen{type}; // an order with a cycle is CPython's to refuse
    for (size_t i = 0; i < queue.size(); ++i) {
        PyTypeObject *t = queue[i];
        auto entry = registered.find(t);
        if (entry != registered.end() && isBoundEntry(t, entry->second)) {
            if (std::find(found.begin(), found.end(), entry->second.front()) == found.end())
                found.push_back(entry->second.front());
            continue;
        }
        PyObject *above = t == changed ? bases : t->tp_bases;
        for (Py_ssize_t k = 0; above != nullptr && k < PyTuple_GET_SIZE(above); ++k) {
            PyObject *base = PyTuple_GET_ITEM(above, k);
            if (PyType_Check(base) && seen.insert(reinterpret_cast<PyTypeObject *>(base)).second)
                queue.push_back(reinterpret_cast<PyTypeObject *>(base));
        }
    }
    return found;
}

inline int refuseBasesChange(PyObject *obj, PyObject *value) {
    namespace py = pybind11;
    if (!PyType_Check(obj) || !isBoundClass(reinterpret_cast<PyTypeObject *>(obj)) ||
        !PyTuple_Check(value) || PyTuple_GET_SIZE(value) == 0)
        return 0;
    auto *changed = reinterpret_cast<PyTypeObject *>(obj);
    for (Py_ssize_t k = 0; k < PyTuple_GET_SIZE(value); ++k) {
        PyObject *base = PyTuple_GET_ITEM(value, k);
        // Not a class, or one below: CPython refuses the assignment with a message of its own.
        if (!PyType_Check(base) || PyType_IsSubtype(reinterpret_cast<PyTypeObject *>(base), changed))
            return 0;
    }
    // The class and every class below it, each once (type's own method: no Python code runs).
    auto subclassesOf = py::reinterpret_steal<py::object>(
        PyObject_GetAttrString(reinterpret_cast<PyObject *>(&PyType_Type), "__subclasses__"));
    if (!subclassesOf)
        return -1;
    std::vector<PyTypeObject *> below{changed};
    std::unordered_set<PyTypeObject *> seen{changed};
    std::vector<py::object> lists; // hold the classes below while they are walked
    for (size_t i = 0; i < below.size(); ++i) {
        PyTypeObject *type = below[i];
        if (typesThroughBases(type, changed, value) !=
            typesThroughBases(type, changed, changed->tp_bases)) {
            PyErr_Format(PyExc_TypeError,
                         "__bases__ assignment: the bound C++ types of '%s' would change",
                         type->tp_name);
            return -1;
        }
        auto subclasses = py::reinterpret_steal<py::object>(
            PyObject_CallOneArg(subclassesOf.ptr(), reinterpret_cast<PyObject *>(type)));
        if (!subclasses)
            return -1;
        for (py::handle sub : subclasses)
            if (seen.insert(reinterpret_cast<PyTypeObject *>(sub.ptr())).second)
                below.push_back(reinterpret_cast<PyTypeObject *>(sub.ptr()));
        lists.push_back(std::move(subclasses));
    }
    return 0;
}

inline int checkClassChanges(const char *event, PyObject *args, void * /*data*/) {
    if (std::strcmp(event, "object.__setattr__") != 0) {
        if (!probeSeen && std::strcmp(event, hookProbe) == 0)
            probeSeen = true;
        return 0;
    }
    if (!PyTuple_Check(args) || PyTuple_GET_SIZE(args) != 3)
        return 0;
    PyObject *obj = PyTuple_GET_ITEM(args, 0), *name = PyTuple_GET_ITEM(args, 1),
             *value = PyTuple_GET_ITEM(args, 2);
    if (!PyUnicode_Check(name))
        return 0;
    try {
        if (PyUnicode_CompareWithASCIIString(name, "__class__") == 0)
            return refuseClassChange(obj, value);
        if (PyUnicode_CompareWithASCIIString(name, "__bases__") == 0)
            return refuseBasesChange(obj, value);
    } catch (...) {
        setPythonErrorFromCurrentException();
        return -1;
    }
    return 0;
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
        if (PySys_AddAuditHook(&detail::checkClassChanges, nullptr) == 0 &&
            PySys_Audit(detail::hookProbe, nullptr) == 0 && detail::probeSeen)
            state = in;
        PyErr_Clear(); // a refusal of the hook or of the probe by a hook added earlier
    }
    return state == in;
}

} // namespace python
} // namespace Vemo
