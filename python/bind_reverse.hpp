#pragma once

#include <pybind11/pybind11.h>

#include "../tensor/tensor.hpp"

namespace Vemo {
namespace python {

template <class T, class Class> void bindReversal(Class& /*cls*/) {}

} // namespace python
} // namespace Vemo
