// declareTensorClass<T>: the Python class of one element type. Registration order is behaviour
// (pybind11 tries overloads in registration order), so every bind* call below keeps its place.
#pragma once

// First: the bindings below take tensors through these casters.
#include "tensor_caster.hpp"

#include <string>

#include <pybind11/pybind11.h>

#include "../tensor/tensor.hpp"
#include "bind_access.hpp"
#include "bind_buffer.hpp"
#include "bind_construct.hpp"
#include "bind_iter.hpp"
#include "bind_reduce.hpp"
#include "bind_reverse.hpp"
#include "bind_slice.hpp"
#include "bind_text.hpp"
#include "class_assignment.hpp"
#include "fast_slots.hpp"

namespace Vemo {
namespace python {

template <class T> void declareTensorClass(pybind11::module_ &m, const std::string &name) {
    namespace py = pybind11;
    py::class_<Tensor<T>, BaseTensor> cls(m, ("Tensor_" + name).c_str(), py::multiple_inheritance(),
                                          py::buffer_protocol());
    detail::boundClass<T> = py::detail::get_type_info(typeid(Tensor<T>));
    // Refuses t.__class__ = another class: the storage holds a Tensor<T>.
    OwnDeallocator<Tensor<T>>::install(cls);
    bindConstructors<T>(cls);      // __init__(), __init__(dims, value)
    bindElementAccess<T>(cls);     // __getitem__(int), __setitem__(int, value), __len__
    bindIteration<T>(cls);         // __iter__
    bindContains<T>(cls);          // __contains__
    bindReversal<T>(cls);          // __reversed__
    bindSlicing<T>(cls);           // __getitem__(slice), __setitem__(slice, tensor | value)
    bindText<T>(cls);              // __str__
    bindReductionsAndFill<T>(cls); // sum, mean, fill
    bindBuffer<T>(cls);            // buffer protocol
    bindArrayConstructor<T>(cls);  // __init__(numpy.ndarray), last: it imports NumPy
    FastSlots<T>::install(cls);    // len(t), t[i], t[i] = v: direct slots in front of the above
}

} // namespace python
} // namespace Vemo
