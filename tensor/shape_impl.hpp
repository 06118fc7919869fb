// Shape changes, fill and clear of Vemo::Tensor<T>.
#pragma once

#include <stdexcept>

#include "tensor.hpp"

namespace Vemo {

template <class T> void Tensor<T>::reserve(const std::vector<size_t>&) { throw std::logic_error("not built yet"); }

template <class T> void Tensor<T>::resize(const std::vector<size_t>&) { throw std::logic_error("not built yet"); }

template <class T> void Tensor<T>::resize(std::initializer_list<size_t>, const T&) { throw std::logic_error("not built yet"); }

template <class T> void Tensor<T>::resize(const std::vector<size_t>&, const T&) { throw std::logic_error("not built yet"); }

template <class T> void Tensor<T>::assign(std::initializer_list<size_t>, const T&) { throw std::logic_error("not built yet"); }

template <class T> void Tensor<T>::assign(const std::vector<size_t>&, const T&) { throw std::logic_error("not built yet"); }

template <class T> void Tensor<T>::fill(const T&) { throw std::logic_error("not built yet"); }

template <class T> void Tensor<T>::clear() { throw std::logic_error("not built yet"); }

} // namespace Vemo
