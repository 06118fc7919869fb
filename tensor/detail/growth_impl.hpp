// Growth of Vemo::Tensor<T>: push_back and append.
//
// Every member runs its shape checks first, then makes room in the store, writes the new
// elements and only then commits the new extents: a refusal or an allocation failure leaves the
// tensor exactly as it was, and the tensor never claims elements its store does not hold.
#pragma once

#include <algorithm>
#include <functional>
#include <iterator>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "../tensor.hpp"
#include "core_impl.hpp"
#include "huge_pages.hpp"

namespace Vemo {
namespace detail {

constexpr const char *pushBackPrefix = "Tensor<T>::push_back(): ";
constexpr const char *appendPrefix = "Tensor<T>::append(): ";

// No extents, or every extent 0: such a tensor takes its new shape from the operand alone.
inline bool emptyForGrowth(const std::vector<size_t> &dims) {
    return std::all_of(dims.begin(), dims.end(), [](size_t d) { return d == 0; });
}

// A shape written into a message: every extent followed by one blank.
struct ExtentsText {
    const std::vector<size_t> &dims;
};
inline std::ostream &operator<<(std::ostream &out, const ExtentsText &text) {
    for (size_t d : text.dims)
        out << d << ' ';
    return out;
}

template <class... Parts> [[noreturn]] void refuseGrowth(const Parts &...parts) {
    std::stringstream message;
    (message << ... << parts);
    message << '\n';
    throw std::runtime_error(message.str());
}

// An extent after growth; a sum that wraps could never be backed by a store.
inline size_t grownExtent(size_t extent, size_t added) {
    size_t sum;
    if (__builtin_add_overflow(extent, added, &sum))
        throw std::length_error("cannot create std::vector larger than max_size()");
    return sum;
}

// Growth rewrites the store from position 0 and appends at its end, so it must belong to this
// tensor alone: growing a view or a stale copy would corrupt the tensors sharing the store.
template <class T>
void requireWholeStore(const std::vector<T> &store, size_t dataOffset, size_t size,
                       const std::vector<size_t> &dims, const char *prefix) {
    size_t sliceSize, count;
    const bool exact = extentProducts(dims, sliceSize, count);
    if (dataOffset != 0 || !exact || count != size || size != store.size())
        refuseGrowth(prefix,
                     "tensor must span its whole element store to grow, but tensor dimension is ",
                     ExtentsText{dims}, " with a window of ", size, " elements from position ",
                     dataOffset, " of a store of ", store.size(), " elements");
}

// A tensor operand is read through its window, which must hold exactly the elements its
// extents describe, inside its own store.
template <class T>
void requireOperandWindow(const std::vector<T> &store, size_t dataOffset, size_t size,
                          const std::vector<size_t> &dims, const char *prefix,
                          const char *operandName) {
    size_t sliceSize, count;
    const bool exact = extentProducts(dims, sliceSize, count);
    if (!exact || count != size || !windowInside(dataOffset, size, store.size()))
        refuseGrowth(prefix, operandName, " must hold the elements of its dimension ",
                     ExtentsText{dims}, " inside its element store");
}

// The capacity of a store that must grow to hold needed elements. It grows geometrically, so a
// run of calls costs amortised constant time per element. Quadrupling, measured against doubling
// (and 1.5, 3 and 8) on 64 MiB built row by row, copies a third as much and touches far less
// fresh memory, whose first-touch faults dominate; capacity never written costs address space
// only. From 256 MiB on the capacity doubles, as a standard vector's does, so a large store never
// asks for four times its size at once. The placement's spare on top of a large capacity is not
// multiplied along.
template <class T> size_t grownCapacity(const std::vector<T> &store, size_t needed) {
    constexpr size_t quadrupleBelow = size_t(256) << 20; // bytes of capacity
    const size_t capacity = requestedCapacity(store);
    const size_t factor = capacity < quadrupleBelow / sizeof(T) ? 4 : 2;
    const size_t grown =
        capacity > store.max_size() / factor ? store.max_size() : factor * capacity;
    return std::max(needed, grown);
}

// Room for count more elements. Reallocation only moves elements, which cannot throw for any
// element type, so once this returns the insertion that follows cannot leave the store
// half-written.
template <class T> void reserveForGrowth(std::vector<T> &store, size_t count) {
    const size_t needed = store.size() + count;
    if (needed <= store.capacity())
        return;
    const size_t target = grownCapacity(store, needed);
    if constexpr (isBlockCopied<T>)
        moveToAdvisedBuffer(store, target); // advised before the old elements are copied in
    else
        store.reserve(target);
}

// Appends count elements of src, from position offset, at the end of store in one insertion.
// A run of the store itself is copied out first: growing the store releases the memory it lies
// in (and, for vector elements, moves them away).
template <class T>
void appendRun(std::vector<T> &store, const std::vector<T> &src, size_t offset, size_t count) {
    if (count == 0)
        return;
    const auto first = src.begin() + offset;
    if (&src == &store) {
        std::vector<T> copy(first, first + count);
        reserveForGrowth(store, count);
        if constexpr (std::is_same<T, bool>::value)
            store.insert(store.end(), copy.begin(), copy.end());
        else
            store.insert(store.end(), std::make_move_iterator(copy.begin()),
                         std::make_move_iterator(copy.end()));
    } else {
        reserveForGrowth(store, count);
        store.insert(store.end(), first, first + count);
    }
}

// Appends one value, which may be a reference to one of the store's own elements.
template <class T> void appendValue(std::vector<T> &store, const T &value) {
    if constexpr (std::is_same<T, bool>::value) {
        reserveForGrowth(store, 1);
        store.push_back(value); // a const bool& never refers into the bit-packed store
    } else {
        const std::less<const T *> before;
        const bool inStore =
            !before(&value, store.data()) && before(&value, store.data() + store.size());
        if (inStore) {
            T copy(value);
            reserveForGrowth(store, 1);
            store.push_back(std::move(copy));
        } else {
            reserveForGrowth(store, 1);
            store.push_back(value);
        }
    }
}

// The concatenation of two stores along an extent that is not the outermost: each outer step
// takes oldBlock elements of the old store, then frameBlock elements of the operand's window.
// The result is complete before the store changes, so the operand may lie in the store.
template <class T>
std::vector<T> interleaveRuns(const std::vector<T> &store, size_t oldBlock,
                              const std::vector<T> &frame, size_t frameOffset, size_t frameSize,
                              size_t frameBlock, size_t newSize) {
    std::vector<T> rebuilt = reservedVector<T>(newSize);
    const auto frameBegin = frame.begin() + frameOffset;
    for (size_t k = 0, o = 0; k < frameSize; k += frameBlock, o += oldBlock) {
        rebuilt.insert(rebuilt.end(), store.begin() + o, store.begin() + (o + oldBlock));
        rebuilt.insert(rebuilt.end(), frameBegin + k, frameBegin + (k + frameBlock));
    }
    return rebuilt;
}

} // namespace detail

template <class T> void Tensor<T>::push_back(const T &value) {
    const bool empty = detail::emptyForGrowth(dims_);
    if (!empty && dims_.size() != 1)
        detail::refuseGrowth(
            detail::pushBackPrefix,
            "tensor must be 1D to push back a single value, but tensor dimension is ",
            detail::ExtentsText{dims_});
    std::vector<T> &store = storeToChange();
    detail::requireWholeStore(store, dataOffset_, size_, dims_, detail::pushBackPrefix);
    std::vector<size_t> newDims{detail::grownExtent(empty ? 0 : dims_[0], 1)};
    detail::checkedNewCount<T>(newDims);
    detail::appendValue(store, value);
    dims_.swap(newDims);
    computeSize();
}

template <class T> void Tensor<T>::push_back(const std::vector<T> &row) {
    const size_t n = row.size();
    const bool empty = detail::emptyForGrowth(dims_);
    if (!empty) {
        if (dims_.size() != 2)
            detail::refuseGrowth(
                detail::pushBackPrefix,
                "tensor must be 2D to push back a vector, but tensor dimension is ",
                detail::ExtentsText{dims_});
        if (dims_[0] != n)
            detail::refuseGrowth(detail::pushBackPrefix,
                                 "tensor first dimension must match the vector size (", n,
                                 "), but is ", dims_[0], " (", detail::ExtentsText{dims_}, ")");
    }
    std::vector<T> &store = storeToChange();
    detail::requireWholeStore(store, dataOffset_, size_, dims_, detail::pushBackPrefix);
    std::vector<size_t> newDims{n, detail::grownExtent(empty ? 0 : dims_[1], 1)};
    detail::checkedNewCount<T>(newDims);
    detail::appendRun(store, row, 0, n);
    dims_.swap(newDims);
    computeSize();
}

template <class T> void Tensor<T>::push_back(const Tensor<T> &frame) {
    const size_t frameDims = frame.dims_.size();
    const bool empty = detail::emptyForGrowth(dims_);
    if (!empty) {
        if (dims_.size() != frameDims + 1)
            detail::refuseGrowth(detail::pushBackPrefix, "tensor must be ", frameDims + 1,
                                 "D to push back a ", frameDims,
                                 "D tensor, but tensor dimension is ", detail::ExtentsText{dims_});
        for (size_t i = 0; i < frameDims; ++i)
            if (dims_[i] != frame.dims_[i])
                detail::refuseGrowth(detail::pushBackPrefix, "tensors dimension #", i,
                                     " must match, but tensor dimension is ",
                                     detail::ExtentsText{dims_}, " and tensor to push back is ",
                                     detail::ExtentsText{frame.dims_});
    }
    // A frame without extents holds no element, yet its slice would claim sliceSize_ of them.
    if (frameDims == 0)
        detail::refuseGrowth(detail::pushBackPrefix,
                             "tensor to push back must have at least one dimension");
    const std::vector<T> &frameStore = frame.storeElements();
    detail::requireOperandWindow(frameStore, frame.dataOffset_, frame.size_, frame.dims_,
                                 detail::pushBackPrefix, "tensor to push back");
    std::vector<T> &store = storeToChange();
    detail::requireWholeStore(store, dataOffset_, size_, dims_, detail::pushBackPrefix);

    // Built from copies, so a frame that is this very tensor is read as it was.
    std::vector<size_t> newDims;
    if (empty) {
        newDims = frame.dims_;
        newDims.push_back(1);
    } else {
        newDims = dims_;
        newDims.back() = detail::grownExtent(newDims.back(), 1);
    }
    detail::checkedNewCount<T>(newDims);
    detail::appendRun(store, frameStore, frame.dataOffset_, frame.size_);
    dims_.swap(newDims);
    computeSize();
}

template <class T> void Tensor<T>::append(const std::vector<T> &values) {
    const size_t n = values.size();
    const bool empty = detail::emptyForGrowth(dims_);
    if (!empty && dims_.size() != 1)
        detail::refuseGrowth(detail::appendPrefix,
                             "tensor must be 1D to append a vector, but tensor dimension is ",
                             detail::ExtentsText{dims_});
    std::vector<T> &store = storeToChange();
    detail::requireWholeStore(store, dataOffset_, size_, dims_, detail::appendPrefix);
    std::vector<size_t> newDims{detail::grownExtent(empty ? 0 : dims_[0], n)};
    detail::checkedNewCount<T>(newDims);
    detail::appendRun(store, values, 0, n);
    dims_.swap(newDims);
    computeSize();
}

template <class T> void Tensor<T>::append(const Tensor<T> &frame, int towardsDim) {
    const size_t frameDims = frame.dims_.size();
    const bool empty = detail::emptyForGrowth(dims_);
    const size_t rank = empty ? frameDims : dims_.size();
    long long dim = towardsDim;
    if (dim < 0)
        dim += static_cast<long long>(rank);
    if (!empty) {
        if (frameDims != rank)
            detail::refuseGrowth(detail::appendPrefix, "tensor must be ", frameDims,
                                 "D to append a ", frameDims, "D tensor, but tensor dimension is ",
                                 detail::ExtentsText{dims_});
        for (size_t i = 0; i < rank; ++i)
            if (static_cast<long long>(i) != dim && dims_[i] != frame.dims_[i])
                detail::refuseGrowth(detail::appendPrefix, "tensors dimension #", i,
                                     " must match, but tensor dimension is ",
                                     detail::ExtentsText{dims_}, " and tensor to append is ",
                                     detail::ExtentsText{frame.dims_});
    }
    if (dim < 0 || dim >= static_cast<long long>(rank))
        detail::refuseGrowth(detail::appendPrefix,
                             "dimension to append along is out of range for a ", rank, "D tensor");
    const std::vector<T> &frameStore = frame.storeElements();
    detail::requireOperandWindow(frameStore, frame.dataOffset_, frame.size_, frame.dims_,
                                 detail::appendPrefix, "tensor to append");
    std::vector<T> &store = storeToChange();
    detail::requireWholeStore(store, dataOffset_, size_, dims_, detail::appendPrefix);

    const size_t k = static_cast<size_t>(dim);
    std::vector<size_t> newDims = empty ? frame.dims_ : dims_;
    if (!empty)
        newDims[k] = detail::grownExtent(newDims[k], frame.dims_[k]);
    const size_t newSize = detail::checkedNewCount<T>(newDims);

    if (k + 1 == newDims.size()) {
        detail::appendRun(store, frameStore, frame.dataOffset_, frame.size_);
    } else if (frame.size_ != 0) {
        size_t stride = 1;
        for (size_t i = 0; i < k; ++i)
            stride *= newDims[i];
        const size_t frameBlock = stride * frame.dims_[k];
        const size_t oldBlock = stride * (newDims[k] - frame.dims_[k]);
        std::vector<T> rebuilt = detail::interleaveRuns(
            store, oldBlock, frameStore, frame.dataOffset_, frame.size_, frameBlock, newSize);
        // The store object stays: every tensor sharing it sees the rebuilt elements.
        store.swap(rebuilt);
    }
    dims_.swap(newDims);
    computeSize();
}

} // namespace Vemo
