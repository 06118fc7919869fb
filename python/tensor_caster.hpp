// Argument casters for the tensor classes.
//
// They take the value from the part of the object's storage that holds the type asked for
// (instance_storage.hpp), and refuse None, objects whose value was never constructed (made by
// cls.__new__(cls), or left over from a failed __init__), and objects whose storage does not hold
// that type, whatever their class's method resolution order says. pybind11's own caster decides
// from that order, takes None as a null pointer, which a method bound from a member pointer then
// calls through (BaseTensor.size(None)), and would hand the binding raw storage for an
// unconstructed object (and, for the virtual base, read a vtable that is not there). Every binding
// taking a tensor, `self` included, goes through them, so such a call ends in the usual TypeError
// of a refused overload.
//
// Nothing else is taken. pybind11's own caster offers other objects to a binding of the same C++
// type that another module made local to itself: it reads the capsule it finds under its
// module-local attribute on the object's class, a plain attribute any class can carry, as that
// module's type record. No other module binds these types.
//
// The BaseTensor caster finds the upcast of the part's own type directly. The stock caster tries
// the upcasts of all eleven classes in turn, each failed try ending in a Python attribute lookup,
// which made a BaseTensor method up to twenty times slower on the later classes.
//
// Include this header before any binding is instantiated: an explicit specialisation must be seen
// before the first use of the caster.
#pragma once

#include <pybind11/pybind11.h>

#include "../tensor/tensor.hpp"
#include "instance_storage.hpp"

PYBIND11_NAMESPACE_BEGIN(PYBIND11_NAMESPACE)
PYBIND11_NAMESPACE_BEGIN(detail)

template <class Type> class constructed_tensor_caster : public type_caster_base<Type> {
  public:
    bool load(handle src, bool /*convert*/) {
        this->value = Vemo::python::constructedValue<void>(src.ptr(), this->typeinfo);
        return this->value != nullptr;
    }
};

template <> class type_caster<Vemo::BaseTensor> : public type_caster_base<Vemo::BaseTensor> {
  public:
    bool load(handle src, bool /*convert*/) {
        if (typeinfo == nullptr)
            return false;
        // The first part that upcasts to BaseTensor, or the first unconstructed one, which refuses.
        value = nullptr;
        Vemo::python::storagePartWhere(src.ptr(), [&](const value_and_holder &part) {
            if (!part.holder_constructed())
                return true;
            for (const auto &cast : typeinfo->implicit_casts)
                if (cast.first == part.type->cpptype) {
                    value = cast.second(part.value_ptr());
                    return true;
                }
            return false;
        });
        return value != nullptr;
    }
};

template <class T>
class type_caster<Vemo::Tensor<T>> : public constructed_tensor_caster<Vemo::Tensor<T>> {};

PYBIND11_NAMESPACE_END(detail)
PYBIND11_NAMESPACE_END(PYBIND11_NAMESPACE)
