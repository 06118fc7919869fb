// The text printer: layout of rows and slab headers, and the element formats of a new string
// stream, which the printer produces by its own formatting when the stream is in that state.
#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "python/text_printer.hpp"
#include "test_support.hpp"

namespace {

using Vemo::Tensor;
using Vemo::python::tensorToString;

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
