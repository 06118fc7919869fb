/*
 * Explicitly instantiates tensor_cast, with false as its second template argument, and
 * detail::CastAccess::cast for each cast target type, so both are compiled here from the
 * definitions that tensor_impl.hpp provides.
 */
#include "tensor_impl.hpp"

namespace Vemo {
#define VEMO_INSTANTIATE_CAST(T)                                                                   \
    template TensorCastResult<T> tensor_cast<T, false>(const BaseTensor &);
VEMO_FOR_EACH_CAST_TARGET_TYPE(VEMO_INSTANTIATE_CAST)
#undef VEMO_INSTANTIATE_CAST
#define VEMO_INSTANTIATE_CAST_BODY(T)                                                              \
    template Tensor<T> detail::CastAccess::cast<T>(const BaseTensor &, Tensor<T> *, bool &);
VEMO_FOR_EACH_CAST_TARGET_TYPE(VEMO_INSTANTIATE_CAST_BODY)
#undef VEMO_INSTANTIATE_CAST_BODY
} // namespace Vemo
