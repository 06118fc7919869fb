// Vemo::tensor_cast: conversion between element types through the source's cache.
#pragma once

#include <stdexcept>

#include "tensor.hpp"

namespace Vemo {

template <class T, bool B> TensorCastResult<T> tensor_cast(const BaseTensor&) { throw std::logic_error("not built yet"); }

} // namespace Vemo
