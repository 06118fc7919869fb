// Every member definition of Vemo::Tensor<T> and of tensor_cast. Only the instantiation units
// include it; callers include tensor.hpp, whose extern templates name the exported instances.
#pragma once

#include "core_impl.hpp"
#include "shape_impl.hpp"
#include "views_impl.hpp"
#include "compare_impl.hpp"
#include "tensor_cast_impl.hpp"
#include "convert_impl.hpp"
#include "reduce_impl.hpp"
#include "stream_impl.hpp"
#include "growth_impl.hpp"
