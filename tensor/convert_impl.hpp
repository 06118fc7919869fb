// Converting assignment and host synchronisation of Vemo::Tensor<T>.
#pragma once

#include <stdexcept>

#include "tensor.hpp"

namespace Vemo {

template <class T> BaseTensor& Tensor<T>::operator=(const BaseTensor&) { throw std::logic_error("not built yet"); }

template <class T> void Tensor<T>::synchronizeToH(BaseTensor&) const { throw std::logic_error("not built yet"); }

} // namespace Vemo
