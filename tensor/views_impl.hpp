// Slab views and row views or copies of Vemo::Tensor<T>.
#pragma once

#include <stdexcept>

#include "tensor.hpp"

namespace Vemo {

template <class T> Tensor<T> Tensor<T>::operator[](size_t) { throw std::logic_error("not built yet"); }

template <class T> Tensor<T> Tensor<T>::operator[](size_t) const { throw std::logic_error("not built yet"); }

template <class T> Tensor<T> Tensor<T>::rows(size_t, size_t, int) { throw std::logic_error("not built yet"); }

template <class T> Tensor<T> Tensor<T>::rows(size_t, size_t, int) const { throw std::logic_error("not built yet"); }

} // namespace Vemo
