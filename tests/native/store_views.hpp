// Test helpers for windows over shared stores: views at chosen offsets and direct store access.
#pragma once

#include "test_support.hpp"

namespace vemo_test {

// The store's elements as they are, without applying a pending count.
template <class T> std::vector<T> &storeOf(const Vemo::Tensor<T> &t) {
    return Fields<T>::store(t)->values_;
}

// A view of t's store with extents dims starting at store position offset, sharing t's flag.
template <class T>
Vemo::Tensor<T> viewOf(const Vemo::Tensor<T> &t, const std::vector<size_t> &dims, size_t offset) {
    size_t sliceSize, size;
    Vemo::detail::extentProducts(dims, sliceSize, size);
    return Vemo::Tensor<T>(dims, Fields<T>::store(t), Fields<T>::valid(t), offset, size, sliceSize);
}

// A tensor of extents dims over a new store whose count of n elements is still pending.
template <class T> Vemo::Tensor<T> pendingTensor(const std::vector<size_t> &dims, size_t n) {
    size_t sliceSize, size;
    Vemo::detail::extentProducts(dims, sliceSize, size);
    return Vemo::Tensor<T>(dims, std::make_shared<Vemo::DataTensor<T>>(n),
                           std::make_shared<std::vector<char>>(1, char(0)), 0, size, sliceSize);
}

template <class T> bool sameElements(const std::vector<T> &a, const std::vector<T> &b) {
    if (a.size() != b.size())
        return false;
    for (size_t k = 0; k < a.size(); ++k)
        if (!same<T>(a[k], b[k]))
            return false;
    return true;
}

inline std::string windowMessage(const char *name) {
    return std::string("Tensor<T>::") + name + "(): window outside the element store";
}

} // namespace vemo_test

#define EXPECT_SAME_ELEMENTS(a, b) EXPECT_TRUE(vemo_test::sameElements(a, b))
