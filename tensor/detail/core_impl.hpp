// Construction, element access and type identity of Vemo::Tensor<T>.
#pragma once

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

#include "../tensor.hpp"
#include "huge_pages.hpp"
#include "window_copy.hpp"

namespace Vemo {

namespace detail {
// The refusal of a bulk operation whose window does not lie in its store (or would not).
[[noreturn]] inline void refuseWindowOutside(const char *name) {
    throw std::runtime_error(std::string("Tensor<T>::") + name +
                             "(): window outside the element store");
}

// An empty window reads and writes nothing, so it lies inside every store, wherever its offset.
inline bool windowInside(size_t offset, size_t size, size_t storeCount) {
    return size == 0 || (offset <= storeCount && size <= storeCount - offset);
}
} // namespace detail

template <class T>
Tensor<T>::Tensor()
    : BaseTensor({}, newValidityFlag(), 0, 0),
      data_(std::make_shared<DataTensor<T>>(std::vector<T>())), dataOffset_(0) {}

template <class T>
Tensor<T>::Tensor(const Tensor<T> &tensor)
    : BaseTensor(tensor.dims_, tensor.valid_, tensor.size_, tensor.sliceSize_), data_(tensor.data_),
      dataOffset_(tensor.dataOffset_) {}

template <class T>
Tensor<T>::Tensor(const std::vector<size_t> &dims, const std::shared_ptr<DataTensor<T>> &data,
                  const std::shared_ptr<std::vector<char>> &valid, size_t dataOffset, size_t size,
                  size_t sliceSize)
    : BaseTensor(dims, valid, size, sliceSize), data_(data), dataOffset_(dataOffset) {}

namespace detail {
// A copy of the values for a new store: plain values in an advised buffer, like every new store.
template <class T> std::vector<T> storeCopy(const std::vector<T> &values) {
    if constexpr (isBlockCopied<T>) {
        std::vector<T> copy = reservedVector<T>(values.size());
        copy.assign(values.begin(), values.end());
        return copy;
    } else {
        return values;
    }
}
} // namespace detail

template <class T>
Tensor<T>::Tensor(const std::vector<size_t> &dims, const std::vector<T> &values)
    : BaseTensor(dims, newValidityFlag(), 0, 0),
      data_(std::make_shared<DataTensor<T>>(detail::storeCopy(values))), dataOffset_(0) {
    // A wrapped product could equal the number of values: refuse it as a mismatch.
    if (!detail::extentProducts(dims_, sliceSize_, size_) || size_ != storeElements().size())
        throw std::runtime_error("Invalid size.");
}

namespace detail {
// The checked element count of new extents: refuses products that overflow size_t and, for bool
// (whose libstdc++ vector does not test it), counts above max_size().
template <class T> size_t checkedNewCount(const std::vector<size_t> &dims) {
    size_t sliceSize, size;
    if (!extentProducts(dims, sliceSize, size) || size > std::vector<T>().max_size())
        throw std::length_error("cannot create std::vector larger than max_size()");
    return size;
}

template <class T> std::vector<T> filledVector(size_t count, const T &value) {
    if constexpr (std::is_same<T, bool>::value) {
        return std::vector<bool>(count, value);
    } else {
        std::vector<T> values = reservedVector<T>(count);
        values.assign(count, value);
        return values;
    }
}
} // namespace detail

template <class T>
Tensor<T>::Tensor(std::initializer_list<size_t> dims, const T &value)
    : Tensor(std::vector<size_t>(dims), value) {}

template <class T>
Tensor<T>::Tensor(const std::vector<size_t> &dims, const T &value)
    : BaseTensor(dims, newValidityFlag(), 0, 0),
      data_(std::make_shared<DataTensor<T>>(
          detail::filledVector<T>(detail::checkedNewCount<T>(dims), value))),
      dataOffset_(0) {
    computeSize();
}

namespace detail {
template <class T> std::vector<T> copyOfBuffer(size_t count, const T *src) {
    if constexpr (std::is_same<T, bool>::value) {
        // Each source element is read as a byte: any non-zero byte is true, and no bool object
        // with a byte other than 0 or 1 is ever loaded.
        std::vector<bool> values(count);
#if defined(VEMO_PACKS_BYTES_TO_BITS)
        bits::packBytes(reinterpret_cast<const char *>(src), count, bits::wordsOf(values), 0);
#else
        const unsigned char *bytes = reinterpret_cast<const unsigned char *>(src);
        auto out = values.begin();
        for (size_t k = 0; k < count; ++k, ++out)
            *out = bytes[k] != 0;
#endif
        return values;
    } else {
        std::vector<T> values = reservedVector<T>(count);
        if (count != 0)
            values.assign(src, src + count); // one block copy for plain values
        return values;
    }
}
} // namespace detail

template <class T>
Tensor<T>::Tensor(const std::vector<size_t> &dims, T *src)
    : BaseTensor(dims, newValidityFlag(), 0, 0),
      data_(std::make_shared<DataTensor<T>>(
          detail::copyOfBuffer<T>(detail::checkedNewCount<T>(dims), src))),
      dataOffset_(0) {
    computeSize();
}

template <class T> Tensor<T>::~Tensor() = default;

template <class T> const std::type_info &Tensor<T>::getType() const { return typeid(T); }

template <class T> const char *Tensor<T>::getTypeName() const { return typeid(T).name(); }

template <class T> void Tensor<T>::checkWindow(const char *name) const {
    if (!detail::windowInside(dataOffset_, size_, storeElements().size()))
        detail::refuseWindowOutside(name);
}

} // namespace Vemo
