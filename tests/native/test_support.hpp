// Shared helpers of the native tests.
#pragma once

#include <gtest/gtest.h>

#include <complex>
#include <cstring>
#include <string>
#include <vector>

#include "tensor/tensor.hpp"

// Exact messages are behaviour: compare what() in full.
#define EXPECT_THROW_MSG(statement, exception, message)                                            \
    do {                                                                                           \
        try {                                                                                      \
            statement;                                                                             \
            ADD_FAILURE() << "expected " #exception " from " #statement;                           \
        } catch (const exception &e) {                                                             \
            EXPECT_EQ(std::string(e.what()), std::string(message));                                \
        } catch (...) {                                                                            \
            ADD_FAILURE() << "unexpected exception type from " #statement;                         \
        }                                                                                          \
    } while (0)

namespace vemo_test {

// Only the TypeList specialization below is defined, so naming ToGTest with any other type
// argument fails to compile on the incomplete primary template.
template <class List> struct ToGTest;
// Unpacks the library's TypeList into ::testing::Types, so typed suites run once for each element
// type the library lists, in the same order.
template <class... Ts> struct ToGTest<Vemo::detail::TypeList<Ts...>> {
    using type = ::testing::Types<Ts...>;
};
using AllElementTypes = ToGTest<Vemo::detail::ElementTypes>::type;
using CastTargetTypes = ToGTest<Vemo::detail::CastTargetTypes>::type;

// Reads the protected fields of any tensor through member pointers of a derived class.
template <class T> struct Fields : Vemo::Tensor<T> {
    // The member pointer is taken inside a class derived from Tensor<T>, where protected access
    // allows it, and it is applied with .* to any Tensor<T>, not only to Fields objects.
    static size_t dataOffset(const Vemo::Tensor<T> &t) { return t.*(&Fields::dataOffset_); }
    static size_t sliceSize(const Vemo::Tensor<T> &t) { return t.*(&Fields::sliceSize_); }
    // Returns a reference to the shared_ptr itself, so tests can compare it before and after a
    // load to check that the store object is unchanged, and can reach the store's own fields
    // through it.
    static const std::shared_ptr<Vemo::DataTensor<T>> &store(const Vemo::Tensor<T> &t) {
        return t.*(&Fields::data_);
    }
    static const std::shared_ptr<std::vector<char>> &valid(const Vemo::Tensor<T> &t) {
        return t.*(&Fields::valid_);
    }
    static auto &castCache(const Vemo::Tensor<T> &t) { return t.*(&Fields::castCache_); }
};

// A distinct, deterministic value of each element type for k = 0, 1, 2, ...
template <class T> T sample(unsigned k) {
    // For example, k = 7 gives true for bool, 8 for the arithmetic types, and a vector of three
    // 7s; arithmetic values start again at 1 after k = 99, and k = 4 gives an empty vector.
    if constexpr (std::is_same<T, bool>::value)
        return k % 3 != 1;
    else if constexpr (std::is_same<T, half_float::half>::value)
        return half_float::half(static_cast<float>(k) + 0.5f);
    else if constexpr (std::is_same<T, std::complex<double>>::value)
        return {k + 0.25, -static_cast<double>(k)};
    else if constexpr (std::is_same<T, std::vector<unsigned int>>::value)
        return std::vector<unsigned int>(k % 4, k);
    else if constexpr (std::is_arithmetic<T>::value)
        return static_cast<T>(k % 100 + 1);
    else // the pairs
        return T(static_cast<typename T::first_type>(k + 1),
                 static_cast<typename T::second_type>(k % 50 + 2));
}

// Values come from consecutive k starting at first, so samples<T>(3, 10) holds sample(10),
// sample(11) and sample(12).
template <class T> std::vector<T> samples(size_t n, unsigned first = 0) {
    std::vector<T> v;
    for (size_t k = 0; k < n; ++k)
        v.push_back(sample<T>(first + static_cast<unsigned>(k)));
    return v;
}

// Element equality by value, bit-exact for floating point (so NaN and -0 compare as stored).
template <class T> bool same(const T &a, const T &b) {
    // memcmp compares the raw bytes, so two NaNs with the same bits are equal while 0.0 and -0.0
    // are not.
    if constexpr (std::is_floating_point<T>::value || std::is_same<T, half_float::half>::value)
        return std::memcmp(&a, &b, sizeof(T)) == 0;
    else
        return a == b;
}

// Copies the elements the tensor's own iterators visit, in that order, rather than reading its
// store directly.
template <class T> std::vector<T> window(const Vemo::Tensor<T> &t) {
    return std::vector<T>(t.begin(), t.end());
}

} // namespace vemo_test
