// What a Python object holds, read from its storage alone.
//
// pybind11 lays an instance's storage out once, when the object is made, for the bound C++ types
// it lists for the object's class (all_type_info), and those lists are kept unchanged for as long
// as each class lives (bound_types.hpp: pybind11 itself would gather them again from a class's
// current bases whenever its cache entry is dropped). So does the chain of layout bases (tp_base)
// that leads to pybind11's instance base, which CPython's own layout checks follow. A class's
// method resolution order does not: a metaclass's mro() rewrites it whenever CPython recomputes
// it (a __bases__ assignment anywhere above the class), and every isinstance and PyType_IsSubtype
// answer with it. So whether an object is a bound instance, and which C++ objects it holds, is
// decided here from the list and the chain, never from the order, and every entry point that reads
// what an object holds (the casters, `self` included, the direct slots, the buffer export, the
// iterator slot and __init__) asks storagePart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <pybind11/pybind11.h>

#include "bound_types.hpp"

namespace Vemo {
namespace python {

// pybind11's instance base: made once per process, before any class of the module.
inline PyTypeObject *instanceBase() {
    static PyTypeObject *const base =
        reinterpret_cast<PyTypeObject *>(pybind11::detail::get_internals().instance_base);
    return base;
}

// Whether instances of `type` have pybind11's instance layout: its layout base chain reaches the
// instance base (CPython keeps that chain within one layout through every __bases__ assignment).
inline bool isBoundClass(PyTypeObject *type) {
    const PyTypeObject *base = instanceBase();
    for (; type != nullptr; type = type->tp_base)
        if (type == base)
            return true;
    return false;
}

inline bool isBoundInstance(PyObject *obj) { return isBoundClass(Py_TYPE(obj)); }

// Whether the storage of `inst` has the layout pybind11 gives an instance of its class, of bound
// types `types`: one value and holder in place, or a block of them with the status bytes after the
// last. An object moved to a class of other bound types fails this unless the two lay out alike.
// Looks at the layout only, never at a value.
inline bool storageMatches(const pybind11::detail::instance *inst, const BoundTypes &types) {
    size_t statusAt = 0; // in pointers, as pybind11 allocates the block
    for (const auto *type : types)
        statusAt += 1 + type->holder_size_in_ptrs;
    const bool simple =
        types.size() == 1 && statusAt - 1 <= pybind11::detail::instance_simple_holder_in_ptrs();
    if (inst->simple_layout || simple)
        return inst->simple_layout == simple;
    const auto *block = reinterpret_cast<const std::uint8_t *>(inst->nonsimple.values_and_holders);
    return !types.empty() &&
           static_cast<size_t>(inst->nonsimple.status - block) == statusAt * sizeof(void *);
}

// The part of the storage of `obj` that holds a `type`, found when `obj` is a bound instance, its
// storage has the layout of its class, and `type` is one of its class's bound types (exactly: a
// class listed there for a subclass of `type` does not count). Whether the value in it was ever
// constructed is the caller's question (part.holder_constructed()). Hidden, as pybind11's own
// types in it are.
struct __attribute__((visibility("hidden"))) StoragePart {
    bool found = false;
    pybind11::detail::value_and_holder part;

    // The value, when found and constructed; else null.
    template <class V> V *constructed() const {
        return found && part.holder_constructed() ? part.value_ptr<V>() : nullptr;
    }
};

// `accept(const value_and_holder &)` picks the part: the first of the class's bound types it
// accepts.
template <class Accept> StoragePart storagePartWhere(PyObject *obj, Accept accept) {
    namespace detail = pybind11::detail;
    if (!isBoundInstance(obj))
        return {};
    auto *inst = reinterpret_cast<detail::instance *>(obj);
    const BoundTypes &types = fixedBoundTypes(Py_TYPE(obj));
    if (!storageMatches(inst, types))
        return {};
    // pybind11's walk of the parts (values_and_holders), over the list just found.
    size_t at = 0;
    for (size_t index = 0; index < types.size(); ++index) {
        const detail::value_and_holder part(inst, types[index], at, index);
        if (accept(part))
            return {true, part};
        at += 1 + types[index]->holder_size_in_ptrs;
    }
    return {};
}

// Out of line: the direct slots inline only the test of the common case below.
__attribute__((noinline)) inline StoragePart
storagePartOfOther(PyObject *obj, const pybind11::detail::type_info *type) {
    if (type == nullptr)
        return {};
    return storagePartWhere(
        obj, [type](const pybind11::detail::value_and_holder &part) { return part.type == type; });
}

// Objects of a bound class are laid out for its type alone, and keep their class: CPython refuses
// a change to or from it, since it frees through a function of its own (class_assignment.hpp).
inline bool ofBoundClass(PyObject *obj, const pybind11::detail::type_info *type) {
    return type != nullptr && Py_TYPE(obj) == type->type;
}

inline StoragePart storagePart(PyObject *obj, const pybind11::detail::type_info *type) {
    if (ofBoundClass(obj, type))
        return {true, {reinterpret_cast<pybind11::detail::instance *>(obj), type, 0, 0}};
    return storagePartOfOther(obj, type);
}

// The constructed value of `type` that the storage of `obj` holds, or null: storagePart's answer,
// with the common case (an object of the bound class, in the simple layout) read directly.
template <class V> V *constructedValue(PyObject *obj, const pybind11::detail::type_info *type) {
    if (ofBoundClass(obj, type)) {
        const auto *inst = reinterpret_cast<const pybind11::detail::instance *>(obj);
        return inst->simple_holder_constructed ? static_cast<V *>(inst->simple_value_holder[0])
                                               : nullptr;
    }
    return storagePartOfOther(obj, type).template constructed<V>();
}

} // namespace python
} // namespace Vemo
