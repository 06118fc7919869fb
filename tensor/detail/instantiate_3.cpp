/*
 * Compiles DataTensor and Tensor once, by explicit instantiation, for each element type of group
 * 3.
 */
#include "tensor_impl.hpp"

namespace Vemo {
#define VEMO_INSTANTIATE(T)                                                                        \
    template class DataTensor<T>;                                                                  \
    template class Tensor<T>;
VEMO_ELEMENT_TYPES_GROUP_3(VEMO_INSTANTIATE)
#undef VEMO_INSTANTIATE
} // namespace Vemo
