// Sum, mean and standard deviation of Vemo::Tensor<T>, over the whole store.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "../tensor.hpp"
#include "vector_clones.hpp"
#include "window_copy.hpp"

namespace Vemo {
namespace detail {

[[noreturn]] inline void throwIncompatibleTypes() {
    throw std::runtime_error("Can't convert value, types are incompatibles.");
}

template <class T>
constexpr bool hasValue = std::is_arithmetic<T>::value || std::is_same<T, half_float::half>::value;

// The value an element enters the statistics with.
template <class T> double valueOf(const T &x) {
    if constexpr (std::is_same<T, half_float::half>::value)
        return static_cast<double>(static_cast<float>(x));
    else if constexpr (std::is_same<T, char>::value)
        return static_cast<double>(static_cast<signed char>(x)); // char counts as signed
    else if constexpr (hasValue<T>)
        return static_cast<double>(x);
    else
        throwIncompatibleTypes();
}

// The reference form: one double running sum in store order.
template <class T> double sumInOrder(const T *p, size_t n, bool valAbs, double acc = 0.0) {
    if (valAbs) {
        for (size_t i = 0; i < n; ++i)
            acc += std::fabs(valueOf(p[i]));
    } else {
        for (size_t i = 0; i < n; ++i)
            acc += valueOf(p[i]);
    }
    return acc;
}

// The exact sum of a run whose partial sums fit in 64 bits. Narrow types add in 32-bit lanes
// over sub-runs short enough that those cannot overflow: twice the lanes per vector.
template <class T>
VEMO_VECTOR_CLONES std::int64_t sumRunExactly(const T *q, size_t length, bool valAbs) {
    using Lane = std::conditional_t<sizeof(T) <= 2, std::int32_t, std::int64_t>;
    constexpr std::uint64_t largestMagnitude = std::uint64_t(1) << (8 * sizeof(T));
    constexpr size_t subRun =
        sizeof(T) <= 2 ? size_t((std::uint64_t(1) << 31) / largestMagnitude - 1) : size_t(-1);
    std::int64_t s = 0;
    for (size_t start = 0; start < length;) {
        const size_t count = std::min(subRun, length - start);
        const T *r = q + start;
        Lane lane = 0;
        if (valAbs) {
            for (size_t k = 0; k < count; ++k) {
                const Lane v = r[k];
                lane += v < 0 ? -v : v;
            }
        } else {
            for (size_t k = 0; k < count; ++k)
                lane += static_cast<Lane>(r[k]);
        }
        s += lane;
        start += count;
    }
    return s;
}

// Integers of up to 32 bits: the in-order double sum is exact while every partial sum stays
// within 2^53, so runs whose partial sums provably do are added in 64-bit integers instead, which
// gives the same bits. Each run is as long as the room left below 2^53 allows for elements of the
// largest magnitude; once that room is too small to pay off, the rest takes the reference form.
template <class T> double sumSmallIntegers(const T *p, size_t n, bool valAbs) {
    static_assert(sizeof(T) <= 4, "partial sums of wider integers may not be exact");
    using Limits = std::numeric_limits<T>;
    constexpr std::uint64_t exactLimit = std::uint64_t(1) << 53;
    constexpr std::uint64_t largestMagnitude =
        Limits::is_signed ? std::uint64_t(1) << Limits::digits : std::uint64_t(Limits::max());
    constexpr size_t longestRun = size_t(1) << 20;
    constexpr size_t shortestRun = 256;
    std::int64_t total = 0; // its magnitude never exceeds 2^53
    size_t i = 0;
    while (i < n) {
        const std::uint64_t magnitude =
            total < 0 ? std::uint64_t(0) - std::uint64_t(total) : std::uint64_t(total);
        const std::uint64_t room = (exactLimit - magnitude) / largestMagnitude;
        const size_t length = static_cast<size_t>(
            std::min<std::uint64_t>(std::min<std::uint64_t>(longestRun, n - i), room));
        if (length == 0 || (length < shortestRun && length < n - i))
            break;
        const std::int64_t s = sumRunExactly(p + i, length, valAbs);
        total += s;
        i += length;
    }
    return sumInOrder(p + i, n - i, valAbs, static_cast<double>(total));
}

// The number of set bits of a packed bool store: its sum, since adding 1.0 in order is exact for
// any count a store can hold in memory.
inline double countTrue(const std::vector<bool> &values) {
#if defined(__GLIBCXX__)
    const size_t n = values.size();
    if (n == 0)
        return 0.0;
    using bits::Word;
    using bits::wordBits;
    const Word *words = bits::wordsOf(values);
    const size_t full = n / wordBits;
    std::uint64_t count = 0;
    for (size_t k = 0; k < full; ++k)
        count += static_cast<std::uint64_t>(__builtin_popcountl(words[k]));
    if (const size_t rest = n % wordBits) // bits past the end may hold stale values
        count +=
            static_cast<std::uint64_t>(__builtin_popcountl(words[full] & ((Word(1) << rest) - 1)));
    return static_cast<double>(count);
#else
    double acc = 0.0;
    for (bool b : values)
        acc += b ? 1.0 : 0.0;
    return acc;
#endif
}

} // namespace detail

template <class T> double Tensor<T>::sum(bool valAbs) const {
    const std::vector<T> &values = storeElements();
    if constexpr (std::is_same<T, bool>::value) {
        return detail::countTrue(values);
    } else if constexpr (!detail::hasValue<T>) {
        if (!values.empty())
            detail::throwIncompatibleTypes();
        return 0.0;
    } else if constexpr (std::is_integral<T>::value && sizeof(T) <= 4) {
        return detail::sumSmallIntegers(values.data(), values.size(), valAbs);
    } else {
        return detail::sumInOrder(values.data(), values.size(), valAbs);
    }
}

template <class T> double Tensor<T>::mean(bool valAbs) const {
    const double total = sum(valAbs);
    return total / static_cast<double>(storeElements().size());
}

template <class T> double Tensor<T>::std() const {
    const double m = mean(false); // throws for a non-empty store of a type without a value
    const std::vector<T> &values = storeElements();
    double acc = 0.0;
    if constexpr (detail::hasValue<T>) {
        for (const auto &x : values) {
            const double d = detail::valueOf(static_cast<T>(x)) - m;
            acc += d * d;
        }
    }
    return std::sqrt(acc / static_cast<double>(values.size()));
}

} // namespace Vemo
