// Converting assignment and host synchronisation of Vemo::Tensor<T>.
#pragma once

#include <algorithm>
#include <stdexcept>
#include <type_traits>
#include <typeinfo>

#include "../tensor.hpp"
#include "tensor_cast_impl.hpp"
#include "window_copy.hpp"

namespace Vemo {
namespace detail {
// The element types tensor_cast can produce; the others accept only their own type.
template <class T>
constexpr bool isCastTarget = (std::is_convertible<float, T>::value ||
                               std::is_convertible<half_float::half, T>::value) ||
                              std::is_convertible<double, T>::value;
} // namespace detail

template <class T> BaseTensor &Tensor<T>::operator=(const BaseTensor &tensor) {
    // A converted source is refreshed in its cache and written here in one pass when it can be.
    bool assigned = false;
    const Tensor<T> source = [&]() -> Tensor<T> {
        if constexpr (detail::isCastTarget<T>) {
            // A source of another type is converted into the cache store its earlier casts
            // share, which may regrow under a target that lies over it: this window is checked
            // first, so a refused call changes nothing.
            if (&tensor.getType() != &typeid(T))
                checkWindow("operator=");
            return detail::CastAccess::cast<T>(tensor, this, assigned);
        } else {
            if (&tensor.getType() != &typeid(T))
                throw std::runtime_error(
                    "tensor_cast(): tensor type not supported (not assignable)!");
            return Tensor<T>(dynamic_cast<const Tensor<T> &>(tensor));
        }
    }();

    if (assigned)
        return *this;
    if (source.data_ == data_ && source.dataOffset_ == dataOffset_)
        return *this; // the same elements: nothing to copy
    source.checkWindow("operator=");
    checkWindow("operator=");
    // Only what fits the target's window is written.
    const size_t count = std::min(source.size_, size_);
    detail::copyWindow(source.storeElements(), source.dataOffset_, storeElements(), dataOffset_,
                       count);
    return *this;
}

template <class T> void Tensor<T>::synchronizeToH(BaseTensor &tensor) const {
    // A copy: the target may be this very tensor, whose extents its resize replaces.
    const std::vector<size_t> dims = dims_;
    tensor.resize(dims);
    tensor.operator=(static_cast<const BaseTensor &>(*this));
}

} // namespace Vemo
