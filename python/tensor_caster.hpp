// Argument casters for the tensor classes that refuse Python objects whose tensor was never
// constructed (made by cls.__new__(cls), or left over from a failed __init__). pybind11's own
// caster would hand the binding raw storage (and, for the virtual base, read a vtable that is not
// there), so every binding taking a tensor, `self` included, goes through these: the overload is
// refused and the call ends in the usual TypeError.
//
// Include this header before any binding is instantiated: an explicit specialisation must be seen
// before the first use of the caster.
#pragma once

#include <pybind11/pybind11.h>

#include "../tensor/tensor.hpp"

namespace Vemo {
namespace python {

// True unless `src` is an instance of a pybind11 class with a holder that was never constructed.
inline bool holdsConstructedValue(pybind11::handle src) {
    namespace detail = pybind11::detail;
    PyTypeObject *objectBase =
        reinterpret_cast<PyTypeObject *>(detail::get_internals().instance_base);
    if (!PyObject_TypeCheck(src.ptr(), objectBase))
        return true;
    auto *inst = reinterpret_cast<detail::instance *>(src.ptr());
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
        if (!Vemo::python::holdsConstructedValue(src))
            return false;
        return type_caster_base<Type>::load(src, convert);
    }
};

template <>
class type_caster<Vemo::BaseTensor> : public constructed_tensor_caster<Vemo::BaseTensor> {};

template <class T>
class type_caster<Vemo::Tensor<T>> : public constructed_tensor_caster<Vemo::Tensor<T>> {};

PYBIND11_NAMESPACE_END(detail)
PYBIND11_NAMESPACE_END(PYBIND11_NAMESPACE)
