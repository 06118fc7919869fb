// Argument casters for the tensor classes.
//
// They refuse None, Python objects whose tensor was never constructed (made by cls.__new__(cls),
// or left over from a failed __init__), and objects whose storage was laid out for the bound types
// of another class than their own (see class_assignment.hpp). pybind11's own caster takes None as a
// null pointer, which a method bound from a member pointer then calls through
// (BaseTensor.size(None)), and would hand the binding raw storage for an unconstructed object (and,
// for the virtual base, read a vtable that is not there). Every binding taking a tensor, `self`
// included, goes through them, so such a call ends in the usual TypeError of a refused overload.
//
// The BaseTensor caster also finds the upcast of the object's own class directly. The stock caster
// tries the upcasts of all eleven classes in turn, each failed try ending in a Python attribute
// lookup, which made a BaseTensor method up to twenty times slower on the later classes.
//
// Include this header before any binding is instantiated: an explicit specialisation must be seen
// before the first use of the caster.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>

#include "../tensor/tensor.hpp"

namespace Vemo {
namespace python {

inline bool isBoundInstance(pybind11::handle src) {
    PyTypeObject *objectBase =
        reinterpret_cast<PyTypeObject *>(pybind11::detail::get_internals().instance_base);
    return PyObject_TypeCheck(src.ptr(), objectBase);
}

// Whether the storage of `inst` has the layout pybind11 gives an instance of its class, whose
// bound types `parts` walks: one value and holder in place, or a block of them with the status
// bytes after the last. An object whose class was changed to one of other bound types fails this
// unless the two lay out alike. Looks at the layout only, never at a value.
inline bool storageMatches(const pybind11::detail::instance *inst,
                           pybind11::detail::values_and_holders &parts) {
    size_t statusAt = 0; // in pointers, as pybind11 allocates the block
    for (auto &vh : parts)
        statusAt += 1 + vh.type->holder_size_in_ptrs;
    const bool simple =
        parts.size() == 1 && statusAt - 1 <= pybind11::detail::instance_simple_holder_in_ptrs();
    if (inst->simple_layout || simple)
        return inst->simple_layout == simple;
    const auto *block = reinterpret_cast<const std::uint8_t *>(inst->nonsimple.values_and_holders);
    return parts.size() != 0 &&
           static_cast<size_t>(inst->nonsimple.status - block) == statusAt * sizeof(void *);
}

// Whether every bound class in the method resolution order of `type`, whose objects hold `types`,
// is one of those classes or a base of one: otherwise a method or slot of a class that the storage
// does not hold would reach it.
inline bool orderAgreesWithBoundTypes(PyTypeObject *type,
                                      const std::vector<pybind11::detail::type_info *> &types) {
    const auto &registered = pybind11::detail::get_internals().registered_types_py;
    PyObject *mro = type->tp_mro;
    if (mro == nullptr || !PyTuple_Check(mro))
        return false;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro); ++i) {
        auto *k = reinterpret_cast<PyTypeObject *>(PyTuple_GET_ITEM(mro, i));
        const auto found = registered.find(k);
        // Python classes are in the map only as pybind11's cache of their bound types.
        if (k == type || found == registered.end() || found->second.size() != 1 ||
            found->second.front()->type != k)
            continue;
        bool held = false;
        for (const auto *t : types)
            held = held || PyType_IsSubtype(t->type, k);
        if (!held)
            return false;
    }
    return true;
}

// The end of the refusal of such a class, shared by allocation and class change.
inline std::string misorderedClass(PyTypeObject *type) {
    return std::string("the method resolution order of '") + type->tp_name +
           "' names bound classes that are not among its bases";
}

inline bool storageMatches(pybind11::detail::instance *inst) {
    pybind11::detail::values_and_holders parts(inst);
    return storageMatches(inst, parts);
}

// True unless `src` is an instance of a pybind11 class with a holder that was never constructed,
// or whose storage does not match its class. `own` is the one class whose instances need no look
// at the layout: every bound class keeps its instances (class_assignment.hpp).
inline bool holdsConstructedValue(pybind11::handle src, PyTypeObject *own) {
    namespace detail = pybind11::detail;
    if (!isBoundInstance(src))
        return true;
    auto *inst = reinterpret_cast<detail::instance *>(src.ptr());
    if (Py_TYPE(inst) == own && inst->simple_layout)
        return inst->simple_holder_constructed;
    detail::values_and_holders parts(inst);
    if (Py_TYPE(inst) != own && !storageMatches(inst, parts))
        return false;
    if (inst->simple_layout)
        return inst->simple_holder_constructed;
    for (auto &vh : parts)
        if (!vh.holder_constructed())
            return false;
    return true;
}

} // namespace python
} // namespace Vemo

PYBIND11_NAMESPACE_BEGIN(PYBIND11_NAMESPACE)
PYBIND11_NAMESPACE_BEGIN(detail)

template <class Type> class constructed_tensor_caster : public type_caster_base<Type> {
  public:
    bool load(handle src, bool convert) {
        // Checked before the stock load, which would allocate storage for the missing value.
        if (src.is_none() || !Vemo::python::holdsConstructedValue(
                                 src, this->typeinfo ? this->typeinfo->type : nullptr))
            return false;
        return type_caster_base<Type>::load(src, convert);
    }
};

template <> class type_caster<Vemo::BaseTensor> : public type_caster_base<Vemo::BaseTensor> {
  public:
    bool load(handle src, bool convert) {
        if (src.is_none())
            return false;
        if (!Vemo::python::isBoundInstance(src) || typeinfo == nullptr)
            return type_caster_base<Vemo::BaseTensor>::load(src, convert);
        auto *inst = reinterpret_cast<instance *>(src.ptr());
        values_and_holders parts(inst);
        if (!Vemo::python::storageMatches(inst, parts))
            return false;
        for (auto &vh : parts) {
            if (!vh.holder_constructed())
                return false;
            for (const auto &upcast : typeinfo->implicit_casts) {
                if (upcast.first == vh.type->cpptype) {
                    value = upcast.second(vh.value_ptr());
                    return true;
                }
            }
        }
        return type_caster_base<Vemo::BaseTensor>::load(src, convert);
    }
};

template <class T>
class type_caster<Vemo::Tensor<T>> : public constructed_tensor_caster<Vemo::Tensor<T>> {};

PYBIND11_NAMESPACE_END(detail)
PYBIND11_NAMESPACE_END(PYBIND11_NAMESPACE)
