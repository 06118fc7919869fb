// Element access and iteration of Vemo::Tensor<T>. Defined inline, so callers' loops over
// elements compile to direct loads rather than calls into the library. None of them checks an
// index or the window; each applies the store's pending count first, the const forms too.
#pragma once

#include <cstddef>

#include "tensor.hpp"

namespace Vemo {

// Store element dataOffset_ + i0 + d0 * (i1 + d1 * (i2 + ...)): the last extent never enters the
// position, and a tensor without extents reads no subscript and yields store element dataOffset_.
template <class T> inline typename Tensor<T>::reference Tensor<T>::operator()(const Index &index) {
    const size_t *subscripts = index.data();
    size_t p = 0;
    for (size_t k = dims_.size(); k-- > 0;)
        p = p * dims_[k] + subscripts[k];
    return storeElements()[dataOffset_ + p];
}

template <class T>
inline typename Tensor<T>::const_reference Tensor<T>::operator()(const Index &index) const {
    const size_t *subscripts = index.data();
    size_t p = 0;
    for (size_t k = dims_.size(); k-- > 0;)
        p = p * dims_[k] + subscripts[k];
    return storeElements()[dataOffset_ + p];
}

// The whole store, not the window.
template <class T> inline std::vector<T> &Tensor<T>::data() { return storeElements(); }
template <class T> inline const std::vector<T> &Tensor<T>::data() const { return storeElements(); }

// Store elements dataOffset_ and dataOffset_ + size_: the window's first and one past its last.
template <class T> inline typename Tensor<T>::iterator Tensor<T>::begin() {
    return storeElements().begin() + static_cast<std::ptrdiff_t>(dataOffset_);
}
template <class T> inline typename Tensor<T>::const_iterator Tensor<T>::begin() const {
    return static_cast<const std::vector<T> &>(storeElements()).begin() +
           static_cast<std::ptrdiff_t>(dataOffset_);
}
template <class T> inline typename Tensor<T>::iterator Tensor<T>::end() {
    return storeElements().begin() + static_cast<std::ptrdiff_t>(dataOffset_ + size_);
}
template <class T> inline typename Tensor<T>::const_iterator Tensor<T>::end() const {
    return static_cast<const std::vector<T> &>(storeElements()).begin() +
           static_cast<std::ptrdiff_t>(dataOffset_ + size_);
}

} // namespace Vemo
