// Argument casters for the tensor classes.
//
// They refuse None and Python objects whose tensor was never constructed (made by cls.__new__(cls),
// or left over from a failed __init__). pybind11's own caster takes None as a null pointer, which a
// method bound from a member pointer then calls through (BaseTensor.size(None)), and would hand the
// binding raw storage for an unconstructed object (and, for the virtual base, read a vtable that is
// not there). Every binding taking a tensor, `self` included, goes through them, so such a call
// ends in the usual TypeError of a refused overload.
//
// The BaseTensor caster also finds the upcast of the object's own class directly. The stock caster
// tries the upcasts of all eleven classes in turn, each failed try ending in a Python attribute
// lookup, which made a BaseTensor method up to twenty times slower on the later classes.
//
// Include this header before any binding is instantiated: an explicit specialisation must be seen
// before the first use of the caster.
#pragma once

#include <pybind11/pybind11.h>

#include "../tensor/tensor.hpp"

namespace Vemo {
namespace python {

inline bool isBoundInstance(pybind11::handle src) {
    PyTypeObject *objectBase =
        reinterpret_cast<PyTypeObject *>(pybind11::detail::get_internals().instance_base);
    return PyObject_TypeCheck(src.ptr(), objectBase);
}

// True unless `src` is an instance of a pybind11 class with a holder that was never constructed.
inline bool holdsConstructedValue(pybind11::handle src) {
    namespace detail = pybind11::detail;
    if (!isBoundInstance(src))
        return true;
    auto *inst = reinterpret_cast<detail::instance *>(src.ptr());
    if (inst->simple_layout)
        return inst->simple_holder_constructed;
    for (auto &vh : detail::values_and_holders(inst))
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
        if (src.is_none() || !Vemo::python::holdsConstructedValue(src))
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
        for (auto &vh : values_and_holders(inst)) {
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
