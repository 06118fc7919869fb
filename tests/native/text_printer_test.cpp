// The text printer: layout of rows and slab headers, and the element formats of a new string
// stream, which the printer produces by its own formatting when the stream is in that state.
#include <cmath>
#include <limits>
#include <new>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "python/text_printer.hpp"
#include "test_support.hpp"

namespace {

using Vemo::Tensor;
using Vemo::python::tensorToString;
using Vemo::python::detail::shortestTextLength;

// A stream that formats every value as a new one does but is not in the default state, so the
// printer writes each element through the stream's own insertion.
template <class T> std::string throughStreamInsertion(const Tensor<T> &t) {
    std::ostringstream os;
    os.setf(std::ios_base::unitbuf);
    Vemo::python::operator<<(os, t);
    return os.str();
}

template <class T> std::vector<T> iota(size_t n) {
    std::vector<T> v(n);
    for (size_t k = 0; k < n; ++k)
        v[k] = static_cast<T>(k);
    return v;
}

TEST(TextPrinterLayout, RowsAndSlabHeaders) {
    struct Case {
        std::vector<size_t> dims;
        std::string expected;
    };
    const Case cases[] = {
        {{}, "\n"},
        {{0}, "\n"},
        {{3}, "0 1 2 \n"},
        {{3, 2}, "0 1 2 \n3 4 5 \n"},
        {{2, 3}, "0 1 \n2 3 \n4 5 \n"},
        {{0, 2}, "\n\n"},
        {{3, 0}, ""},
        {{2, 2, 2}, "[0]:\n0 1 \n2 3 \n[1]:\n4 5 \n6 7 \n"},
        {{2, 1, 2, 2}, "[0][0]:\n0 1 \n[1]:\n2 3 \n[1][0]:\n4 5 \n[1]:\n6 7 \n"},
        {{2, 0, 2}, "[0]:\n[1]:\n"},
        {{2, 2, 0}, ""},
        {{0, 2, 2}, "[0]:\n\n\n[1]:\n\n\n"},
        {{2, 2, 0, 3}, "[0][1][2]"},
        {{1, 1, 1, 1, 2}, "[0][0][0]:\n0 \n[1][0][0]:\n1 \n"},
    };
    for (const Case &c : cases) {
        size_t count = c.dims.empty() ? 0 : 1;
        for (size_t d : c.dims)
            count *= d;
        const Tensor<int> t(c.dims, iota<int>(count));
        SCOPED_TRACE(::testing::PrintToString(c.dims));
        EXPECT_EQ(tensorToString(t), c.expected);
        EXPECT_EQ(throughStreamInsertion(t), c.expected);
        EXPECT_EQ(t.dims(), c.dims); // printing changes nothing
    }
}

// The layout rules written the plain way, one call per level.
std::string layoutByRecursion(const std::vector<int> &values, const std::vector<size_t> &dims,
                              size_t first) {
    std::string text;
    const size_t n = dims.size();
    if (n <= 2) {
        const size_t rowLength = n == 0 ? 0 : dims[0];
        for (size_t r = 0; r < (n == 2 ? dims[1] : 1); ++r) {
            for (size_t k = 0; k < rowLength; ++k)
                text += std::to_string(values[first + r * rowLength + k]) + " ";
            text += "\n";
        }
        return text;
    }
    size_t slab = 1;
    for (size_t d = 0; d + 1 < n; ++d)
        slab *= dims[d];
    const std::vector<size_t> inner(dims.begin(), dims.end() - 1);
    for (size_t i = 0; i < dims[n - 1]; ++i)
        text += "[" + std::to_string(i) + "]" + (n == 3 ? ":\n" : "") +
                layoutByRecursion(values, inner, first + i * slab);
    return text;
}

TEST(TextPrinterLayout, RandomExtentsFollowTheRules) {
    std::mt19937 rng(11);
    for (int round = 0; round < 400; ++round) {
        std::vector<size_t> dims(rng() % 7);
        size_t count = dims.empty() ? 0 : 1;
        for (size_t &d : dims) {
            d = rng() % 4;
            count *= d;
        }
        const Tensor<int> t(dims, iota<int>(count));
        SCOPED_TRACE(::testing::PrintToString(dims));
        const std::string expected = layoutByRecursion(iota<int>(count), dims, 0);
        ASSERT_EQ(tensorToString(t), expected);
        ASSERT_EQ(throughStreamInsertion(t), expected);
    }
}

TEST(TextPrinterLayout, ThousandsOfExtents) {
    // One header per level, written without a call per level.
    const size_t n = 100000;
    std::string headers;
    for (size_t k = 0; k + 2 < n; ++k)
        headers += "[0]";
    std::vector<size_t> dims(n, 1);
    EXPECT_EQ(tensorToString(Tensor<int>(dims, 7)), headers + ":\n7 \n");
    dims.back() = 2;
    EXPECT_EQ(tensorToString(Tensor<int>(dims, std::vector<int>{4, 5})),
              headers + ":\n4 \n[1]" + headers.substr(3) + ":\n5 \n");
    EXPECT_EQ(throughStreamInsertion(Tensor<int>(dims, 0)).size(), 2 * (headers.size() + 5));
}

// The length found from the extents alone is exact for the character types, whose elements are
// one byte and a blank, and a lower bound for every other type.
TEST(TextPrinterLength, ShortestLengthFromTheExtents) {
    std::mt19937 rng(5);
    for (int round = 0; round < 300; ++round) {
        std::vector<size_t> dims(rng() % 6);
        size_t count = dims.empty() ? 0 : 1;
        for (size_t &d : dims) {
            d = rng() % 13; // headers of one and two digits
            count *= d;
        }
        SCOPED_TRACE(::testing::PrintToString(dims));
        const Tensor<char> chars(dims, 'x');
        ASSERT_EQ(tensorToString(chars).size(), shortestTextLength(dims));
        const Tensor<double> reals(dims, -0.25);
        ASSERT_EQ(tensorToString(reals).size(), shortestTextLength(dims) + 4 * count);
    }
    struct Case {
        std::vector<size_t> dims;
        size_t length;
    };
    const size_t huge = size_t(1) << 62, unbounded = std::numeric_limits<size_t>::max();
    const Case cases[] = {
        {{0, huge}, huge},                             // 2^62 empty rows
        {{2, 3, 0}, 0},                                // a zero extent empties what lies below it,
        {{huge, huge, 0}, 0},                          // even when the levels below overflow
        {{0, 0, 0, 1000}, 4890},                       // headers only: "[0]" to "[999]"
        {{0, 0, 0, 1000001}, 7888899},                 // up to "[1000000]"
        {{0, 0, 0, 10000000000000000001u}, unbounded}, // 20-digit headers
        {{huge, huge}, unbounded},
        {{1, 1, 1, 0, unbounded}, unbounded},
        {{0, 2, 2, 3, unbounded}, unbounded},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.dims));
        EXPECT_EQ(shortestTextLength(c.dims), c.length);
    }
}

// A text longer than any string is refused before anything is written or allocated.
TEST(TextPrinterLength, TextLongerThanAnyStringIsAnAllocationFailure) {
    const Tensor<float> rows({0, size_t(1) << 62}, 0.0f);
    EXPECT_THROW(tensorToString(rows), std::bad_alloc);
    std::ostringstream os;
    EXPECT_THROW(Vemo::python::operator<<(os, rows), std::bad_alloc);
    EXPECT_EQ(os.str(), "");
    EXPECT_THROW(
        tensorToString(Tensor<float>({1, 1, 1, 0, std::numeric_limits<size_t>::max()}, 0.0f)),
        std::bad_alloc);
}

// A text that fits size_t but not memory fails when its shortest length is allocated, at once.
TEST(TextPrinterLength, TextLongerThanMemoryFailsAtOnceHugeAllocation) {
    EXPECT_THROW(tensorToString(Tensor<float>({1, 1, 1, 0, size_t(1) << 40}, 0.0f)),
                 std::bad_alloc);
}

TEST(TextPrinterFormat, FloatingPointAsPrintfGeneral) {
    struct Case {
        double value;
        std::string text;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {2, "2"},
        {1.5, "1.5"},
        {-0.25, "-0.25"},
        {1e-5, "1e-05"},
        {1e5, "100000"},
        {1e6, "1e+06"},
        {1.2345678e6, "1.23457e+06"},
        {0.0001, "0.0001"},
        {123456.5, "123456"}, // exact tie at precision 6: round half to even as printf does
        {-0.0, "-0"},
        {inf, "inf"},
        {-inf, "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
        {std::numeric_limits<double>::max(), "1.79769e+308"},
        {-std::numeric_limits<double>::denorm_min(), "-4.94066e-324"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const Tensor<double> t({1}, c.value);
        EXPECT_EQ(tensorToString(t), c.text + " \n");
        EXPECT_EQ(throughStreamInsertion(t), c.text + " \n");
    }
    // float elements are widened first: 0.1f prints as 0.1, not as its double expansion
    EXPECT_EQ(tensorToString(Tensor<float>({2}, 0.1f)), "0.1 0.1 \n");
}

TEST(TextPrinterFormat, CharactersAsRawBytes) {
    std::vector<char> bytes(256);
    for (int b = 0; b < 256; ++b)
        bytes[b] = static_cast<char>(b);
    const Tensor<char> t({256}, bytes);
    const std::string text = tensorToString(t);
    ASSERT_EQ(text.size(), 513u);
    for (int b = 0; b < 256; ++b) {
        EXPECT_EQ(static_cast<unsigned char>(text[2 * b]), b);
        EXPECT_EQ(text[2 * b + 1], ' ');
    }
    EXPECT_EQ(throughStreamInsertion(t), text);
    EXPECT_EQ(tensorToString(Tensor<unsigned char>({2}, std::vector<unsigned char>{72, 105})),
              "H i \n");
}

// Every Python-bound element type, at its extremes and across several buffer flushes: the
// printer's own formatting gives what the stream's insertion gives.
template <class T> class TextPrinterTyped : public ::testing::Test {};
using PythonTypes = ::testing::Types<float, double, char, unsigned char, short, int, unsigned int,
                                     long, unsigned long, long long, unsigned long long>;
TYPED_TEST_SUITE(TextPrinterTyped, PythonTypes);

TYPED_TEST(TextPrinterTyped, OwnFormattingMatchesStreamInsertion) {
    using T = TypeParam;
    using Limits = std::numeric_limits<T>;
    std::vector<T> values = {Limits::lowest(), Limits::max(), Limits::min(), T(0), T(1)};
    if constexpr (std::is_floating_point<T>::value) {
        values.push_back(Limits::infinity());
        values.push_back(-Limits::quiet_NaN());
        values.push_back(Limits::denorm_min());
    }
    // Many elements of varied length, so the local buffer is flushed many times.
    for (unsigned k = 0; values.size() < 50000; ++k)
        values.push_back(static_cast<T>(std::is_floating_point<T>::value
                                            ? static_cast<T>(k * 1.37e3 - 7e6) / T(3)
                                            : static_cast<T>(k * 2654435761u)));
    const Tensor<T> t({10, values.size() / 10}, values);
    EXPECT_EQ(tensorToString(t), throughStreamInsertion(t));
    const Tensor<T> slabs({5, 2, values.size() / 10}, values);
    EXPECT_EQ(tensorToString(slabs), throughStreamInsertion(slabs));
}

} // namespace
