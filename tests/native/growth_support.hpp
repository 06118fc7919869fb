// Helpers shared by the growth test programs.
#pragma once

#include "test_support.hpp"

namespace vemo_test {
namespace growth {

using Dims = std::vector<size_t>;

inline size_t countOf(const Dims &dims) {
    size_t sliceSize, size;
    Vemo::detail::extentProducts(dims, sliceSize, size);
    return size;
}

// A tensor with its own store holding samples first, first + 1, ...
template <class T> Vemo::Tensor<T> make(const Dims &dims, unsigned first = 0) {
    return Vemo::Tensor<T>(dims, samples<T>(countOf(dims), first));
}

// Everything a refused or failed call must leave as it was.
template <class T> struct Snapshot {
    explicit Snapshot(const Vemo::Tensor<T> &t)
        : dims(t.dims()), size(t.size()), sliceSize(Fields<T>::sliceSize(t)), store(t.data()) {}
    void expectUnchanged(const Vemo::Tensor<T> &t) const {
        EXPECT_EQ(t.dims(), dims);
        EXPECT_EQ(t.size(), size);
        EXPECT_EQ(Fields<T>::sliceSize(t), sliceSize);
        const std::vector<T> &now = t.data();
        ASSERT_EQ(now.size(), store.size());
        for (size_t i = 0; i < now.size(); ++i)
            EXPECT_TRUE(same<T>(now[i], store[i])) << "store element " << i;
    }
    Dims dims;
    size_t size, sliceSize;
    std::vector<T> store;
};

} // namespace growth
} // namespace vemo_test
