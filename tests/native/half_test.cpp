/*
 * Checks the half type: its size, trivial copying and zero default, that every one of the 65536
 * bit patterns widens to float exactly and narrows back to the same bits, that narrowing from
 * float truncates toward zero and saturates to infinity only from 65536 up, and that == and !=
 * follow IEEE rules for zeros and NaNs. bits and fromBits move raw patterns in and out through
 * memcpy. exactValue decodes a pattern from its fields alone, so widening is checked against a
 * reference that never touches the class.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <typeinfo>

#include "tensor/half.hpp"

using half_float::half;

namespace {
// memcpy reads the object's bytes without aliasing a half as an integer; it relies on sizeof(half)
// being 2, which TypeIdentityAndLayout checks.
std::uint16_t bits(half h) {
    std::uint16_t b;
    std::memcpy(&b, &h, sizeof b);
    return b;
}
half fromBits(std::uint16_t b) {
    half h;
    std::memcpy(&h, &b, sizeof b);
    return h;
}
// The exact value of a binary16 pattern, computed independently of the class.
double exactValue(std::uint16_t b) {
    // The exponent is bits 10 to 14 and the mantissa bits 0 to 9: 0x3C00 gives e = 15, m = 0, and
    // the normal branch returns ldexp(1024, -10) = 1.0.
    const int e = (b >> 10) & 0x1F, m = b & 0x3FF;
    const double sign = (b & 0x8000) ? -1.0 : 1.0;
    if (e == 0x1F)
        return m ? std::numeric_limits<double>::quiet_NaN() : sign * INFINITY;
    // Subnormals have no implicit leading bit and a fixed scale of 2^-24, so 0x0001 is 2^-24 and
    // 0x03FF is 1023 * 2^-24.
    if (e == 0)
        return sign * std::ldexp(m, -24);
    // Adding 1024 restores the implicit bit; -25 is the bias of 15 plus the 10 mantissa bits.
    return sign * std::ldexp(1024 + m, e - 25);
}
} // namespace

TEST(Half, TypeIdentityAndLayout) {
    // Pins the mangled name of half_float::half, so half must be that class itself and not an
    // alias of another type.
    EXPECT_STREQ(typeid(half).name(), "N10half_float4halfE");
    EXPECT_EQ(sizeof(half), 2u);
    EXPECT_TRUE(std::is_trivially_copyable<half>::value);
    EXPECT_EQ(bits(half()), 0u); // value-initialised: +0
}

TEST(Half, EveryPatternWidensExactlyAndNarrowsBack) {
    // The counter is unsigned rather than uint16_t so it can reach 0x10000 and end the loop.
    for (unsigned b = 0; b < 0x10000; ++b) {
        SCOPED_TRACE(b);
        const half h = fromBits(static_cast<std::uint16_t>(b));
        const float f = h;
        const double expected = exactValue(static_cast<std::uint16_t>(b));
        // A NaN's payload need not survive the trip through float, so only NaN-ness and the sign
        // bit are required, and the NaN must compare unequal to itself.
        if (std::isnan(expected)) {
            EXPECT_TRUE(std::isnan(f));
            const half back(f);
            EXPECT_TRUE(std::isnan(static_cast<float>(back)));
            EXPECT_EQ(bits(back) & 0x8000, b & 0x8000);
            EXPECT_FALSE(h == h);
        } else {
            EXPECT_EQ(static_cast<double>(f), expected);
            EXPECT_EQ(std::signbit(f), (b & 0x8000) != 0);
            // Every non-NaN pattern, including -0 (0x8000) and both infinities, must come back bit
            // for bit.
            EXPECT_EQ(bits(half(f)), b);
            EXPECT_TRUE(h == h);
        }
    }
}

TEST(Half, NarrowingTruncates) {
    struct Case {
        float in;
        std::uint16_t out;
    };
    const Case cases[] = {
        {1.0f, 0x3C00},
        {std::nextafter(2.0f, 0.0f), 0x3FFF}, // just below 2: truncated, never rounded up to 2
        {1.0f + 1.0f / 2048, 0x3C00},         // half an ulp: dropped
        {-1.0f - 3.0f / 2048, 0xBC01},
        {65504.0f, 0x7BFF},
        {65535.99f, 0x7BFF},
        {65536.0f, 0x7C00},
        {-1e10f, 0xFC00},
        {INFINITY, 0x7C00},
        {-INFINITY, 0xFC00},
        {0.0f, 0x0000},
        {-0.0f, 0x8000},
        {std::ldexp(1.0f, -24), 0x0001},         // smallest subnormal
        {std::ldexp(1.0f, -24) * 1.99f, 0x0001}, // truncated subnormal
        {std::ldexp(1.0f, -25), 0x0000},         // below the smallest: zero
        {-std::ldexp(1.0f, -25), 0x8000},
        {std::ldexp(1.0f, -14) * 0.75f, 0x0300},            // subnormal 0.75 * 2^-14
        {std::ldexp(1.0f, -14), 0x0400},                    // smallest normal
        {std::numeric_limits<float>::denorm_min(), 0x0000}, // float subnormal
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(bits(half(c.in)), c.out);
    }
    // A NaN input is only required to stay NaN, with no particular pattern.
    EXPECT_TRUE(std::isnan(static_cast<float>(half(std::numeric_limits<float>::quiet_NaN()))));
}

TEST(Half, EqualityIsIeee) {
    EXPECT_TRUE(fromBits(0x0000) == fromBits(0x8000));
    EXPECT_FALSE(fromBits(0x0000) != fromBits(0x8000));
    // 0x7E00 has an all-ones exponent and a nonzero mantissa, so it is a NaN and unequal even to
    // itself.
    EXPECT_FALSE(fromBits(0x7E00) == fromBits(0x7E00));
    EXPECT_TRUE(fromBits(0x7E00) != fromBits(0x7E00));
    EXPECT_TRUE(fromBits(0x7C00) == fromBits(0x7C00));
    EXPECT_FALSE(fromBits(0x3C00) == fromBits(0x3C01));
}
