// Same-type assignment, clone, swap and comparison of Vemo::Tensor<T>.
#pragma once

#include <stdexcept>

#include "tensor.hpp"

namespace Vemo {

template <class T> Tensor<T>& Tensor<T>::operator=(const Tensor<T>&) { throw std::logic_error("not built yet"); }

template <class T> Tensor<T> Tensor<T>::clone() const { throw std::logic_error("not built yet"); }

template <class T> void Tensor<T>::swap(Tensor<T>&) { throw std::logic_error("not built yet"); }

template <class T> bool Tensor<T>::operator==(const Tensor<T>&) const { throw std::logic_error("not built yet"); }

template <class T> bool Tensor<T>::operator!=(const Tensor<T>&) const { throw std::logic_error("not built yet"); }

} // namespace Vemo
