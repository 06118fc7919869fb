// Element access and iteration of Vemo::Tensor<T>. Defined inline, so callers' loops over
// elements compile to direct loads rather than calls into the library.
#pragma once

#include "tensor.hpp"

namespace Vemo {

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

template <class T> inline std::vector<T> &Tensor<T>::data() { return storeElements(); }
template <class T> inline const std::vector<T> &Tensor<T>::data() const { return storeElements(); }

template <class T> inline typename Tensor<T>::iterator Tensor<T>::begin() {
    return storeElements().begin() + dataOffset_;
}
template <class T> inline typename Tensor<T>::const_iterator Tensor<T>::begin() const {
    return static_cast<const std::vector<T> &>(storeElements()).begin() + dataOffset_;
}
template <class T> inline typename Tensor<T>::iterator Tensor<T>::end() {
    return storeElements().begin() + (dataOffset_ + size_);
}
template <class T> inline typename Tensor<T>::const_iterator Tensor<T>::end() const {
    return static_cast<const std::vector<T> &>(storeElements()).begin() + (dataOffset_ + size_);
}

} // namespace Vemo
