#pragma once

#include <pybind11/pybind11.h>

#include "../tensor/tensor.hpp"

namespace Vemo {
namespace python {

template <class T, class Class> void bindConstructors(Class& /*cls*/) {}

template <class T, class Class> void bindArrayConstructor(Class& /*cls*/) {}

} // namespace python
} // namespace Vemo
