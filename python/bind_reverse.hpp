#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

#include <pybind11/pybind11.h>

#include "../tensor/detail/huge_pages.hpp"
#include "../tensor/tensor.hpp"

namespace Vemo {
namespace python {

// reversed(t): a new tensor (not an iterator) with the extents listed backwards and the window in
// reverse flat order; it shares nothing with t. The elements are written once, straight into the
// new store.
template <class T, class Class> void bindReversal(Class &cls) {
    cls.def("__reversed__", [](const Tensor<T> &t) {
        std::vector<size_t> dims(t.dims());
        std::reverse(dims.begin(), dims.end());
        size_t sliceSize = 0, size = 0;
        Vemo::detail::extentProducts(dims, sliceSize, size); // t's own extents: they fit
        std::vector<T> values = Vemo::detail::reservedVector<T>(t.size());
        const auto first = t.begin();
        values.assign(std::make_reverse_iterator(first + static_cast<std::ptrdiff_t>(t.size())),
                      std::make_reverse_iterator(first));
        return std::make_unique<Tensor<T>>(dims, std::make_shared<DataTensor<T>>(std::move(values)),
                                           std::make_shared<std::vector<char>>(1, char(0)), 0,
                                           t.size(), sliceSize);
    });
}

} // namespace python
} // namespace Vemo
