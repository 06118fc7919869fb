// Sum, mean and standard deviation of Vemo::Tensor<T>.
#pragma once

#include <stdexcept>

#include "tensor.hpp"

namespace Vemo {

template <class T> double Tensor<T>::sum(bool) const { throw std::logic_error("not built yet"); }

template <class T> double Tensor<T>::mean(bool) const { throw std::logic_error("not built yet"); }

template <class T> double Tensor<T>::std() const { throw std::logic_error("not built yet"); }

} // namespace Vemo
