#pragma once

#include <pybind11/pybind11.h>

#include "../tensor/tensor.hpp"

namespace Vemo {
namespace python {

template <class T, class Class> void bindElementAccess(Class& /*cls*/) {}

template <class T, class Class> void bindContains(Class& /*cls*/) {}

} // namespace python
} // namespace Vemo
