// tensor_cast: per-element conversion rules, same-type views, the conversion cache, refusals.
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include "test_support.hpp"

using namespace vemo_test;
using Vemo::BaseTensor;
using Vemo::Tensor;
using Vemo::tensor_cast;
using half = half_float::half;

namespace {

// The exact message tensor_cast throws for a source type it has no conversion for;
// RefusedSourcesLeaveAnEmptyEntry matches the whole text.
constexpr const char *notSupported = "tensor_cast(): tensor type not supported!";
// Both constants are double; float and half cases wrap them as float(kNaN) or half(float(kInf)) so
// one pair of constants serves every source type.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The types tensor_cast converts from, in the order it tries them.
using SourceTypes = Vemo::detail::TypeList<float, half, double, signed char, unsigned char, short,
                                           unsigned short, int, unsigned int, long, unsigned long>;

// Calls f once per listed type, in list order, with a null pointer of that type as a tag; the
// callee recovers the type through std::remove_pointer_t<decltype(tag)>, so no object of the type
// is ever built.
template <class... Ts, class F> void forEachType(Vemo::detail::TypeList<Ts...>, F &&f) {
    (f(static_cast<Ts *>(nullptr)), ...);
}

// Renders values only for failure messages: complex as "(re, im)", half through float because
// std::to_string takes no half, and every other type directly through std::to_string.
template <class T> std::string show(const T &x) {
    if constexpr (std::is_same<T, std::complex<double>>::value)
        return "(" + std::to_string(x.real()) + ", " + std::to_string(x.imag()) + ")";
    else if constexpr (std::is_same<T, half>::value)
        return std::to_string(static_cast<float>(x));
    else
        return std::to_string(x);
}

// Converts `in` through tensor_cast<T> and compares each element bit for bit with `expected`.
template <class T, class S>
void expectCast(const std::vector<S> &in, const std::vector<T> &expected) {
    // A one-dimensional source whose extent is the input count, so result element i always comes
    // from in[i].
    Tensor<S> source({in.size()}, in);
    const std::vector<T> out = window(tensor_cast<T>(source));
    // An ASSERT, so a count mismatch ends this helper before the loop could index past the shorter
    // vector.
    ASSERT_EQ(out.size(), expected.size());
    for (size_t i = 0; i < out.size(); ++i) {
        // Names both element types, the index and the input value, so a failure in the many-case
        // tests below points at one conversion.
        SCOPED_TRACE(std::string(typeid(S).name()) + " -> " + typeid(T).name() + " element " +
                     std::to_string(i) + ": " + show<S>(in[i]));
        // For example an expected float(kNaN) fails unless the result is NaN, and an expected
        // -0.0f is told apart from 0.0f.
        EXPECT_TRUE(same<T>(out[i], expected[i]))
            << "got " << show<T>(out[i]) << ", expected " << show<T>(expected[i]);
        // Checked on every complex result, so a negative-zero imaginary part fails even when the
        // expectation itself would let it pass.
        if constexpr (std::is_same<T, std::complex<double>>::value) // +0.0 imaginary part
            EXPECT_FALSE(std::signbit(out[i].imag()));
    }
}

// Each literal goes through half's own float constructor, so the source tensor holds whatever half
// makes of the float before tensor_cast sees it.
std::vector<half> halves(std::initializer_list<float> values) {
    std::vector<half> v;
    for (float f : values)
        v.push_back(half(f));
    return v;
}

} // namespace

// Only the two zeros give false; NaN, the denormal -1e-45f and infinity all count as nonzero.
TEST(CastConversion, ToBool) {
    expectCast<bool, float>({0.0f, -0.0f, float(kNaN), 0.5f, -1e-45f, float(kInf)},
                            {false, false, true, true, true, true});
    expectCast<bool, half>(halves({0.0f, -0.0f, float(kNaN), 0.25f}), {false, false, true, true});
    expectCast<bool, double>({0.0, -0.0, kNaN, 1e-300}, {false, false, true, true});
    expectCast<bool, int>({0, -3, 1}, {false, true, true});
    // 1ul << 63 has only the top bit set and must still give true.
    expectCast<bool, unsigned long>({0, 1ul << 63}, {false, true});
}

TEST(CastConversion, IntegerToIntegerIsModuloTwoToTheN) {
    // 300 - 256 = 44, and -1 keeps all eight low bits set, giving 255.
    expectCast<unsigned char, int>({300, -1}, {44, 255});
    // 70000 - 65536 = 4464, which fits a short.
    expectCast<short, unsigned int>({70000}, {4464});
    expectCast<unsigned long, int>({-1}, {std::numeric_limits<unsigned long>::max()});
    expectCast<long, unsigned int>({4294967295u}, {4294967295l});
    // The expectations take char as signed: 200 - 256 = -56, and -129 + 256 = 127.
    expectCast<char, int>({200, -129}, {char(-56), char(127)});
    expectCast<long long, short>({-2}, {-2});                         // sign-extended
    expectCast<unsigned long long, unsigned short>({65535}, {65535}); // zero-extended
    expectCast<int, unsigned int>({4294967295u}, {-1});               // same width: the bits
    // Only the low byte 0xEF survives, read back as a signed char.
    expectCast<signed char, unsigned long>({0x1234567890ABCDEFul}, {int8_t(0xEF)});
}

TEST(CastConversion, FloatingToIntegerTruncatesTowardZero) {
    // Truncation toward zero: -2.7 gives -2 and -0.5 gives 0, not -1.
    expectCast<int, float>({-2.7f, 2.7f, -0.5f}, {-2, 2, 0});
    // 2^63 + 2^11 is above the largest long but is exactly a double and fits unsigned long, so it
    // must arrive unchanged.
    expectCast<unsigned long, double>({9223372036854777856.0},
                                      {9223372036854777856ul}); // 2^63+2^11
    expectCast<int, half>(halves({2.5f, -1.5f, 65504.0f}), {2, -1, 65504});
    expectCast<long long, double>({-4611686018427387904.0}, {-4611686018427387904ll});
    // 2147483520 is 2^31 - 128, the largest float below 2^31; -2^31 is written as -2147483647 - 1
    // because 2147483648 is no int literal.
    expectCast<int, float>({2147483520.0f, -2147483648.0f}, {2147483520, -2147483647 - 1});
}

// Out-of-range floating values have a defined result: saturation, and 0 for NaN.
TEST(CastConversion, FloatingToIntegerSaturates) {
    const int iMax = std::numeric_limits<int>::max(), iMin = std::numeric_limits<int>::min();
    // 2147483648.0f is exactly 2^31, one past the largest int, so it saturates to iMax rather than
    // wrapping to iMin.
    expectCast<int, float>({float(kNaN), float(kInf), -float(kInf), 3e9f, -3e9f, 2147483648.0f},
                           {0, iMax, iMin, iMax, iMin, iMax});
    // 255.9 truncates to 255 inside the range while 256.0 saturates to the same 255; -0.5
    // truncates to 0 and -1.5 saturates to 0.
    expectCast<unsigned char, double>({-1.5, 256.0, 255.9, -0.5, kNaN}, {0, 255, 255, 0, 0});
    // 18446744073709551616.0 is 2^64, one past the largest unsigned long.
    expectCast<unsigned long, double>(
        {18446744073709551616.0, -1.0, 1e300},
        {std::numeric_limits<unsigned long>::max(), 0, std::numeric_limits<unsigned long>::max()});
    // 2^63 is one past the largest long long and saturates, while -2^63 is exactly the smallest
    // and is kept.
    expectCast<long long, double>({9223372036854775808.0, -9223372036854775808.0, -1e19},
                                  {std::numeric_limits<long long>::max(),
                                   std::numeric_limits<long long>::min(),
                                   std::numeric_limits<long long>::min()});
    // With a signed char, 200 is above 127 and saturates; the infinities go to the two ends.
    expectCast<char, half>(halves({float(kInf), -float(kInf), 200.0f}), {127, -128, 127});
    // An unsigned target takes 0 for both NaN and a negative value.
    expectCast<unsigned short, half>(halves({float(kNaN), -3.0f}), {0, 0});
    // 32767.9 and -32768.9 truncate into range; only 40000 saturates.
    expectCast<short, float>({32767.9f, -32768.9f, 40000.0f}, {32767, -32768, 32767});
}

TEST(CastConversion, ToFloatRoundsOnce) {
    // 16777217 is 2^24 + 1, a tie between 2^24 and 2^24 + 2 in float, and the tie goes to the even
    // 2^24.
    expectCast<float, long>({16777217}, {16777216.0f});
    // 2^64 - 1 has no float; the nearest one is 2^64.
    expectCast<float, unsigned long>({std::numeric_limits<unsigned long>::max()},
                                     {18446744073709551616.0f});
    // Just above half a float step: rounding through double would first land on the tie and
    // then round to even, one step too low.
    expectCast<float, long>({(1l << 60) + (1l << 36) + 1, -((1l << 60) + (1l << 36) + 1)},
                            {float((1l << 60) + (1l << 37)), -float((1l << 60) + (1l << 37))});
    // The float step at 2^63 is 2^40, so adding 2^39 + 1 is just over half a step and must round
    // up to 2^63 + 2^40.
    expectCast<float, unsigned long>({(1ul << 63) + (1ul << 39) + 1},
                                     {float((1ul << 63) + (1ul << 40))});
    // 2^24 + 3 lies halfway between 2^24 + 2 and 2^24 + 4; the latter has the even last bit.
    expectCast<float, int>({16777219, -16777219}, {16777220.0f, -16777220.0f}); // ties to even
    // Out-of-range doubles become the signed infinities; NaN stays NaN and -0.0 keeps its sign.
    expectCast<float, double>({0.1, 1e300, -1e300, kNaN, -0.0},
                              {0.1f, float(kInf), -float(kInf), float(kNaN), -0.0f});
    // Every half is exactly a float, so these must pass through unchanged, the sign of -0
    // included.
    expectCast<float, half>(halves({-0.0f, 65504.0f, 5.9604645e-08f}),
                            {-0.0f, 65504.0f, 5.9604645e-08f});
}

TEST(CastConversion, ToDouble) {
    // 2^53 + 1 ties between 2^53 and 2^53 + 2 and goes to the even 2^53; -(2^53 + 3) ties between
    // +2 and +4 and goes to the even +4.
    expectCast<double, long>({(1l << 53) + 1, -((1l << 53) + 3)},
                             {9007199254740992.0, -9007199254740996.0});
    // 2^64 - 1 becomes 2^64 in double as well.
    expectCast<double, unsigned long>({std::numeric_limits<unsigned long>::max()},
                                      {18446744073709551616.0});
    // The expectation is double(0.1f), not 0.1: widening keeps the float's exact value.
    expectCast<double, float>({0.1f, -0.0f}, {double(0.1f), -0.0});
    expectCast<double, half>(halves({0.5f, -2.0f}), {0.5, -2.0});
    expectCast<double, unsigned char>({255}, {255.0});
}

// Half targets: rounded to float first, then the half library's truncation.
TEST(CastConversion, ToHalfThroughRoundedFloat) {
    // Builds expectations with the same half(float) conversion the cast uses after its float
    // rounding.
    auto h = [](float f) { return half(f); };
    // At 1 the half step is 2^-10, and 3/4096 is three quarters of it; truncation keeps 1 where
    // rounding would not. Likewise 65520 stays finite at 65504, and 1e-8f drops to 0.
    expectCast<half, float>({1.0f + 3.0f / 4096.0f, 65520.0f, -65520.0f, 1e-8f},
                            {h(1.0f), h(65504.0f), h(-65504.0f), h(0.0f)});
    // The half step at 2048 is 2, so 2051 becomes 2050; 70000 is beyond the half range and gives
    // infinity.
    expectCast<half, int>({2051, 70000}, {h(2050.0f), h(float(kInf))});
    expectCast<half, double>({1e6, kNaN}, {h(float(kInf)), h(float(kNaN))});
    // Rounding to float first lands on 1 + 2^-10 exactly; truncating the double would give 1.
    expectCast<half, double>({1.0 + 1.0 / 1024 - 1.0 / (1 << 30)}, {h(1.0f + 1.0f / 1024)});
    // 2049 becomes 2048 by the same step of 2, and 2^24 + 1 is far beyond the half range.
    expectCast<half, long>({2049, (1l << 24) + 1}, {h(2048.0f), h(float(kInf))});
    expectCast<half, unsigned int>({4294967295u}, {h(float(kInf))});
}

TEST(CastConversion, ToComplex) {
    using C = std::complex<double>;
    expectCast<C, int>({-3}, {C(-3.0, 0.0)});
    // A float's -0.0 stays the real part's sign; the imaginary part is still +0.0.
    expectCast<C, float>({0.1f, -0.0f}, {C(double(0.1f), 0.0), C(-0.0, 0.0)});
    // The real part rounds as a double does: 2^53 + 1 becomes 2^53.
    expectCast<C, unsigned long>({(1ul << 53) + 1}, {C(9007199254740992.0, 0.0)});
}

// Every one of the 11 source types reaches every one of the 16 targets.
template <class T> class CastEveryTarget : public ::testing::Test {};
TYPED_TEST_SUITE(CastEveryTarget, CastTargetTypes);

// The inputs 0, 1, 2 and 100 fit every target, so no case here rounds, wraps or saturates.
TYPED_TEST(CastEveryTarget, SmallValuesFromEverySourceType) {
    using T = TypeParam;
    forEachType(SourceTypes{}, [](auto *tag) {
        using S = std::remove_pointer_t<decltype(tag)>;
        std::vector<S> in;
        std::vector<T> expected;
        for (int k : {0, 1, 2, 100}) {
            // Going through float lets every source type, half included, be built from the int k.
            in.push_back(static_cast<S>(static_cast<float>(k)));
            // Half expectations are built from float, as the half library builds them.
            if constexpr (std::is_same<T, half>::value)
                expected.push_back(half(static_cast<float>(k)));
            else
                expected.push_back(static_cast<T>(k));
        }
        expectCast<T, S>(in, expected);
    });
}

TYPED_TEST(CastEveryTarget, SameTypeIsAViewOfTheSource) {
    using T = TypeParam;
    Tensor<T> whole({10}, samples<T>(10));
    // A three-element window at offset 5 of whole's store, sharing whole's validity flag.
    Tensor<T> view({3}, Fields<T>::store(whole), Fields<T>::valid(whole), 5, 3, 1);

    Tensor<T> result = tensor_cast<T>(view);
    // Same store, same offset and same flag: a same-type cast copies no element.
    EXPECT_EQ(Fields<T>::store(result), Fields<T>::store(whole));
    EXPECT_EQ(Fields<T>::dataOffset(result), 5u);
    EXPECT_EQ(result.size(), 3u);
    EXPECT_EQ(result.dims(), std::vector<size_t>{3});
    EXPECT_EQ(Fields<T>::valid(result), Fields<T>::valid(whole));
    // Nothing is converted, so the source's cache gets no entry.
    EXPECT_TRUE(Fields<T>::castCache(view).empty());

    *result.begin() = sample<T>(42);
    // A write through the result lands at index 5 of whole, proving the two alias.
    EXPECT_TRUE(same<T>(whole.data()[5], sample<T>(42)));
}

// Element types no target converts from: only their own target accepts them. The refusal
// still leaves the cache entry the call made.
TYPED_TEST(CastEveryTarget, RefusedSourcesLeaveAnEmptyEntry) {
    using T = TypeParam;
    auto refuse = [](auto *tag) {
        using S = std::remove_pointer_t<decltype(tag)>;
        // The type's own target is skipped because a same-type cast is a view and is accepted.
        if constexpr (!std::is_same<S, T>::value) {
            SCOPED_TRACE(typeid(S).name());
            Tensor<S> source({3}, samples<S>(3));
            EXPECT_THROW_MSG(tensor_cast<T>(source), std::runtime_error, notSupported);
            // The refusal comes after the entry is made: one entry keyed by &typeid(T) holding a
            // DataTensor<T>.
            auto &cache = Fields<S>::castCache(source);
            ASSERT_EQ(cache.size(), 1u);
            EXPECT_EQ(cache.begin()->first, &typeid(T));
            EXPECT_NE(dynamic_cast<Vemo::DataTensor<T> *>(cache.begin()->second.get()), nullptr);
            // A second attempt finds that entry and still refuses, so the cache stays at one
            // entry.
            EXPECT_THROW_MSG(tensor_cast<T>(source), std::runtime_error, notSupported);
            EXPECT_EQ(cache.size(), 1u);
        }
    };
    // The types absent from SourceTypes, each tried against every target.
    forEachType(
        Vemo::detail::TypeList<char, bool, long long, unsigned long long, std::complex<double>,
                               Vemo::detail::UIntVector, Vemo::detail::UCharPair,
                               Vemo::detail::ULongLongCharPair, Vemo::detail::ULongLongIntPair>{},
        refuse);
}

TEST(CastCache, ConvertedResultSharesTheCacheStoreNotTheSource) {
    Tensor<int> x({2, 2}, std::vector<int>{1, 2, 3, 4});

    Tensor<float> a = tensor_cast<float>(x);
    auto &cache = Fields<int>::castCache(x);
    ASSERT_EQ(cache.size(), 1u);
    ASSERT_EQ(cache.count(&typeid(float)), 1u);
    // The result holds the cache's store itself, not a copy of it.
    EXPECT_EQ(cache.at(&typeid(float)).get(), Fields<float>::store(a).get());
    EXPECT_EQ(window(a), (std::vector<float>{1, 2, 3, 4}));
    EXPECT_EQ(a.dims(), (std::vector<size_t>{2, 2}));
    EXPECT_EQ(Fields<float>::dataOffset(a), 0u);
    // A {2, 2} result keeps the source's layout, with slice size 2 from offset 0.
    EXPECT_EQ(Fields<float>::sliceSize(a), 2u);
    EXPECT_EQ(Fields<float>::valid(a), Fields<int>::valid(x));
    EXPECT_TRUE(Fields<float>::castCache(a).empty());

    a({0, 0}) = 9.0f;
    // A write into the converted store never reaches the int source.
    EXPECT_EQ(x({0, 0}), 1);

    // A later cast converts again into the same cache store and buffer, so the earlier result a
    // also reads the new 5.0f and loses its 9.0f.
    x({0, 0}) = 5;
    const float *elementsBefore = Fields<float>::store(a)->values_.data();
    Tensor<float> b = tensor_cast<float>(x);
    EXPECT_EQ(Fields<float>::store(b), Fields<float>::store(a));
    EXPECT_EQ(Fields<float>::store(b)->values_.data(), elementsBefore); // nothing reallocated
    EXPECT_EQ(a({0, 0}), 5.0f);
    EXPECT_EQ(b({0, 0}), 5.0f);

    // A same-type cast is a view and adds no cache entry, so writes through c reach x.
    Tensor<int> c = tensor_cast<int>(x);
    EXPECT_EQ(cache.size(), 1u);
    c({1, 0}) = 7;
    EXPECT_EQ(x({1, 0}), 7);

    // A new target type adds a second entry, converted from x as it is now: 5 and 7 from the
    // writes above.
    Tensor<double> d = tensor_cast<double>(x);
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_EQ(window(d), (std::vector<double>{5, 7, 3, 4}));
}

TEST(CastCache, ResultSharesTheValidityFlag) {
    Tensor<short> x({3}, short(1));
    Tensor<bool> r = tensor_cast<bool>(x);
    // A fresh tensor starts out not valid.
    EXPECT_FALSE(x.isValid());
    // The result and source hold one flag: setting it through r or clearing it through x shows on
    // both.
    r.setValid();
    EXPECT_TRUE(x.isValid());
    x.clearValid();
    EXPECT_FALSE(r.isValid());
}

TEST(CastCache, ViewOfALargerStoreConvertsItsWindowOnly) {
    Tensor<int> whole({8}, std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7});
    // A two-element window at offset 4 of whole's eight elements.
    Tensor<int> view({2}, Fields<int>::store(whole), Fields<int>::valid(whole), 4, 2, 1);
    Tensor<double> r = tensor_cast<double>(view);
    EXPECT_EQ(Fields<double>::dataOffset(r), 0u);
    EXPECT_EQ(r.size(), 2u);
    // Only the window is converted: the cache store holds just {4, 5}, and the result starts at
    // offset 0 of it.
    EXPECT_EQ(Fields<double>::store(r)->elements(), (std::vector<double>{4, 5}));
}

TEST(CastCache, EmptySourceGivesAnEmptyResult) {
    // Extents {0, 3} give zero elements; the result keeps those extents and an empty store.
    Tensor<float> source({0, 3}, 1.0f);
    Tensor<int> r = tensor_cast<int>(source);
    EXPECT_EQ(r.size(), 0u);
    EXPECT_EQ(r.dims(), (std::vector<size_t>{0, 3}));
    EXPECT_TRUE(Fields<int>::store(r)->elements().empty());

    // A default-constructed tensor converts too, to zero elements.
    Tensor<double> none;
    EXPECT_EQ(tensor_cast<float>(none).size(), 0u);
}

TEST(CastCache, StoreGrowsWithTheSourceButNeverShrinks) {
    Tensor<unsigned short> x({2}, std::vector<unsigned short>{1, 2});
    Tensor<long> first = tensor_cast<long>(x);
    EXPECT_EQ(Fields<long>::store(first)->elements().size(), 2u);

    x.resize({5});
    x.data() = {1, 2, 3, 4, 5};
    Tensor<long> grown = tensor_cast<long>(x);
    // Growing the source grows the same store object in place, so first and grown still share it.
    EXPECT_EQ(Fields<long>::store(grown), Fields<long>::store(first));
    EXPECT_EQ(window(grown), (std::vector<long>{1, 2, 3, 4, 5}));

    // After shrinking to two elements, x holds {10, 2}.
    x.resize({2});
    x.data()[0] = 10;
    Tensor<long> shrunk = tensor_cast<long>(x);
    EXPECT_EQ(shrunk.size(), 2u);
    EXPECT_EQ(Fields<long>::dataOffset(shrunk), 0u);
    // The store keeps its size; elements past the window keep the earlier cast's values.
    EXPECT_EQ(Fields<long>::store(shrunk)->elements(), (std::vector<long>{10, 2, 3, 4, 5}));
}

TEST(CastCache, BoolTargetSetsAndClearsExactlyItsBits) {
    Tensor<int> x({70}, 1);
    // Seventy elements of one store, all converted to true.
    Tensor<bool> r = tensor_cast<bool>(x);
    for (bool b : window(r))
        EXPECT_TRUE(b);
    // Indices 3 and 69 become 0, and the second cast must clear exactly those bits in a store
    // already full of true.
    x.data()[3] = 0;
    x.data()[69] = 0;
    std::vector<bool> expected(70, true);
    expected[3] = expected[69] = false;
    EXPECT_EQ(window(tensor_cast<bool>(x)), expected);
    // r is not re-cast but reads the same store, so it sees the second conversion.
    EXPECT_EQ(window(r), expected); // the same store, converted again
}

TEST(CastCache, SourceWindowOutsideItsStoreIsRefused) {
    Tensor<float> whole({10}, 1.0f);
    // Offset 8 plus four elements reaches 12 in a store of 10.
    Tensor<float> past({4}, Fields<float>::store(whole), Fields<float>::valid(whole), 8, 4, 1);
    EXPECT_THROW_MSG(tensor_cast<double>(past), std::runtime_error,
                     "Tensor<T>::tensor_cast(): window outside the element store");
    // A window inside the store still converts all 10 elements.
    EXPECT_TRUE(Fields<double>::store(tensor_cast<double>(whole))->elements().size() == 10u);
}

namespace {
// A tensor outside the Tensor family that claims to hold T.
template <class T> class Impostor : public BaseTensor {
  public:
    // Its members do nothing; only getType and getTypeName matter, reporting T so the type check
    // in tensor_cast passes, although the object is no Tensor<T>.
    Impostor() : BaseTensor({2}, newValidityFlag(), 2, 1) {}
    void reserve(const std::vector<size_t> &) override {}
    void resize(const std::vector<size_t> &) override {}
    void clear() override {}
    void save(std::ostream &) const override {}
    void load(std::istream &) override {}
    void synchronizeToH(BaseTensor &) const override {}
    BaseTensor &operator=(const BaseTensor &) override { return *this; }
    const std::type_info &getType() const override { return typeid(T); }
    const char *getTypeName() const override { return typeid(T).name(); }
    // Gives the test access to castCache_, the cache member this class inherits from BaseTensor.
    auto &cache() { return castCache_; }
};
} // namespace

TEST(CastCache, ImpostorSourcesThrowBadCast) {
    Impostor<float> fake;
    // A same-type cast fails its downcast before any cache entry exists.
    EXPECT_THROW(tensor_cast<float>(fake), std::bad_cast); // before the cache is touched
    EXPECT_TRUE(fake.cache().empty());
    // A converting cast makes its cache entry first and then fails the downcast, leaving one
    // entry.
    EXPECT_THROW(tensor_cast<double>(fake), std::bad_cast); // after the entry is made
    EXPECT_EQ(fake.cache().size(), 1u);
}

// A cache store shared with a result that Python exported must not move or change its count
// under the export: a cast that would grow it is refused before anything changes, also when it
// comes from a converting assignment. Converting into it in place stays allowed.
TEST(CastCache, ExportedStoreIsNotResized) {
    // The same text Python's BufferError uses for this refusal.
    constexpr const char *exported = "Existing exports of data: object cannot be re-sized";
    struct Case {
        const char *name;
        size_t count;    // the source's element count at the second cast
        size_t capacity; // of the cache store while it is exported
        bool refused;
    };
    // The source holds 4 elements at the first cast. Both growing cases are refused, the second
    // even though capacity 16 would need no new memory: a count change alone is refused. Equal or
    // smaller counts convert in place.
    const Case cases[] = {
        {"same count", 4, 4, false},
        {"fewer elements", 2, 4, false},
        {"more elements, into new memory", 8, 4, true},
        {"more elements, within the capacity", 6, 16, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Tensor<int> x({4}, std::vector<int>{1, 2, 3, 4});
        Tensor<double> r = tensor_cast<double>(x);
        Vemo::DataTensor<double> &store = *Fields<double>::store(r);
        // reserve fixes the capacity each case asks for before the buffer address is taken.
        store.values_.reserve(c.capacity);
        // Marks the cache store as exported, as a live Python export would.
        store.exports_ = 1;
        const double *buffer = store.values_.data();
        x.resize({c.count});
        for (size_t k = 0; k < c.count; ++k)
            x.data()[k] = static_cast<int>(10 + k);
        std::vector<double> expected(x.begin(), x.end());

        Tensor<double> target({c.count}, -1.0);
        if (c.refused) {
            EXPECT_THROW_MSG(tensor_cast<double>(x), std::runtime_error, exported);
            // Converting assignment goes through the same cache store, so it is refused too,
            // before the target changes.
            EXPECT_THROW_MSG(target = x, std::runtime_error, exported);
            // Neither refusal touched the cache store: it still holds the first cast's values.
            EXPECT_EQ(store.values_, (std::vector<double>{1, 2, 3, 4}));
            EXPECT_EQ(window(target), std::vector<double>(c.count, -1.0));
        } else {
            EXPECT_EQ(window(tensor_cast<double>(x)), expected);
            target = x;
            EXPECT_EQ(window(target), expected);
        }
        // In every case the exported buffer stays where it was.
        EXPECT_EQ(store.values_.data(), buffer);

        store.exports_ = 0; // released: the store may grow again
        EXPECT_EQ(window(tensor_cast<double>(x)), expected);
        // With the export released the same cache store is converted again, now able to grow.
        EXPECT_EQ(Fields<double>::store(r).get(), &store);
    }
}
