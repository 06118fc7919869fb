// Conversion of one element between the arithmetic element types, as tensor_cast applies it.
// Every rule is a plain expression without calls or branches that the optimiser cannot turn into
// selects, so a run of conversions stays one vectorisable loop.
#pragma once

#include <complex>
#include <limits>
#include <type_traits>

#include "../half.hpp"

namespace Vemo {
namespace detail {

template <class S>
constexpr bool isFloatingSource =
    std::is_floating_point<S>::value || std::is_same<S, half_float::half>::value;

// A half enters every rule through its exact float value.
template <class S> auto widenHalf(S x) {
    if constexpr (std::is_same<S, half_float::half>::value)
        return static_cast<float>(x);
    else
        return x;
}

template <class F> constexpr F powerOfTwo(int exponent) {
    F p = 1;
    for (int k = 0; k < exponent; ++k)
        p *= 2;
    return p;
}

// Floating to integer, defined for every input: truncation toward zero where the result fits,
// otherwise saturation to the target's range, and NaN to 0. The value is clamped into range
// before the one conversion, so the conversion never sees an out-of-range operand.
template <class T, class F> T floatingToInteger(F x) {
    using Limits = std::numeric_limits<T>;
    constexpr F lowest = static_cast<F>(Limits::min()); // 0 or -2^(N-1): exact
    constexpr F limit = powerOfTwo<F>(Limits::digits);  // one past the largest value: exact
    constexpr F belowLimit = limit - limit * (std::numeric_limits<F>::epsilon() / 2);
    F clamped = x < belowLimit ? x : belowLimit; // NaN compares false everywhere
    clamped = clamped > lowest ? clamped : lowest;
    clamped = x == x ? clamped : F(0);
    const T value = static_cast<T>(clamped);
    return x >= limit ? Limits::max() : value;
}

// The conversion of one source element x to the target type T.
template <class T, class S> T convertElement(S source) {
    const auto x = widenHalf(source);
    using X = decltype(x);
    if constexpr (std::is_same<T, half_float::half>::value) {
        // Rounded to float once, then the half library's truncating conversion.
        return half_float::half(static_cast<float>(x));
    } else if constexpr (std::is_same<T, std::complex<double>>::value) {
        return std::complex<double>(static_cast<double>(x), 0.0);
    } else if constexpr (std::is_same<T, bool>::value) {
        return x != X(0); // NaN is true, both zeros false
    } else if constexpr (std::is_floating_point<T>::value) {
        // 64-bit integers too convert straight to float: one rounding, not two through double.
        return static_cast<T>(x);
    } else if constexpr (std::is_floating_point<X>::value) {
        return floatingToInteger<T>(x);
    } else {
        return static_cast<T>(x); // integer to integer: modulo 2^N
    }
}

} // namespace detail
} // namespace Vemo
