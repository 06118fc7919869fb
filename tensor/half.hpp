// IEEE 754 binary16, with exactly the conversions the library needs: from float by truncation
// (mantissa bits that do not fit are dropped, never rounded up) and an exact widening to float.
#pragma once

#include <cstdint>
#include <cstring>

namespace half_float {

class half {
  public:
    // Trivial, so value-initialisation gives +0 (all bits clear) and vectors of half zero-fill.
    half() = default;
    explicit half(float value) noexcept : bits_(fromFloat(value)) {}

    operator float() const noexcept { return toFloat(bits_); }

    friend bool operator==(half a, half b) noexcept {
        if (a.isNaN() || b.isNaN())
            return false;
        return a.bits_ == b.bits_ || ((a.bits_ | b.bits_) & 0x7FFF) == 0; // +0 == -0
    }
    friend bool operator!=(half a, half b) noexcept { return !(a == b); }

  private:
    bool isNaN() const noexcept { return (bits_ & 0x7C00) == 0x7C00 && (bits_ & 0x03FF) != 0; }

    static std::uint16_t fromFloat(float value) noexcept {
        std::uint32_t f;
        std::memcpy(&f, &value, sizeof f);
        const std::uint16_t sign = static_cast<std::uint16_t>((f >> 16) & 0x8000);
        const std::uint32_t exponent = (f >> 23) & 0xFF;
        const std::uint32_t mantissa = f & 0x7FFFFF;
        if (exponent ==
            0xFF) // infinity stays infinity; NaN stays NaN (quiet, top payload bits kept)
            return static_cast<std::uint16_t>(sign |
                                              (mantissa ? 0x7E00 | (mantissa >> 13) : 0x7C00));
        const int e = static_cast<int>(exponent) - 127;
        if (e >= 16) // 65536 and above
            return sign | 0x7C00;
        if (e >= -14) // normal half
            return sign | static_cast<std::uint16_t>((static_cast<std::uint32_t>(e + 15) << 10) |
                                                     (mantissa >> 13));
        if (e < -25) // below half the smallest subnormal, float subnormals included
            return sign;
        // Subnormal half: value * 2^24, truncated.
        return sign | static_cast<std::uint16_t>((mantissa | 0x800000) >> (-e - 1));
    }

    static float toFloat(std::uint16_t h) noexcept {
        const std::uint32_t sign = static_cast<std::uint32_t>(h & 0x8000) << 16;
        const std::uint32_t exponent = (h >> 10) & 0x1F;
        std::uint32_t mantissa = h & 0x3FF;
        std::uint32_t f;
        if (exponent == 0x1F) {
            f = sign | 0x7F800000 | (mantissa << 13);
        } else if (exponent != 0) {
            f = sign | ((exponent + 112) << 23) | (mantissa << 13);
        } else if (mantissa == 0) {
            f = sign;
        } else { // subnormal half: normalise
            int shift = 0;
            while ((mantissa & 0x400) == 0) {
                mantissa <<= 1;
                ++shift;
            }
            f = sign | (static_cast<std::uint32_t>(113 - shift) << 23) | ((mantissa & 0x3FF) << 13);
        }
        float value;
        std::memcpy(&value, &f, sizeof value);
        return value;
    }

    std::uint16_t bits_;
};

static_assert(sizeof(half) == 2, "half must be two bytes");

} // namespace half_float
