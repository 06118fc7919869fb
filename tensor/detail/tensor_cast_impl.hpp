// Vemo::tensor_cast: conversion between element types through the source's cache.
#pragma once

#include <memory>
#include <stdexcept>
#include <type_traits>
#include <typeinfo>

#include "element_convert.hpp"
#include "../tensor.hpp"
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

// Converts n source elements into out[0, n): one counted loop over two contiguous arrays.
template <class T, class S>
VEMO_VECTOR_CLONES void convertRun(const S *in, std::vector<T> &out, size_t n) {
    if constexpr (std::is_same<T, bool>::value) {
        for (size_t i = 0; i < n; ++i)
            out[i] = convertElement<bool>(in[i]);
    } else {
        T *to = out.data();
        for (size_t i = 0; i < n; ++i)
            to[i] = convertElement<T>(in[i]);
    }
}

} // namespace detail

template <class T, bool B> TensorCastResult<T> tensor_cast(const BaseTensor &source) {
    const std::type_info &type = source.getType();
    if (&type == &typeid(T))
        return Tensor<T>(dynamic_cast<const Tensor<T> &>(source));

    // The source is only known as a BaseTensor here: its protected fields are reached through
    // member pointers named in Tensor<T>, the one class this function may name them in. A member
    // pointer does not carry `mutable`: the const_cast restores it for the cache alone.
    auto &cache = const_cast<BaseTensor &>(source).*(&Tensor<T>::castCache_);
    auto entry = cache.find(&typeid(T));
    if (entry == cache.end()) {
        // The store is made before the entry, so a failed allocation leaves no empty entry.
        std::shared_ptr<BaseDataTensor> made = std::make_shared<DataTensor<T>>(source.size());
        entry = cache.emplace(&typeid(T), std::move(made)).first;
    }
    const std::shared_ptr<DataTensor<T>> store =
        std::static_pointer_cast<DataTensor<T>>(entry->second);

    const bool converted = detail::tryEachType(detail::CastSourceTypes{}, [&](auto *tag) {
        using S = std::remove_pointer_t<decltype(tag)>;
        if (&type != &typeid(S))
            return false;
        const Tensor<S> &from = dynamic_cast<const Tensor<S> &>(source);
        from.checkWindow("tensor_cast");
        const size_t n = from.size_;
        std::vector<T> &out = store->elements();
        if (out.size() < n)
            out.resize(n);
        detail::convertRun(from.storeElements().data() + from.dataOffset_, out, n);
        return true;
    });
    if (!converted)
        throw std::runtime_error("tensor_cast(): tensor type not supported!");

    return Tensor<T>(source.dims(), store, source.*(&Tensor<T>::valid_), 0, source.size(),
                     source.*(&Tensor<T>::sliceSize_));
}

} // namespace Vemo
