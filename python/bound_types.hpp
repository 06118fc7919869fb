// A class's bound C++ types, kept for as long as the class lives.
//
// pybind11 gathers the bound types of a Python class from its bases when first asked and caches
// the list (all_type_info), but drops the entry from a weakref callback on the class, and the next
// ask walks the bases again. CPython runs that callback while the class's objects still live (a
// class collected together with its objects, a finaliser that resurrects one, interpreter exit),
// and anyone can call it (weakref.getweakrefs(cls)[0].__callback__, which also drops a reference
// to whatever it is given). The new list need not be the old one: a __bases__ assignment changes
// it, and so can the mere absence of a base's own entry, since the walk takes the lists of bases
// that have one. An object's storage is laid out for the list its class had when the object was
// made, and pybind11 frees it through the list its class has when it dies.
//
// So a class's entry is pinned before the first object of it is laid out, and before an object
// moves to it or is read through it: its callback is taken off, and the entry goes when the class
// itself is freed, through the deallocator of pybind11's metaclass, which every class deriving
// from a bound one inherits. A class whose metaclass frees it some other way (a metaclass whose own
// order names pybind11's without deriving from it) is kept alive instead, for the process.
#pragma once

#include <unordered_set>
#include <vector>

#include <pybind11/pybind11.h>

namespace Vemo {
namespace python {

using BoundTypes = std::vector<pybind11::detail::type_info *>;

namespace detail {

struct __attribute__((visibility("hidden"))) Pins {
    std::unordered_set<PyTypeObject *> classes;
    destructor metaclassDealloc = nullptr; // pybind11's
    destructor pythonClassDealloc = nullptr; // CPython's, of classes made in Python
    // pybind11's callback of a cache entry: its dispatcher and the function it dispatches to.
    PyCFunction callbackDispatcher = nullptr;
    pybind11::handle (*callbackImpl)(pybind11::detail::function_call &) = nullptr;
};

// Never destroyed: an interpreter that ends after the library's static objects (one embedded
// by a program's own static object) still frees classes through deallocClass.
inline Pins &pins() {
    static Pins &p = *new Pins;
    return p;
}

// A registered bound class: its entry is its own type alone, kept by pybind11 for the process.
inline bool isBoundEntry(PyTypeObject *type, const BoundTypes &types) {
    return types.size() == 1 && types.front()->type == type;
}

// The function record of a function pybind11 made (its self is the record's capsule), read from
// any builtin function whose self is a capsule.
inline pybind11::detail::function_record *recordOf(PyObject *function) {
    PyObject *capsule = function != nullptr && PyCFunction_Check(function)
                            ? PyCFunction_GET_SELF(function)
                            : nullptr;
    if (capsule == nullptr || !PyCapsule_CheckExact(capsule))
        return nullptr;
    return static_cast<pybind11::detail::function_record *>(
        PyCapsule_GetPointer(capsule, PyCapsule_GetName(capsule)));
}

inline bool isCacheCallback(PyObject *callback) {
    const Pins &p = pins();
    // Only functions of pybind11's dispatcher have a record for a self.
    if (callback == nullptr || !PyCFunction_Check(callback) ||
        PyCFunction_GET_FUNCTION(callback) != p.callbackDispatcher)
        return false;
    const auto *record = recordOf(callback);
    return record != nullptr && record->impl == p.callbackImpl;
}

// Takes pybind11's cache callbacks off the weak references to `type`, with the reference that
// pybind11 keeps to each such weak reference for its callback to drop.
inline void takeOffCacheCallbacks(PyTypeObject *type) {
    auto *ref = reinterpret_cast<PyWeakReference *>(type->tp_weaklist);
    while (ref != nullptr) {
        PyWeakReference *next = ref->wr_next;
        if (isCacheCallback(ref->wr_callback)) {
            Py_CLEAR(ref->wr_callback); // frees a function record: no Python code runs
            Py_DECREF(reinterpret_cast<PyObject *>(ref));
        }
        ref = next;
    }
}

// pybind11's metaclass deallocator, in front of pybind11's own: a pinned class's entry goes with it.
inline void deallocClass(PyObject *cls) {
    auto *type = reinterpret_cast<PyTypeObject *>(cls);
    Pins &p = pins();
    if (p.classes.erase(type) != 0) {
        // What pybind11's callback would have done.
        auto &internals = pybind11::detail::get_internals();
        internals.registered_types_py.erase(type);
        auto &overrides = internals.inactive_override_cache;
        for (auto it = overrides.begin(); it != overrides.end();)
            it = it->first == cls ? overrides.erase(it) : std::next(it);
    }
    p.metaclassDealloc(cls);
}

// Whether freeing `type` goes through deallocClass: past metaclasses made in Python, the first
// deallocator up its metaclass's layout chain (the one CPython calls).
inline bool freedThroughPybind11Metaclass(PyTypeObject *type) {
    for (PyTypeObject *meta = Py_TYPE(type); meta != nullptr; meta = meta->tp_base) {
        if (meta->tp_dealloc == &deallocClass)
            return true;
        if (meta->tp_dealloc != pins().pythonClassDealloc)
            return false;
    }
    return false;
}

inline void pin(PyTypeObject *type) {
    if (!freedThroughPybind11Metaclass(type))
        Py_INCREF(type); // nothing would erase the entry: the class stays
    pins().classes.insert(type);
}

} // namespace detail

// The bound C++ types of `type` as its objects are laid out: pybind11's list, kept unchanged from
// now on for as long as the class lives. A class with none gets no entry (it makes no objects),
// but an entry pybind11 made for it loses its callback where the class's deallocation erases it.
inline const BoundTypes &fixedBoundTypes(PyTypeObject *type) {
    static const BoundTypes &none = *new BoundTypes;
    auto &registered = pybind11::detail::get_internals().registered_types_py;
    auto found = registered.find(type);
    if (found != registered.end()) {
        if (!detail::isBoundEntry(type, found->second) && detail::pins().classes.count(type) == 0 &&
            (!found->second.empty() || detail::freedThroughPybind11Metaclass(type))) {
            detail::takeOffCacheCallbacks(type);
            detail::pin(type);
        }
        return found->second;
    }
    BoundTypes types;
    pybind11::detail::all_type_info_populate(type, types);
    if (types.empty())
        return none;
    // Made here, the entry has no callback to take off.
    auto &entry = registered.emplace(type, std::move(types)).first->second;
    detail::pin(type);
    return entry;
}

// At import, once the module's classes are made: pybind11's metaclass erases pinned entries when
// it frees a class, the identity of pybind11's cache callback is learnt from a class made for it,
// and the entries made so far are pinned (pybind11 made one for its instance base while it
// registered BaseTensor).
inline void pinBoundTypeLists() {
    namespace py = pybind11;
    detail::Pins &p = detail::pins();
    if (p.metaclassDealloc != nullptr)
        return;
    auto &internals = py::detail::get_internals();
    auto *probe = reinterpret_cast<PyTypeObject *>(
        PyObject_CallFunction(reinterpret_cast<PyObject *>(&PyType_Type), "s()N",
                              "libVemo.cache_probe", PyDict_New()));
    if (probe == nullptr)
        throw py::error_already_set();
    py::object owner = py::reinterpret_steal<py::object>(reinterpret_cast<PyObject *>(probe));
    p.pythonClassDealloc = probe->tp_dealloc;
    py::detail::all_type_info(probe); // a new entry, with pybind11's callback
    // The probe's only weak reference with a callback is pybind11's.
    for (auto *ref = reinterpret_cast<PyWeakReference *>(probe->tp_weaklist); ref != nullptr;
         ref = ref->wr_next) {
        if (const auto *record = detail::recordOf(ref->wr_callback)) {
            p.callbackDispatcher = PyCFunction_GET_FUNCTION(ref->wr_callback);
            p.callbackImpl = record->impl;
            break;
        }
    }
    if (p.callbackImpl == nullptr)
        py::pybind11_fail("pybind11's cache callback was not found");
    detail::takeOffCacheCallbacks(probe);
    internals.registered_types_py.erase(probe);

    auto *metaclass = internals.default_metaclass;
    p.metaclassDealloc = metaclass->tp_dealloc;
    metaclass->tp_dealloc = &detail::deallocClass;
    PyType_Modified(metaclass);

    std::vector<PyTypeObject *> listed;
    for (const auto &entry : internals.registered_types_py)
        listed.push_back(entry.first);
    for (PyTypeObject *type : listed)
        fixedBoundTypes(type);
}

} // namespace python
} // namespace Vemo
