#pragma once

#include <string>

#include <pybind11/pybind11.h>

#include "../tensor/tensor.hpp"
#include "text_printer.hpp"

namespace Vemo {
namespace python {

// __str__: the text form, handed to Python as str. The std::string result is decoded as strict
// UTF-8, so a character element of 0x80 or more raises UnicodeDecodeError.
template <class T, class Class> void bindText(Class &cls) {
    cls.def("__str__", [](const Tensor<T> &t) { return tensorToString<T>(t); });
}

} // namespace python
} // namespace Vemo
