// Helpers of the conversion, reduction and stream tests.
#pragma once

#include <string>
#include <vector>

#include "test_support.hpp"

namespace vemo_test {

// A view of t's store with extents dims from store position offset, sharing t's flag. The
// offset is not checked, so windows past the end of the store can be made on purpose.
template <class T>
Vemo::Tensor<T> viewOver(const Vemo::Tensor<T> &t, const std::vector<size_t> &dims, size_t offset) {
    size_t sliceSize = 0, size = 0;
    Vemo::detail::extentProducts(dims, sliceSize, size);
    return Vemo::Tensor<T>(dims, Fields<T>::store(t), Fields<T>::valid(t), offset, size, sliceSize);
}

template <class T> bool sameValues(const std::vector<T> &a, const std::vector<T> &b) {
    if (a.size() != b.size())
        return false;
    for (size_t k = 0; k < a.size(); ++k)
        if (!same<T>(a[k], b[k]))
            return false;
    return true;
}

inline std::string outsideStore(const char *name) {
    return std::string("Tensor<T>::") + name + "(): window outside the element store";
}

} // namespace vemo_test
