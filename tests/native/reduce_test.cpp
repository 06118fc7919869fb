// sum, mean and std: whole store, one in-order double sum, exact fast paths.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>

#include "store_views.hpp"

using namespace vemo_test;
using Vemo::Tensor;

namespace {
// Runtime error text for element types with no numeric value; EXPECT_THROW_MSG compares it
// exactly.
constexpr const char *incompatible = "Can't convert value, types are incompatibles.";

// Compares object representations, which is stricter than ==: +0.0 and -0.0 differ here, so an
// empty sum must be +0 exactly.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The reference form written out: one double running sum in store order.
template <class T> double referenceSum(const std::vector<T> &values, bool valAbs) {
    double acc = 0.0;
    for (const T &x : values) {
        // char goes through signed char, so char(-128) counts as -128 whatever the platform's char
        // signedness; IntegerValues expects the same of the class.
        const double v =
            std::is_same<T, char>::value ? double(static_cast<signed char>(x)) : double(x);
        acc += valAbs ? std::fabs(v) : v;
    }
    return acc;
}
} // namespace

TEST(Reduce, StatisticsOfSmallTensors) {
    Tensor<float> four({4}, std::vector<float>{1, 2, 3, 4});
    Tensor<float> mixed({3}, std::vector<float>{-1.5f, 2.0f, 0.5f});
    Tensor<double> opposite({2}, std::vector<double>{-0.25, 0.25});
    Tensor<bool> flags({4}, std::vector<bool>{true, false, true, true});
    auto all = [](const auto &t) {
        // The five statistics in the order that k reports on failure: sum, sum of absolute values,
        // mean, mean of absolute values, std.
        return std::vector<double>{t.sum(false), t.sum(true), t.mean(false), t.mean(true), t.std()};
    };
    const struct {
        const char *name;
        std::vector<double> got, expected;
    } cases[] = {
        {"float 1..4", all(four), {10.0, 10.0, 2.5, 2.5, std::sqrt(1.25)}},
        {"float mixed signs", all(mixed), {1.0, 4.0, 1.0 / 3.0, 4.0 / 3.0, std::sqrt(37.0 / 18.0)}},
        {"double opposite", all(opposite), {0.0, 0.5, 0.0, 0.25, 0.25}},
        {"bool", all(flags), {3.0, 3.0, 0.75, 0.75, std::sqrt(0.1875)}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (size_t k = 0; k < c.expected.size(); ++k)
            EXPECT_DOUBLE_EQ(c.got[k], c.expected[k]) << "statistic " << k;
    }
}

TEST(Reduce, IntegerValues) {
    // |INT_MIN| = 2147483648 does not fit in int, so the absolute value must be formed without int
    // overflow.
    EXPECT_EQ(Tensor<int>({1}, std::numeric_limits<int>::min()).sum(true), 2147483648.0);
    EXPECT_EQ(Tensor<int>({1}, std::numeric_limits<int>::min()).sum(false), -2147483648.0);
    EXPECT_EQ(Tensor<char>({1}, char(-128)).sum(true), 128.0);
    EXPECT_EQ(Tensor<char>({2}, char(-128)).sum(false), -256.0); // char counts as signed
    // 2^53 + 1 has no double form and is rounded to 2^53 when the element is converted.
    EXPECT_EQ(Tensor<unsigned long long>({1}, (1ull << 53) + 1).sum(false), 9007199254740992.0);
    EXPECT_EQ(Tensor<long>({1}, std::numeric_limits<long>::min()).sum(true), 9223372036854775808.0);
    // Three times UINT_MAX exceeds 32 bits; the result must not wrap.
    EXPECT_EQ(Tensor<unsigned int>({3}, 4294967295u).sum(true), 3.0 * 4294967295.0);
    EXPECT_EQ(Tensor<half_float::half>({2}, half_float::half(-1.5f)).sum(true), 3.0);
}

TEST(Reduce, OneRunningSumInStoreOrder) {
    // In order: 1e16 + 1 rounds back to 1e16, the -1e16 cancels it, the last 1 remains. Pairwise
    // or compensated sums would give 0 or 2.
    EXPECT_EQ(Tensor<double>({4}, std::vector<double>{1e16, 1.0, -1e16, 1.0}).sum(), 1.0);
    // 2^54 + 1 rounds back to 2^54 in double, so integer elements also go through the double
    // running sum; an exact integer sum would give 2.
    EXPECT_EQ(Tensor<long long>({4}, std::vector<long long>{1ll << 54, 1, -(1ll << 54), 1}).sum(),
              1.0);
}

TEST(Reduce, NaNPropagates) {
    Tensor<float> t({3}, std::vector<float>{1.0f, std::numeric_limits<float>::quiet_NaN(), 2.0f});
    EXPECT_TRUE(std::isnan(t.sum()));
    EXPECT_TRUE(std::isnan(t.mean(true)));
    EXPECT_TRUE(std::isnan(t.std()));
}

TEST(Reduce, WholeStoreNotTheWindow) {
    Tensor<short> whole({2, 3}, std::vector<short>{1, 2, 3, 4, 5, 6});
    // The view covers only elements 3 and 4 at offset 2, yet sum 21 = 1 + ... + 6 and mean 3.5 are
    // taken over all six store elements.
    Tensor<short> view = viewOf(whole, {2}, 2);
    EXPECT_EQ(view.sum(), 21.0);
    EXPECT_EQ(view.mean(), 3.5);
    EXPECT_EQ(view.std(), whole.std());
}

template <class T> class ReduceEveryType : public ::testing::Test {};
TYPED_TEST_SUITE(ReduceEveryType, AllElementTypes);

// Holds for every element type, including those that throw on a non-empty store.
TYPED_TEST(ReduceEveryType, EmptyStoreGivesZeroAndNaN) {
    using T = TypeParam;
    Tensor<T> none;
    EXPECT_TRUE(sameBits(none.sum(false), 0.0));
    EXPECT_TRUE(sameBits(none.sum(true), 0.0));
    // The mean of an empty store is 0/0, which gives NaN rather than an error.
    EXPECT_TRUE(std::isnan(none.mean(false)));
    EXPECT_TRUE(std::isnan(none.mean(true)));
    EXPECT_TRUE(std::isnan(none.std()));
}

TYPED_TEST(ReduceEveryType, TypesWithoutAValueThrow) {
    using T = TypeParam;
    Tensor<T> one({1}, sample<T>(1));
    // Arithmetic types and half convert to double; every other element type must throw the
    // incompatible message from each statistic.
    constexpr bool hasValue =
        std::is_arithmetic<T>::value || std::is_same<T, half_float::half>::value;
    if constexpr (hasValue) {
        EXPECT_FALSE(std::isnan(one.sum()));
        // A single element has zero deviation, and the bit comparison rules out -0.0.
        EXPECT_TRUE(sameBits(one.std(), 0.0));
    } else {
        EXPECT_THROW_MSG(one.sum(false), std::runtime_error, incompatible);
        EXPECT_THROW_MSG(one.sum(true), std::runtime_error, incompatible);
        EXPECT_THROW_MSG(one.mean(false), std::runtime_error, incompatible);
        EXPECT_THROW_MSG(one.std(), std::runtime_error, incompatible);
    }
}

// The exact integer path must give the bits of the reference form, also where the partial sums
// leave the range in which doubles hold every integer.
template <class T> class ReduceSmallIntegers : public ::testing::Test {};
using SmallIntegerTypes =
    ::testing::Types<char, signed char, unsigned char, short, unsigned short, int, unsigned int>;
TYPED_TEST_SUITE(ReduceSmallIntegers, SmallIntegerTypes);

TYPED_TEST(ReduceSmallIntegers, FastPathMatchesTheInOrderSumBitForBit) {
    using T = TypeParam;
    using Limits = std::numeric_limits<T>;
    // A fixed seed keeps the inputs the same on every run.
    std::mt19937_64 random(7);
    const size_t n = 3 * (size_t(1) << 20) + 17; // several chunks and a tail
    struct Case {
        const char *name;
        std::vector<T> values;
    };
    std::vector<Case> cases;
    std::vector<T> uniform(n), extremes(n), mostlyMax(n);
    for (size_t k = 0; k < n; ++k) {
        uniform[k] = static_cast<T>(random());
        // Each element is min or max with equal odds, so signed sums swing both ways and valAbs
        // sums grow fastest.
        extremes[k] = random() % 2 ? Limits::max() : Limits::min();
        mostlyMax[k] = random() % 64 ? Limits::max() : static_cast<T>(random());
    }
    cases.push_back({"uniform", uniform});
    cases.push_back({"extremes", extremes});
    cases.push_back({"mostly max", mostlyMax});
    if constexpr (sizeof(T) == 4) {
        // Partial sums pass 2^53 after about 2^21 elements and then lose bits.
        std::vector<T> pastExact(n, Limits::max());
        for (size_t k = 0; k < n; k += 3)
            pastExact[k] = static_cast<T>(Limits::max() - 1);
        cases.push_back({"past 2^53", pastExact});
        // For unsigned int, 2^21 * (2^32 - 1) = 2^53 - 2^21, just below the bound.
        std::vector<T> edge(size_t(1) << 21, Limits::max()); // right at the bound
        cases.push_back({"at the bound", edge});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Tensor<T> t({c.values.size()}, c.values);
        for (bool valAbs : {false, true}) {
            const double expected = referenceSum(c.values, valAbs);
            // Bits, not EXPECT_DOUBLE_EQ: the fast path must reproduce the reference's rounding
            // exactly.
            EXPECT_TRUE(sameBits(t.sum(valAbs), expected))
                << "valAbs " << valAbs << ": " << t.sum(valAbs) << " vs " << expected;
        }
    }
}

TEST(Reduce, BoolCountsOnlyBitsInsideTheStore) {
    Tensor<bool> t({130}, true);
    // Shrinking the vector leaves the bits past its new end set in the last word.
    Fields<bool>::store(t)->values_.resize(70);
    // The extents still say 130 but the sum is 70, so only bits within the store's size count and
    // the sum runs over the store, not the extents; mean(true) is 70/70.
    EXPECT_EQ(t.sum(), 70.0);
    EXPECT_EQ(t.mean(true), 1.0);

    std::vector<bool> bits(1000);
    for (size_t k = 0; k < bits.size(); ++k)
        bits[k] = (k * 7919) % 5 < 2;
    Tensor<bool> many({1000}, bits);
    EXPECT_EQ(many.sum(),
              referenceSum(std::vector<unsigned char>(bits.begin(), bits.end()), false));
}
