// Growth of Vemo::Tensor<T>: push_back and append.
#pragma once

#include <stdexcept>

#include "tensor.hpp"

namespace Vemo {

template <class T> void Tensor<T>::push_back(const T&) { throw std::logic_error("not built yet"); }

template <class T> void Tensor<T>::push_back(const std::vector<T>&) { throw std::logic_error("not built yet"); }

template <class T> void Tensor<T>::push_back(const Tensor<T>&) { throw std::logic_error("not built yet"); }

template <class T> void Tensor<T>::append(const std::vector<T>&) { throw std::logic_error("not built yet"); }

template <class T> void Tensor<T>::append(const Tensor<T>&, int) { throw std::logic_error("not built yet"); }

} // namespace Vemo
