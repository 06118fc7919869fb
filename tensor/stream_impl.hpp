// The binary stream record of Vemo::Tensor<T>: save and load.
#pragma once

#include <stdexcept>

#include "tensor.hpp"

namespace Vemo {

template <class T> void Tensor<T>::save(std::ostream&) const { throw std::logic_error("not built yet"); }

template <class T> void Tensor<T>::load(std::istream&) { throw std::logic_error("not built yet"); }

} // namespace Vemo
