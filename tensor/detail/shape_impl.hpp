// Shape changes, fill and clear of Vemo::Tensor<T>.
#pragma once

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "../tensor.hpp"
#include "core_impl.hpp"

namespace Vemo {

namespace detail {
template <class T> void fillPlain(T *out, size_t n, T v) {
    for (size_t k = 0; k < n; ++k)
        out[k] = v;
}

#if defined(__x86_64__) || defined(__i386__)
// The same loop, vectorised with 32-byte stores where the processor has them: the library is
// built for the baseline instruction set, whose 16-byte stores fill at half memset's speed.
template <class T> __attribute__((target("avx2"))) void fillWide(T *out, size_t n, T v) {
    for (size_t k = 0; k < n; ++k)
        out[k] = v;
}
#endif

// Fills n plain values at block speed: a value whose bytes are all equal (zero, any one-byte
// value) is one memset, any other value one vectorised pass.
template <class T> void fillBlock(T *out, size_t n, const T &value) {
    const T v = value; // the value may lie in the run itself
    unsigned char bytes[sizeof(T)];
    std::memcpy(bytes, &v, sizeof(T));
    if (std::all_of(bytes, bytes + sizeof(T), [&](unsigned char b) { return b == bytes[0]; })) {
        std::memset(static_cast<void *>(out), bytes[0], n * sizeof(T));
        return;
    }
#if defined(__x86_64__) || defined(__i386__)
    static const bool wide = __builtin_cpu_supports("avx2");
    if (wide)
        return fillWide(out, n, v);
#endif
    fillPlain(out, n, v);
}
} // namespace detail

// Every shape change checks the count and copies the extents first, changes the store next and
// commits the shape last, so a failure (length_error, bad_alloc) leaves the tensor as it was.

template <class T> void Tensor<T>::reserve(const std::vector<size_t> &dims) {
    const size_t count = detail::checkedNewCount<T>(dims);
    std::vector<size_t> newDims(dims);
    std::vector<T> &values = storeToChange();
    if constexpr (detail::isBlockCopied<T>) {
        if (count > values.capacity())
            detail::moveToAdvisedBuffer(values, count);
    } else {
        values.reserve(count);
    }
    dims_.swap(newDims);
    computeSize();
}

template <class T> void Tensor<T>::resize(const std::vector<size_t> &dims) {
    const size_t count = detail::checkedNewCount<T>(dims);
    std::vector<size_t> newDims(dims);
    std::vector<T> &values = storeToChange();
    if constexpr (detail::isBlockCopied<T>) {
        if (count > values.capacity())
            detail::moveToAdvisedBuffer(values, detail::doubledCapacity(values, count));
    }
    values.resize(count);
    dims_.swap(newDims);
    computeSize();
}

template <class T> void Tensor<T>::resize(std::initializer_list<size_t> dims, const T &value) {
    resize(std::vector<size_t>(dims), value);
}

template <class T> void Tensor<T>::resize(const std::vector<size_t> &dims, const T &value) {
    const size_t count = detail::checkedNewCount<T>(dims);
    std::vector<size_t> newDims(dims);
    std::vector<T> &values = storeToChange();
    if constexpr (detail::isBlockCopied<T>) {
        if (count > values.capacity()) {
            const T copy = value; // the value may lie in the buffer that the move releases
            detail::moveToAdvisedBuffer(values, detail::doubledCapacity(values, count));
            values.resize(count, copy);
        } else {
            values.resize(count, value);
        }
    } else {
        values.resize(count, value);
    }
    dims_.swap(newDims);
    computeSize();
}

template <class T> void Tensor<T>::assign(std::initializer_list<size_t> dims, const T &value) {
    assign(std::vector<size_t>(dims), value);
}

template <class T> void Tensor<T>::assign(const std::vector<size_t> &dims, const T &value) {
    const size_t count = detail::checkedNewCount<T>(dims);
    std::vector<size_t> newDims(dims);
    std::vector<T> &values = storeToChange();
    if constexpr (std::is_nothrow_copy_assignable<T>::value) {
        // libstdc++'s vector<bool>::assign overwrites the old bits before it allocates: build a
        // larger store apart and trade it in, so a failed allocation changes nothing.
        if (count > values.capacity()) {
            std::vector<T> fresh = detail::filledVector<T>(count, value);
            values.swap(fresh);
        } else {
            values.assign(count, value);
        }
    } else {
        // Copying an inner vector can throw: make every copy that overwrites a kept element
        // first, grow (all or nothing), and only then trade the copies in and cut the tail.
        const size_t kept = std::min(values.size(), count);
        std::vector<T> copies(kept, value);
        if (count > values.size())
            values.resize(count, value);
        std::swap_ranges(copies.begin(), copies.end(), values.begin());
        values.resize(count);
    }
    dims_.swap(newDims);
    computeSize();
}

template <class T> void Tensor<T>::fill(const T &value) {
    std::vector<T> &values = storeElements();
    if (size_ == 0) // nothing to write, wherever the offset lies
        return;
    checkWindow("fill");
    if constexpr (std::is_same<T, bool>::value) {
        // libstdc++ fills bit ranges word by word, masking only the two ends.
        std::fill(values.begin() + dataOffset_, values.begin() + (dataOffset_ + size_), value);
    } else if constexpr (std::is_trivially_copyable<T>::value) {
        detail::fillBlock(values.data() + dataOffset_, size_, value);
    } else {
        std::fill_n(values.begin() + dataOffset_, size_, value);
    }
}

template <class T> void Tensor<T>::clear() {
    std::vector<T> &values = storeToChange();
    dims_.clear();
    size_ = 0;
    sliceSize_ = 0;
    values.clear();
}

} // namespace Vemo
