// Vemo::tensor_cast: conversion between element types through the source's cache.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <typeinfo>

#include "../tensor.hpp"
#include "element_convert.hpp"
#include "huge_pages.hpp"
#include "vector_clones.hpp"

namespace Vemo {
namespace detail {

// The element types a tensor may be converted from, in the order they are tried.
using CastSourceTypes = TypeList<float, half_float::half, double, signed char, unsigned char, short,
                                 unsigned short, int, unsigned int, long, unsigned long>;

// Calls attempt(S*) for each type of the list in order until one returns true.
template <class... Ss, class Try> bool tryEachType(TypeList<Ss...>, Try &&attempt) {
    return (attempt(static_cast<Ss *>(nullptr)) || ...);
}

// Converts n source elements into out[at, at + n): one counted loop over two contiguous arrays.
template <class T, class S>
VEMO_VECTOR_CLONES void convertRun(const S *in, std::vector<T> &out, size_t at, size_t n) {
    if constexpr (std::is_same<T, bool>::value) {
        for (size_t i = 0; i < n; ++i)
            out[at + i] = convertElement<bool>(in[i]);
    } else {
        T *to = out.data() + at;
        for (size_t i = 0; i < n; ++i)
            to[i] = convertElement<T>(in[i]);
    }
}

// Source elements read as converted values, so that a vector built from a run of them constructs
// each new element once from its converted value instead of zeroing it first.
template <class T, class S> class ConvertingIterator {
  public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T *;
    using reference = T;

    explicit ConvertingIterator(const S *at) : at_(at) {}

    T operator*() const { return convertElement<T>(*at_); }
    T operator[](difference_type k) const { return convertElement<T>(at_[k]); }
    ConvertingIterator &operator++() {
        ++at_;
        return *this;
    }
    ConvertingIterator operator++(int) { return ConvertingIterator(at_++); }
    ConvertingIterator &operator--() {
        --at_;
        return *this;
    }
    ConvertingIterator operator--(int) { return ConvertingIterator(at_--); }
    ConvertingIterator &operator+=(difference_type k) {
        at_ += k;
        return *this;
    }
    ConvertingIterator &operator-=(difference_type k) {
        at_ -= k;
        return *this;
    }
    friend ConvertingIterator operator+(ConvertingIterator i, difference_type k) { return i += k; }
    friend ConvertingIterator operator+(difference_type k, ConvertingIterator i) { return i += k; }
    friend ConvertingIterator operator-(ConvertingIterator i, difference_type k) { return i -= k; }
    friend difference_type operator-(ConvertingIterator a, ConvertingIterator b) {
        return a.at_ - b.at_;
    }
    friend bool operator==(ConvertingIterator a, ConvertingIterator b) { return a.at_ == b.at_; }
    friend bool operator!=(ConvertingIterator a, ConvertingIterator b) { return a.at_ != b.at_; }
    friend bool operator<(ConvertingIterator a, ConvertingIterator b) { return a.at_ < b.at_; }
    friend bool operator>(ConvertingIterator a, ConvertingIterator b) { return a.at_ > b.at_; }
    friend bool operator<=(ConvertingIterator a, ConvertingIterator b) { return a.at_ <= b.at_; }
    friend bool operator>=(ConvertingIterator a, ConvertingIterator b) { return a.at_ >= b.at_; }

  private:
    const S *at_;
};

// Appends n converted source elements to out, whose capacity already holds them. It fills new
// memory, whose first touch costs more than any instruction set could save.
template <class T, class S> void appendConverted(const S *in, std::vector<T> &out, size_t n) {
    out.insert(out.end(), ConvertingIterator<T, S>(in), ConvertingIterator<T, S>(in + n));
}

// Runs convert(first, count) over [0, n) and copies the first copyCount converted values to
// copyTo. With a copy to make, the run is converted block by block and each block copied while it
// is still in the processor's first-level cache: one read of the source, one write to each side.
template <class T, class Convert>
void convertCopying(const T *converted, size_t n, T *copyTo, size_t copyCount, Convert convert) {
    if (copyTo == nullptr)
        return convert(0, n);
    constexpr size_t block = 8192 / sizeof(T) != 0 ? 8192 / sizeof(T) : 1;
    for (size_t k = 0; k < n; k += block) {
        const size_t run = std::min(block, n - k);
        convert(k, run);
        if (k < copyCount)
            std::memcpy(static_cast<void *>(copyTo + k), converted + k,
                        std::min(run, copyCount - k) * sizeof(T));
    }
}

// The conversion step of a cast: sizes the cache store for the n elements of the source's window
// (the first fill applies the pending count; a larger window grows the store, a smaller one leaves
// it as it is) and converts the window into the store's first n elements. When copyTo is given,
// its first copyCount (at most n) elements receive the same values. Refusals and failed
// allocations come before any element is written.
template <class T, class S>
void refreshStore(DataTensor<T> &store, const S *in, size_t n, T *copyTo, size_t copyCount) {
    if constexpr (isBlockCopied<T>) {
        const size_t pending = store.pendingSize_;
        std::vector<T> &values = store.values_;
        if (pending != 0 || (values.size() < n && values.capacity() < n)) {
            // New memory either way: an advised buffer built apart, each element written once,
            // then traded in whole. A store with live buffer exports is not moved.
            if (pending == 0)
                store.elementsToChange();
            const size_t count = std::max(pending, n);
            std::vector<T> fresh = reservedVector<T>(count);
            convertCopying(fresh.data(), n, copyTo, copyCount, [&](size_t first, size_t run) {
                appendConverted(in + first, fresh, run);
            });
            fresh.resize(count); // pending elements past the window: value-initialised
            values.swap(fresh);
            if (pending != 0) {
                store.pendingSize_ = 0;
                ++store.changes_;
            }
            return;
        }
    }
    std::vector<T> &out = store.elements();
    if (out.size() < n)
        store.elementsToChange().resize(n); // grows in place; refused while exported
    if constexpr (isBlockCopied<T>)
        convertCopying(out.data(), n, copyTo, copyCount,
                       [&](size_t first, size_t run) { convertRun(in + first, out, first, run); });
    else
        convertRun(in, out, 0, n); // no copy is asked for these
}

// The body of tensor_cast, shared with the converting assignment, which passes its target: when
// the target can take the converted window in the same pass (plain elements, a store of its own
// other than the cache store, its window inside that store), the conversion writes its window as
// well and sets assigned.
struct CastAccess {
    template <class T>
    static Tensor<T> cast(const BaseTensor &source, Tensor<T> *assignTo, bool &assigned);

  private:
    // Checked without touching either store, so declining changes nothing.
    template <class T>
    static bool takesInOnePass(const Tensor<T> &target, const DataTensor<T> &cached) {
        const DataTensor<T> &own = *target.data_;
        const size_t storeSize = own.values_.size();
        return &own != &cached && own.pendingSize_ == 0 && target.dataOffset_ <= storeSize &&
               target.size_ <= storeSize - target.dataOffset_;
    }
};

template <class T>
Tensor<T> CastAccess::cast(const BaseTensor &source, Tensor<T> *assignTo, bool &assigned) {
    const std::type_info &type = source.getType();
    if (&type == &typeid(T))
        return Tensor<T>(dynamic_cast<const Tensor<T> &>(source));

    // The source is only known as a BaseTensor here: its protected fields are reached through
    // member pointers named in Tensor<T>. A member pointer does not carry `mutable`: the
    // const_cast restores it for the cache alone.
    auto &cache = const_cast<BaseTensor &>(source).*(&Tensor<T>::castCache_);
    auto entry = cache.find(&typeid(T));
    if (entry == cache.end()) {
        // The store is made before the entry, so a failed allocation leaves no empty entry.
        std::shared_ptr<BaseDataTensor> made = std::make_shared<DataTensor<T>>(source.size());
        entry = cache.emplace(&typeid(T), std::move(made)).first;
    }
    const std::shared_ptr<DataTensor<T>> store =
        std::static_pointer_cast<DataTensor<T>>(entry->second);

    const bool converted = tryEachType(CastSourceTypes{}, [&](auto *tag) {
        using S = std::remove_pointer_t<decltype(tag)>;
        if constexpr (std::is_same<S, T>::value) {
            return false; // a source of T itself is its own view (above)
        } else {
            if (&type != &typeid(S))
                return false;
            const Tensor<S> &from = dynamic_cast<const Tensor<S> &>(source);
            from.checkWindow("tensor_cast");
            const size_t n = from.size_;
            T *copyTo = nullptr;
            size_t copyCount = 0;
            if constexpr (isBlockCopied<T>) {
                if (assignTo != nullptr && takesInOnePass(*assignTo, *store)) {
                    copyTo = assignTo->data_->values_.data() + assignTo->dataOffset_;
                    copyCount = std::min(n, assignTo->size_);
                    assigned = true;
                }
            }
            // An empty window may lie past its store's end: it is not indexed.
            const S *in = n != 0 ? from.storeElements().data() + from.dataOffset_ : nullptr;
            refreshStore(*store, in, n, copyTo, copyCount);
            return true;
        }
    });
    if (!converted)
        throw std::runtime_error("tensor_cast(): tensor type not supported!");

    return Tensor<T>(source.dims(), store, source.*(&Tensor<T>::valid_), 0, source.size(),
                     source.*(&Tensor<T>::sliceSize_));
}

// Each cast body is instantiated once, beside tensor_cast: the per-instruction-set clones of its
// loops are local to the unit that instantiates them.
#define VEMO_EXTERN_CAST_BODY(T)                                                                   \
    extern template Tensor<T> CastAccess::cast<T>(const BaseTensor &, Tensor<T> *, bool &);
VEMO_FOR_EACH_CAST_TARGET_TYPE(VEMO_EXTERN_CAST_BODY)
#undef VEMO_EXTERN_CAST_BODY

} // namespace detail

template <class T, bool B> TensorCastResult<T> tensor_cast(const BaseTensor &source) {
    bool assigned = false;
    return detail::CastAccess::cast<T>(source, nullptr, assigned);
}

} // namespace Vemo
