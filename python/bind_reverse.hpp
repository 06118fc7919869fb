#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

#include <pybind11/pybind11.h>

#include "../tensor/detail/huge_pages.hpp"
#include "../tensor/tensor.hpp"
#include "instance_tensor.hpp"

namespace Vemo {
namespace python {

// reversed(t): a new tensor (not an iterator) with the extents listed backwards and the window in
// reverse flat order; it shares nothing with t. The elements are written once, straight into the
// new store.
template <class T, class Class> void bindReversal(Class &cls) {
    cls.def("__reversed__", [](const Tensor<T> &t) {
        std::vector<size_t> dims(t.dims());
        std::reverse(dims.begin(), dims.end());
        std::vector<T> values = Vemo::detail::reservedVector<T>(t.size());
        const auto first = t.begin();
        values.assign(std::make_reverse_iterator(first + static_cast<std::ptrdiff_t>(t.size())),
                      std::make_reverse_iterator(first));
        return tensorOwning(dims, std::move(values)); // t's own extents: their product fits
    });
}

} // namespace python
} // namespace Vemo
