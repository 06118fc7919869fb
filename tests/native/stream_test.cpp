// save and load: the record byte for byte, and load of untrusted or truncated streams.
#include <cstdint>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "store_views.hpp"

using namespace vemo_test;
using Vemo::Tensor;
using Vemo::detail::UCharPair;
using Vemo::detail::UIntVector;
using Vemo::detail::ULongLongCharPair;
using Vemo::detail::ULongLongIntPair;

namespace {
constexpr const char *mismatch = "Tensor<T>::load(): mismatch in tensor size!";
constexpr const char *tooLarge = "cannot create std::vector larger than max_size()";

std::string u64(std::uint64_t v) { return std::string(reinterpret_cast<const char *>(&v), 8); }

template <class V> std::string bytesOf(const V &v) {
    return std::string(reinterpret_cast<const char *>(&v), sizeof(V));
}

// The encoding of one element, spelt out per type.
template <class T> std::string encoding(const T &x) {
    if constexpr (std::is_same<T, bool>::value)
        return std::string(1, x ? '\1' : '\0');
    else if constexpr (std::is_same<T, UIntVector>::value) {
        std::string out = u64(x.size());
        for (unsigned v : x)
            out += bytesOf(v);
        return out;
    } else if constexpr (std::is_same<T, UCharPair>::value)
        return bytesOf(x.first) + bytesOf(x.second);
    else if constexpr (std::is_same<T, ULongLongCharPair>::value)
        return bytesOf(x.first) + bytesOf(x.second) + std::string(7, '\0');
    else if constexpr (std::is_same<T, ULongLongIntPair>::value)
        return bytesOf(x.first) + bytesOf(x.second) + std::string(4, '\0');
    else
        return bytesOf(x);
}

template <class T> std::string header(const std::vector<size_t> &dims, std::uint64_t count) {
    std::string out = u64(dims.size());
    for (size_t d : dims)
        out += u64(d);
    return out + u64(count);
}

template <class T> std::string recordOf(const Tensor<T> &t) {
    std::ostringstream out;
    t.save(out);
    return out.str();
}

template <class T> void loadFrom(Tensor<T> &t, const std::string &bytes) {
    std::istringstream in(bytes);
    t.load(in);
}
} // namespace

template <class T> class StreamEveryType : public ::testing::Test {};
TYPED_TEST_SUITE(StreamEveryType, AllElementTypes);

TYPED_TEST(StreamEveryType, RecordBytesAndRoundTrip) {
    using T = TypeParam;
    const std::vector<T> values = samples<T>(6, 3);
    Tensor<T> t({3, 2}, values);
    std::string expected = header<T>({3, 2}, 6);
    for (const T &x : values)
        expected += encoding(x);
    const std::string record = recordOf(t);
    EXPECT_EQ(record, expected);

    Tensor<T> loaded;
    std::istringstream in(record);
    loaded.load(in);
    EXPECT_TRUE(in.good());
    EXPECT_EQ(static_cast<size_t>(in.tellg()), record.size());
    EXPECT_EQ(loaded.dims(), (std::vector<size_t>{3, 2}));
    EXPECT_TRUE(sameElements(window(loaded), values));
}

TYPED_TEST(StreamEveryType, EqualExtentsReplaceOnlyTheWindow) {
    using T = TypeParam;
    Tensor<T> whole({10}, samples<T>(10));
    Tensor<T> view = viewOf(whole, {3}, 4);
    loadFrom(view, recordOf(Tensor<T>({3}, samples<T>(3, 20))));
    std::vector<T> expected = samples<T>(10);
    for (size_t k = 0; k < 3; ++k)
        expected[4 + k] = sample<T>(static_cast<unsigned>(20 + k));
    EXPECT_TRUE(sameElements(whole.data(), expected)); // no resize: the store keeps its 10
}

// A record cut short after any byte: only fields read completely are used, elements not read
// keep their values, the stream reports the failure.
TYPED_TEST(StreamEveryType, TruncatedAtEveryByte) {
    using T = TypeParam;
    const std::vector<T> before = samples<T>(3, 0), after = samples<T>(3, 10);
    const std::string record = recordOf(Tensor<T>({3}, after));
    std::vector<size_t> elementEnds;
    size_t end = 24;
    for (const T &x : after)
        elementEnds.push_back(end += encoding(x).size());
    ASSERT_EQ(end, record.size());

    for (size_t cut = 0; cut < record.size(); ++cut) {
        SCOPED_TRACE("cut after " + std::to_string(cut) + " bytes");
        Tensor<T> sameShape({3}, before);
        std::istringstream in(record.substr(0, cut));
        EXPECT_NO_THROW(sameShape.load(in));
        EXPECT_TRUE(in.fail());
        std::vector<T> expected = before;
        for (size_t k = 0; k < 3; ++k)
            if (elementEnds[k] <= cut)
                expected[k] = after[k];
        EXPECT_TRUE(sameElements(window(sameShape), expected));

        Tensor<T> otherShape({2, 2}, before[0]);
        loadFrom(otherShape, record.substr(0, cut));
        // The extents are taken once both of their fields are complete.
        const std::vector<size_t> dims =
            cut < 16 ? std::vector<size_t>{2, 2} : std::vector<size_t>{3};
        EXPECT_EQ(otherShape.dims(), dims);
    }
}

TYPED_TEST(StreamEveryType, WindowOutsideTheStoreIsRefused) {
    using T = TypeParam;
    Tensor<T> whole({10}, samples<T>(10));
    Tensor<T> pastEnd = viewOf(whole, {4}, 8);
    std::ostringstream out;
    EXPECT_THROW_MSG(pastEnd.save(out), std::runtime_error, windowMessage("save"));
    EXPECT_TRUE(out.str().empty());
    EXPECT_THROW_MSG(loadFrom(pastEnd, recordOf(Tensor<T>({4}, samples<T>(4, 30)))),
                     std::runtime_error, windowMessage("load"));
    EXPECT_TRUE(sameElements(whole.data(), samples<T>(10)));
}

TEST(Stream, DefaultTensorRecordIsSixteenBytes) {
    const std::string record = recordOf(Tensor<double>());
    EXPECT_EQ(record, u64(0) + u64(0));
    Tensor<double> t({2, 2}, 1.0);
    loadFrom(t, record);
    EXPECT_TRUE(t.dims().empty());
    EXPECT_EQ(t.size(), 0u);
    EXPECT_TRUE(t.data().empty());
}

TEST(Stream, FloatRecordAndItsReadingAsInt) {
    Tensor<float> t({2, 3}, std::vector<float>{1, 2, 3, 4, 5, 6});
    const std::string record = recordOf(t);
    ASSERT_EQ(record.size(), 56u);
    std::string expected = u64(2) + u64(2) + u64(3) + u64(6);
    for (float f : {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f})
        expected += bytesOf(f);
    EXPECT_EQ(record, expected);

    Tensor<int> bits({2, 3}, 0); // the record holds no type: the bytes are taken as int
    loadFrom(bits, record);
    for (size_t k = 0; k < 6; ++k) {
        const float f = static_cast<float>(k + 1);
        int pattern;
        std::memcpy(&pattern, &f, 4);
        EXPECT_EQ(bits.data()[k], pattern);
    }
}

TEST(Stream, CountMismatchKeepsTheNewExtents) {
    Tensor<float> t;
    std::istringstream in(header<float>({2, 3}, 5) + std::string(24, '\0'));
    EXPECT_THROW_MSG(t.load(in), std::runtime_error, mismatch);
    EXPECT_EQ(t.dims(), (std::vector<size_t>{2, 3}));
    EXPECT_EQ(static_cast<size_t>(in.tellg()), 32u); // just behind the element count
}

TEST(Stream, BoolBytes) {
    Tensor<bool> t;
    loadFrom(t, header<bool>({3}, 3) + std::string("\0\2\1", 3));
    EXPECT_EQ(window(t), (std::vector<bool>{false, true, true}));
    EXPECT_EQ(recordOf(t).substr(24), std::string("\0\1\1", 3));
}

TEST(Stream, SlabViewSavesItsOwnWindow) {
    Tensor<float> whole({2, 3}, std::vector<float>{1, 2, 3, 4, 5, 6});
    const std::string record = recordOf(viewOf(whole, {2}, 2));
    EXPECT_EQ(record, u64(1) + u64(2) + u64(2) + bytesOf(3.0f) + bytesOf(4.0f));
    Tensor<float> loaded;
    loadFrom(loaded, record);
    EXPECT_EQ(loaded.dims(), std::vector<size_t>{2});
    EXPECT_EQ(window(loaded), (std::vector<float>{3, 4}));
}

TEST(Stream, RecordsFollowOneAnother) {
    std::stringstream s;
    Tensor<short>({2}, std::vector<short>{1, 2}).save(s);
    Tensor<short>({1, 3}, std::vector<short>{3, 4, 5}).save(s);
    Tensor<short> a, b;
    a.load(s);
    b.load(s);
    EXPECT_EQ(window(a), (std::vector<short>{1, 2}));
    EXPECT_EQ(b.dims(), (std::vector<size_t>{1, 3}));
    EXPECT_EQ(window(b), (std::vector<short>{3, 4, 5}));
    EXPECT_EQ(s.peek(), std::char_traits<char>::eof());
}

TEST(Stream, PaddingIsWrittenAsZeros) {
    Tensor<ULongLongCharPair> chars({2}, ULongLongCharPair(0, 0));
    Tensor<ULongLongIntPair> ints({2}, ULongLongIntPair(0, 0));
    // Fill the padding with garbage, then set the fields.
    std::memset(static_cast<void *>(chars.data().data()), 0xAB, 2 * sizeof(ULongLongCharPair));
    std::memset(static_cast<void *>(ints.data().data()), 0xAB, 2 * sizeof(ULongLongIntPair));
    chars.data()[0] = {1, 'a'};
    chars.data()[1] = {2, 'b'};
    ints.data()[0] = {3, -4};
    ints.data()[1] = {5, 6};
    EXPECT_EQ(recordOf(chars).substr(24), encoding(chars.data()[0]) + encoding(chars.data()[1]));
    EXPECT_EQ(recordOf(ints).substr(24), encoding(ints.data()[0]) + encoding(ints.data()[1]));
}

TEST(Stream, SaveLeavesFailuresToTheStream) {
    std::ostringstream out;
    out.setstate(std::ios::badbit);
    EXPECT_NO_THROW(Tensor<int>({2}, 1).save(out));
    EXPECT_TRUE(out.str().empty());
}

// Counts that no tensor could hold are refused before anything changes.
TEST(Stream, ImpossibleCountsAreRefused) {
    struct Case {
        const char *name;
        std::string bytes;
        bool throws;
    };
    const Case cases[] = {
        {"extent count above max_size", u64(std::uint64_t(1) << 62), true},
        {"extent count far beyond the stream", u64(std::uint64_t(1) << 40) + u64(5), false},
        {"extents whose product overflows", u64(2) + u64(1ull << 33) + u64(1ull << 33) + u64(0),
         true},
        {"extents beyond max_size", u64(1) + u64(1ull << 62) + u64(1ull << 62), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Tensor<float> t({2}, 7.0f);
        std::istringstream in(c.bytes);
        if (c.throws)
            EXPECT_THROW_MSG(t.load(in), std::length_error, tooLarge);
        else
            EXPECT_NO_THROW(t.load(in));
        EXPECT_EQ(t.dims(), std::vector<size_t>{2});
        EXPECT_EQ(window(t), (std::vector<float>{7, 7}));
    }
}

TEST(Stream, VectorLengthIsBoundedByTheStream) {
    Tensor<UIntVector> t({2}, UIntVector{9});
    // The second element claims 2^40 values but the stream holds three.
    const std::string bytes = header<UIntVector>({2}, 2) + u64(1) + bytesOf(5u) +
                              u64(std::uint64_t(1) << 40) + bytesOf(1u) + bytesOf(2u) + bytesOf(3u);
    std::istringstream in(bytes);
    t.load(in);
    EXPECT_TRUE(in.fail());
    EXPECT_EQ(t.data()[0], UIntVector{5});
    EXPECT_EQ(t.data()[1], UIntVector{9});
}

// The bulk transfers in chunks give the same bytes and outcomes as element-by-element ones.
template <class T> class StreamBulk : public ::testing::Test {};
using BulkTypes = ::testing::Types<float, double, bool, ULongLongIntPair, UIntVector>;
TYPED_TEST_SUITE(StreamBulk, BulkTypes);

TYPED_TEST(StreamBulk, LargeRecordsAndCutsInsideLaterChunks) {
    using T = TypeParam;
    const size_t n = 100003;
    const std::vector<T> before = samples<T>(n, 0), after = samples<T>(n, 1);
    const std::string record = recordOf(Tensor<T>({n}, after));
    std::string expected = header<T>({n}, n);
    std::vector<size_t> ends;
    for (const T &x : after) {
        expected += encoding(x);
        ends.push_back(expected.size());
    }
    ASSERT_EQ(record, expected);

    for (size_t cut : {record.size(), record.size() - 1, size_t(24 + 65536), size_t(24 + 65536 + 3),
                       size_t(24 + 3 * 65536 + 7)}) {
        SCOPED_TRACE("cut after " + std::to_string(cut) + " bytes");
        Tensor<T> t({n}, before);
        std::istringstream in(record.substr(0, cut));
        t.load(in);
        EXPECT_EQ(in.fail(), cut < record.size());
        std::vector<T> want = before;
        for (size_t k = 0; k < n && ends[k] <= cut; ++k)
            want[k] = after[k];
        EXPECT_TRUE(sameElements(window(t), want));
    }
}

// Packed bits at any offset: the runs before, across and after whole store words.
TEST(Stream, BoolWindowsAtAnyBitOffset) {
    for (size_t offset : {0, 1, 37, 63, 64, 65}) {
        SCOPED_TRACE("offset " + std::to_string(offset));
        std::vector<bool> old(400), fresh(200);
        for (size_t k = 0; k < old.size(); ++k)
            old[k] = k % 3 == 0;
        for (size_t k = 0; k < fresh.size(); ++k)
            fresh[k] = (k * 7) % 5 < 2;
        Tensor<bool> whole({400}, old);
        Tensor<bool> view = viewOf(whole, {200}, offset);
        loadFrom(view, recordOf(Tensor<bool>({200}, fresh)));
        std::vector<bool> expected = old;
        std::copy(fresh.begin(), fresh.end(), expected.begin() + static_cast<long>(offset));
        EXPECT_EQ(whole.data(), expected);
        EXPECT_EQ(recordOf(view), recordOf(Tensor<bool>({200}, fresh)));
    }
}

// The window is checked against the store as the record's resize left it.
TEST(Stream, WindowCheckedAfterTheResize) {
    Tensor<int> whole({10}, 3);
    Tensor<int> view = viewOf(whole, {1}, 8);
    EXPECT_THROW_MSG(loadFrom(view, recordOf(Tensor<int>({4}, 5))), std::runtime_error,
                     windowMessage("load"));
    EXPECT_EQ(view.dims(), std::vector<size_t>{4});
    for (int x : whole.data())
        EXPECT_EQ(x, 3);
}
