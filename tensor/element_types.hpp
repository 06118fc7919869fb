// The element types of the library, listed once. Every explicit instantiation, extern template
// declaration, conversion dispatch, typed test list and Python registration expands these lists,
// so adding or removing a type is a one-line change here.
#pragma once

#include <complex>
#include <utility>
#include <vector>

#include "half.hpp"

namespace Vemo {
namespace detail {
// Aliases for the types whose names hold commas, so they can pass through the macros.
using ComplexDouble = std::complex<double>;
using UIntVector = std::vector<unsigned int>;
using UCharPair = std::pair<unsigned char, unsigned char>;
using ULongLongCharPair = std::pair<unsigned long long, char>;
using ULongLongIntPair = std::pair<unsigned long long, int>;

template <class... Ts> struct TypeList {};
template <class First, class... Ts> struct DropFirst { using type = TypeList<Ts...>; };
} // namespace detail
} // namespace Vemo

// The 20 element types of Vemo::Tensor<T>, in groups of four so the explicit instantiations
// can be spread over several translation units (parallel build, bounded compiler memory).
#define VEMO_ELEMENT_TYPES_GROUP_1(X) X(float) X(double) X(half_float::half) X(bool)
#define VEMO_ELEMENT_TYPES_GROUP_2(X) X(char) X(signed char) X(unsigned char) X(short)
#define VEMO_ELEMENT_TYPES_GROUP_3(X) X(unsigned short) X(int) X(unsigned int) X(long)
#define VEMO_ELEMENT_TYPES_GROUP_4(X)                                                              \
    X(unsigned long) X(long long) X(unsigned long long) X(Vemo::detail::ComplexDouble)
#define VEMO_ELEMENT_TYPES_GROUP_5(X)                                                              \
    X(Vemo::detail::UIntVector)                                                                    \
    X(Vemo::detail::UCharPair) X(Vemo::detail::ULongLongCharPair) X(Vemo::detail::ULongLongIntPair)
#define VEMO_FOR_EACH_ELEMENT_TYPE(X)                                                              \
    VEMO_ELEMENT_TYPES_GROUP_1(X)                                                                  \
    VEMO_ELEMENT_TYPES_GROUP_2(X)                                                                  \
    VEMO_ELEMENT_TYPES_GROUP_3(X)                                                                  \
    VEMO_ELEMENT_TYPES_GROUP_4(X)                                                                  \
    VEMO_ELEMENT_TYPES_GROUP_5(X)

// The 16 target types of tensor_cast: every element type that float, half or double converts to
// (a test checks this list against that rule).
#define VEMO_FOR_EACH_CAST_TARGET_TYPE(X)                                                          \
    X(float)                                                                                       \
    X(double)                                                                                      \
    X(half_float::half)                                                                            \
    X(bool)                                                                                        \
    X(char)                                                                                        \
    X(signed char)                                                                                 \
    X(unsigned char)                                                                               \
    X(short)                                                                                       \
    X(unsigned short)                                                                              \
    X(int)                                                                                         \
    X(unsigned int)                                                                                \
    X(long)                                                                                        \
    X(unsigned long)                                                                               \
    X(long long)                                                                                   \
    X(unsigned long long)                                                                          \
    X(Vemo::detail::ComplexDouble)

// The 11 element types bound in Python, in registration order, with their class-name suffixes.
#define VEMO_FOR_EACH_PYTHON_TYPE(X)                                                               \
    X(float, "float")                                                                              \
    X(double, "double")                                                                            \
    X(char, "char")                                                                                \
    X(unsigned char, "unsigned_char")                                                              \
    X(short, "short")                                                                              \
    X(int, "int")                                                                                  \
    X(unsigned int, "unsigned_int")                                                                \
    X(long, "long")                                                                                \
    X(unsigned long, "unsigned_long")                                                              \
    X(long long, "long long")                                                                      \
    X(unsigned long long, "unsigned_long_long")

namespace Vemo {
namespace detail {
#define VEMO_COMMA_TYPE(T) , T
// Type lists built from the macros above (for typed tests and compile-time dispatch).
using ElementTypes = DropFirst<void VEMO_FOR_EACH_ELEMENT_TYPE(VEMO_COMMA_TYPE)>::type;
using CastTargetTypes = DropFirst<void VEMO_FOR_EACH_CAST_TARGET_TYPE(VEMO_COMMA_TYPE)>::type;
#undef VEMO_COMMA_TYPE
} // namespace detail
} // namespace Vemo
