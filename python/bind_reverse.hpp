#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include <pybind11/pybind11.h>

#include "../tensor/tensor.hpp"

namespace Vemo {
namespace python {

// reversed(t): a new tensor (not an iterator) with the extents listed backwards and the window in
// reverse flat order; it shares nothing with t.
template <class T, class Class> void bindReversal(Class &cls) {
    cls.def("__reversed__", [](const Tensor<T> &t) -> Tensor<T> {
        std::vector<size_t> dims(t.dims());
        std::reverse(dims.begin(), dims.end());
        const auto first = t.begin();
        std::vector<T> values(first, first + static_cast<std::ptrdiff_t>(t.size()));
        std::reverse(values.begin(), values.end());
        return Tensor<T>(dims, values);
    });
}

} // namespace python
} // namespace Vemo
