// Slab views and row views or copies of Vemo::Tensor<T>.
#pragma once

#include <stdexcept>
#include <type_traits>
#include <utility>

#include "../tensor.hpp"
#include "core_impl.hpp"
#include "window_copy.hpp"

namespace Vemo {

namespace detail {
// The slice size of a slab: the tensor's slice size over its extent before the last, 0 when that
// extent is 0 (a zero extent makes every product 0, so there is nothing to divide).
inline size_t slabSliceSize(const std::vector<size_t> &dims, size_t sliceSize) {
    const size_t d = dims[dims.size() - 2];
    return d != 0 ? sliceSize / d : 0;
}
} // namespace detail

template <class T> Tensor<T> Tensor<T>::operator[](size_t i) {
    return static_cast<const Tensor<T> &>(*this)[i];
}

template <class T> Tensor<T> Tensor<T>::operator[](size_t i) const {
    // Outside these limits the slab's extents or its window would not lie within the tensor.
    if (dims_.size() < 2)
        throw std::out_of_range("Tensor<T>::operator[](): a slab needs at least two extents");
    if (i >= dims_.back())
        throw std::out_of_range("Tensor<T>::operator[](): index beyond the last extent");
    std::vector<size_t> slabDims(dims_.begin(), dims_.end() - 1);
    return Tensor<T>(slabDims, data_, valid_, dataOffset_ + i * sliceSize_, sliceSize_,
                     detail::slabSliceSize(dims_, sliceSize_));
}

template <class T> Tensor<T> Tensor<T>::rows(size_t offset, size_t nbRows, int towardsDim) {
    return static_cast<const Tensor<T> &>(*this).rows(offset, nbRows, towardsDim);
}

template <class T> Tensor<T> Tensor<T>::rows(size_t offset, size_t nbRows, int towardsDim) const {
    const size_t n = dims_.size();
    // n added once to a negative dimension, in modular size_t arithmetic (no int overflow).
    const size_t axis =
        towardsDim >= 0 ? static_cast<size_t>(towardsDim) : n + static_cast<size_t>(towardsDim);
    std::vector<size_t> newDims(dims_);
    newDims[axis] = nbRows;

    if (axis == n - 1)
        return Tensor<T>(newDims, data_, valid_, dataOffset_ + offset * sliceSize_,
                         nbRows * sliceSize_, sliceSize_);

    checkWindow("rows");
    size_t newSliceSize, newSize;
    detail::extentProducts(newDims, newSliceSize, newSize);
    size_t stride = 1;
    for (size_t k = 0; k < axis; ++k)
        stride *= dims_[k];
    const size_t block = stride * dims_[axis];
    const size_t run = nbRows * stride;
    const size_t first = dataOffset_ + offset * stride;

    const std::vector<T> &source = storeElements();
    std::vector<T> gathered;
    if constexpr (std::is_same<T, bool>::value) {
        // Bits have no addresses: size once, then copy each run word-wise.
        gathered.resize(newSize);
        size_t out = 0;
        for (size_t p = 0; p < size_ && run != 0; p += block, out += run)
            detail::copyWindow(source, first + p, gathered, out, run);
    } else {
        if constexpr (detail::isBlockCopied<T>)
            gathered = detail::reservedVector<T>(newSize);
        else
            gathered.reserve(newSize);
        for (size_t p = 0; p < size_ && run != 0; p += block)
            gathered.insert(gathered.end(), source.begin() + (first + p),
                            source.begin() + (first + p + run));
    }
    return Tensor<T>(newDims, std::make_shared<DataTensor<T>>(std::move(gathered)),
                     newValidityFlag(), 0, newSize, newSliceSize);
}

} // namespace Vemo
