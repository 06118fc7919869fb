// Same-type assignment, clone, swap and comparison of Vemo::Tensor<T>.
#pragma once

#include <algorithm>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "../tensor.hpp"
#include "core_impl.hpp"
#include "window_copy.hpp"

namespace Vemo {

template <class T> Tensor<T> &Tensor<T>::operator=(const Tensor<T> &other) {
    if (data_ == other.data_ && dataOffset_ == other.dataOffset_)
        return *this;
    std::vector<T> &target = storeElements();
    const std::vector<T> &source = other.storeElements();
    checkWindow("operator=");
    other.checkWindow("operator=");
    // Only what fits this window: nothing past its end is ever written.
    detail::copyWindow(source, other.dataOffset_, target, dataOffset_,
                       std::min(other.size_, size_));
    return *this;
}

template <class T> Tensor<T> Tensor<T>::clone() const {
    const std::vector<T> &source = storeElements();
    std::vector<T> copy;
    if (size_ == 0) {
        // an empty window: nothing to check or copy, wherever its offset lies
    } else if constexpr (std::is_same<T, bool>::value) {
        checkWindow("clone");
        copy.resize(size_);
        detail::copyWindow(source, dataOffset_, copy, 0, size_);
    } else {
        checkWindow("clone");
        if constexpr (detail::isBlockCopied<T>)
            copy = detail::reservedVector<T>(size_);
        copy.assign(source.begin() + dataOffset_, source.begin() + (dataOffset_ + size_));
    }
    return Tensor<T>(dims_, std::make_shared<DataTensor<T>>(std::move(copy)), valid_, 0, size_,
                     sliceSize_);
}

namespace detail {
// The element count of a store once its pending count is applied, without applying it.
template <class T> size_t settledCount(const DataTensor<T> &store) {
    return store.pendingSize_ != 0 ? store.pendingSize_ : store.values_.size();
}
} // namespace detail

template <class T> void Tensor<T>::swap(Tensor<T> &other) {
    // Each tensor keeps its offset and takes the other's count and elements. With equal offsets
    // every window moves with its elements; with differing ones either could end outside its store.
    if (dataOffset_ != other.dataOffset_ &&
        (!detail::windowInside(dataOffset_, other.size_, detail::settledCount(*other.data_)) ||
         !detail::windowInside(other.dataOffset_, size_, detail::settledCount(*data_))))
        detail::refuseWindowOutside("swap");
    // Both stores first (pending counts, exports): once they are taken nothing below can fail.
    std::vector<T> &mine = storeToChange();
    std::vector<T> &theirs = other.storeToChange();
    dims_.swap(other.dims_);
    std::swap((*valid_)[0], (*other.valid_)[0]);
    std::swap(size_, other.size_);
    std::swap(sliceSize_, other.sliceSize_);
    castCache_.swap(other.castCache_);
    mine.swap(theirs);
}

template <class T> bool Tensor<T>::operator==(const Tensor<T> &other) const {
    if (dims_ != other.dims_)
        return false;
    if (data_ == other.data_ && dataOffset_ == other.dataOffset_)
        return true;
    const std::vector<T> &theirs = other.storeElements();
    const std::vector<T> &mine = storeElements();
    if (size_ == 0) // equal extents, no elements
        return true;
    other.checkWindow("operator==");
    checkWindow("operator==");
    return detail::equalWindows(mine, dataOffset_, theirs, other.dataOffset_, size_);
}

template <class T> bool Tensor<T>::operator!=(const Tensor<T> &other) const {
    return !(*this == other);
}

} // namespace Vemo
