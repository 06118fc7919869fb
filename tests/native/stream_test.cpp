// save and load: the record byte for byte, and load of untrusted or truncated streams.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>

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

long minorFaults() {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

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

// A record cut short after any byte. A tensor that shows its whole store is left exactly as it
// was; a view takes only the fields and elements read completely. The stream reports the failure.
TYPED_TEST(StreamEveryType, TruncatedAtEveryByte) {
    using T = TypeParam;
    const std::vector<T> before = samples<T>(5, 0), after = samples<T>(3, 10);
    const std::string record = recordOf(Tensor<T>({3}, after));
    std::vector<size_t> elementEnds;
    size_t end = 24;
    for (const T &x : after)
        elementEnds.push_back(end += encoding(x).size());
    ASSERT_EQ(end, record.size());

    for (size_t cut = 0; cut < record.size(); ++cut) {
        SCOPED_TRACE("cut after " + std::to_string(cut) + " bytes");
        const std::string bytes = record.substr(0, cut);
        for (const std::vector<size_t> &dims :
             {std::vector<size_t>{3}, std::vector<size_t>{2, 2}}) {
            Tensor<T> whole(dims, samples<T>(dims.size() == 1 ? 3 : 4));
            const auto store = Fields<T>::store(whole);
            std::istringstream in(bytes);
            EXPECT_NO_THROW(whole.load(in));
            EXPECT_TRUE(in.fail());
            EXPECT_EQ(whole.dims(), dims);
            EXPECT_EQ(Fields<T>::store(whole), store);
            EXPECT_TRUE(sameElements(storeOf(whole), samples<T>(dims.size() == 1 ? 3 : 4)));
        }

        Tensor<T> parent({5}, before);
        Tensor<T> view = viewOf(parent, {3}, 1);
        std::istringstream in(bytes);
        EXPECT_NO_THROW(view.load(in));
        EXPECT_TRUE(in.fail());
        std::vector<T> expected = before;
        for (size_t k = 0; k < 3; ++k)
            if (elementEnds[k] <= cut)
                expected[1 + k] = after[k];
        EXPECT_TRUE(sameElements(parent.data(), expected));

        Tensor<T> otherParent({5}, before);
        Tensor<T> otherView = viewOf(otherParent, {2, 2}, 0);
        loadFrom(otherView, bytes);
        // A view takes the extents once both of their fields are complete.
        const std::vector<size_t> dims =
            cut < 16 ? std::vector<size_t>{2, 2} : std::vector<size_t>{3};
        EXPECT_EQ(otherView.dims(), dims);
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
    EXPECT_EQ(t.data(), (std::vector<UIntVector>{{9}, {9}}));

    // A view takes the first element, complete before the stream ended.
    Tensor<UIntVector> parent({3}, UIntVector{9});
    Tensor<UIntVector> view = viewOf(parent, {2}, 1);
    loadFrom(view, bytes);
    EXPECT_EQ(parent.data(), (std::vector<UIntVector>{{9}, {5}, {9}}));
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
                       size_t(24 + 3 * 65536 + 7), size_t(24 + (256 << 10) + 5)}) {
        SCOPED_TRACE("cut after " + std::to_string(cut) + " bytes");
        const bool complete = cut >= record.size();
        Tensor<T> whole({n}, before);
        std::istringstream in(record.substr(0, cut));
        whole.load(in);
        EXPECT_EQ(in.fail(), !complete);
        EXPECT_TRUE(sameElements(window(whole), complete ? after : before));

        // A view over the store from position 1 on writes what arrives in place.
        std::vector<T> parentValues = samples<T>(n + 1, 0);
        Tensor<T> parent({n + 1}, parentValues);
        Tensor<T> view = viewOf(parent, {n}, 1);
        std::istringstream viewIn(record.substr(0, cut));
        view.load(viewIn);
        EXPECT_EQ(viewIn.fail(), !complete);
        for (size_t k = 0; k < n && ends[k] <= cut; ++k)
            parentValues[1 + k] = after[k];
        EXPECT_TRUE(sameElements(parent.data(), parentValues));
    }
}

namespace {
// Stream buffer over bytes that it hands out a window at a time, as a file's buffer does. It
// reports the bytes past its window when asked (as a file does), or nothing (as a pipe).
class WindowedSource : public std::streambuf {
  public:
    WindowedSource(std::string bytes, size_t window, bool tells)
        : bytes_(std::move(bytes)), window_(window), tells_(tells) {
        setg(&bytes_[0], &bytes_[0], &bytes_[0]);
    }

  protected:
    int_type underflow() override {
        char *next = egptr(), *end = &bytes_[0] + bytes_.size();
        if (next == end)
            return traits_type::eof();
        setg(next, next, next + std::min<std::ptrdiff_t>(window_, end - next));
        return traits_type::to_int_type(*gptr());
    }
    std::streamsize showmanyc() override {
        return tells_ ? &bytes_[0] + bytes_.size() - gptr() : 0;
    }

  private:
    std::string bytes_;
    std::ptrdiff_t window_;
    bool tells_;
};

constexpr size_t fileBufferBytes = 8191; // what a file stream's buffer holds

// The kinds of stream buffer a record is loaded from, each made over given bytes.
struct Source {
    const char *name;
    std::function<std::unique_ptr<std::streambuf>(const std::string &)> holding;
};

std::vector<Source> sourcesOf(const std::string &path) {
    auto windowed = [](size_t window, bool tells) {
        return [window, tells](const std::string &bytes) {
            return std::unique_ptr<std::streambuf>(
                std::make_unique<WindowedSource>(bytes, window, tells));
        };
    };
    return {
        {"a string stream",
         [](const std::string &bytes) {
             return std::unique_ptr<std::streambuf>(
                 std::make_unique<std::stringbuf>(bytes, std::ios::in));
         }},
        {"a file",
         [path](const std::string &bytes) {
             std::ofstream(path, std::ios::binary) << bytes;
             auto file = std::make_unique<std::filebuf>();
             file->open(path, std::ios::in | std::ios::binary);
             return std::unique_ptr<std::streambuf>(std::move(file));
         }},
        {"a source that tells what it holds", windowed(fileBufferBytes, true)},
        {"a source that does not", windowed(fileBufferBytes, false)},
        {"7-byte pieces, telling what is left", windowed(7, true)},
        {"7-byte pieces, telling nothing", windowed(7, false)},
    };
}
} // namespace

// A stream whose buffer holds only the start of a record, as a file's does after the header, or
// that hands it out in odd small pieces: the elements and the outcome of every cut are those of a
// string stream, and a complete record is read to its end and no further.
TYPED_TEST(StreamBulk, RecordsThroughASmallBuffer) {
    using T = TypeParam;
    // The floating-point records hold more than a megabyte: several runs read from a file.
    const size_t n = std::is_floating_point<T>::value ? 300007 : 100003;
    const size_t bufferBytes = fileBufferBytes;
    const std::vector<T> before = samples<T>(n, 0), after = samples<T>(n, 1);
    const std::string record = recordOf(Tensor<T>({n}, after));
    const std::vector<T> nextValues = samples<T>(3, 5);
    const std::string next = recordOf(Tensor<T>({3}, nextValues));
    const std::string path = ::testing::TempDir() + "vemo_stream_test.bin";
    const std::vector<Source> sources = sourcesOf(path);
    for (const Source &source : sources) {
        for (size_t cut : {record.size(), record.size() - 1, bufferBytes, bufferBytes + 1,
                           bufferBytes + 3, size_t(24 + 3 * 65536 + 7),
                           size_t(24 + (256 << 10) + 5), size_t(bufferBytes + (1 << 20) + 5)}) {
            SCOPED_TRACE(std::string(source.name) + ", cut after " + std::to_string(cut));
            const bool complete = cut >= record.size();
            const std::unique_ptr<std::streambuf> bytes =
                source.holding(complete ? record + next : record.substr(0, cut));
            std::istream in(bytes.get());
            Tensor<T> whole({n}, before);
            whole.load(in);
            EXPECT_EQ(in.fail(), !complete);
            EXPECT_TRUE(sameElements(window(whole), complete ? after : before));
            if (complete) {
                Tensor<T> following;
                following.load(in);
                EXPECT_FALSE(in.fail());
                EXPECT_TRUE(sameElements(window(following), nextValues));
            }
        }
    }
    std::remove(path.c_str());
}

// A store of 4 MiB or more has room beyond its elements (up to the end of its last huge page):
// the record is still read to its end and no further.
TEST(Stream, LargeRecordIsReadToItsEndAndNoFurther) {
    const size_t n = (size_t(4) << 20) / sizeof(float) + 7;
    std::vector<float> values(n);
    for (size_t k = 0; k < n; ++k)
        values[k] = static_cast<float>(k % 1021);
    const std::string bytes = recordOf(Tensor<float>({n}, values)) +
                              recordOf(Tensor<float>({2}, std::vector<float>{5, 6}));
    const std::string path = ::testing::TempDir() + "vemo_stream_large_test.bin";
    for (const Source &source : sourcesOf(path)) {
        SCOPED_TRACE(source.name);
        const std::unique_ptr<std::streambuf> buffer = source.holding(bytes);
        std::istream in(buffer.get());
        Tensor<float> t, next;
        t.load(in);
        next.load(in);
        EXPECT_FALSE(in.fail());
        EXPECT_EQ(window(t), values);
        EXPECT_EQ(window(next), (std::vector<float>{5, 6}));
        EXPECT_EQ(in.peek(), std::char_traits<char>::eof());
    }
    std::remove(path.c_str());
}

// A record that claims more elements than the stream holds sets aside memory only in proportion
// to what arrives: no throw, the stream fails, the tensor is as it was.
TYPED_TEST(StreamBulk, MemoryFollowsTheBytesSupplied) {
    using T = TypeParam;
    const std::uint64_t huge = std::uint64_t(1) << 28;
    std::string someElements;
    for (unsigned k = 0; someElements.size() < (size_t(1) << 20); ++k)
        someElements += encoding(sample<T>(k));
    struct Case {
        const char *name;
        std::string bytes;
    };
    const Case cases[] = {
        {"one extent, then nothing", u64(1) + u64(huge)},
        {"extents and count, then nothing", header<T>({huge}, huge)},
        {"a megabyte of elements", header<T>({huge}, huge) + someElements},
        {"extents of 2^40", header<T>({std::uint64_t(1) << 40}, std::uint64_t(1) << 40)},
        {"two extents of 2^20", header<T>({1u << 20, 1u << 20}, std::uint64_t(1) << 40)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Tensor<T> t({2}, samples<T>(2));
        std::istringstream in(c.bytes);
        const long faultsBefore = minorFaults();
        EXPECT_NO_THROW(t.load(in));
        // 4 KiB pages: within a few times the megabyte supplied, not the gigabytes claimed.
        EXPECT_LT(minorFaults() - faultsBefore, 4096);
        EXPECT_TRUE(in.fail());
        EXPECT_EQ(t.dims(), std::vector<size_t>{2});
        EXPECT_TRUE(sameElements(storeOf(t), samples<T>(2)));
    }
}

// The elements arrive in the tensor's own store object, so copies sharing it see them; the flag
// and the conversion cache stay.
TYPED_TEST(StreamEveryType, LoadedElementsReachTheSharedStore) {
    using T = TypeParam;
    for (const std::vector<size_t> &dims : {std::vector<size_t>{2, 3}, std::vector<size_t>{4}}) {
        SCOPED_TRACE(dims.size() == 2 ? "new extents" : "same extents");
        Tensor<T> t({4}, samples<T>(4));
        t.setValid(-1);
        Tensor<T> copy(t);
        const auto store = Fields<T>::store(t);
        const std::vector<T> values = samples<T>(dims.size() == 2 ? 6 : 4, 7);
        loadFrom(t, recordOf(Tensor<T>(dims, values)));
        EXPECT_EQ(t.dims(), dims);
        EXPECT_EQ(Fields<T>::store(t), store);
        EXPECT_TRUE(sameElements(storeOf(copy), values));
        EXPECT_TRUE(copy.isValid(-1));
        EXPECT_EQ(copy.dims(), std::vector<size_t>{4});
    }
}

namespace {
// Records the extents its resize is called with.
struct ResizeRecorder : Tensor<float> {
    ResizeRecorder() : BaseTensor({}, newValidityFlag(), 0, 0), Tensor<float>() {}
    void resize(const std::vector<size_t> &dims) override {
        calls.push_back(dims);
        Tensor<float>::resize(dims);
    }
    std::vector<std::vector<size_t>> calls;
};
} // namespace

// New extents reach the tensor's own resize once the record is complete, or before a count
// mismatch is reported; a record cut short reaches it not at all.
TEST(Stream, NewExtentsGoThroughTheVirtualResize) {
    const std::string record =
        recordOf(Tensor<float>({2, 3}, std::vector<float>{1, 2, 3, 4, 5, 6}));
    struct Case {
        const char *name;
        std::string bytes;
        bool resized;
    };
    const Case cases[] = {
        {"complete", record, true},
        {"cut short", record.substr(0, record.size() - 1), false},
        {"count mismatch", header<float>({2, 3}, 5), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ResizeRecorder t;
        std::istringstream in(c.bytes);
        try {
            t.load(in);
        } catch (const std::runtime_error &) {
        }
        EXPECT_EQ(t.calls.size(), c.resized ? 1u : 0u);
        EXPECT_EQ(t.dims(), (c.resized ? std::vector<size_t>{2, 3} : std::vector<size_t>{}));
    }
    ResizeRecorder t;
    loadFrom(t, record);
    EXPECT_EQ(window(t), (std::vector<float>{1, 2, 3, 4, 5, 6}));
}

// An exported store is refused before the stream is read.
TEST(Stream, ExportedStoreIsRefusedFirst) {
    Tensor<int> t({2}, 5);
    Fields<int>::store(t)->exports_ = 1;
    std::istringstream in(recordOf(Tensor<int>({3}, 1)));
    EXPECT_THROW_MSG(t.load(in), std::runtime_error,
                     "Existing exports of data: object cannot be re-sized");
    EXPECT_EQ(in.tellg(), 0);
    Fields<int>::store(t)->exports_ = 0;
    EXPECT_EQ(t.dims(), std::vector<size_t>{2});
    EXPECT_EQ(window(t), (std::vector<int>{5, 5}));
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

// A record with other extents would resize the shared store from its first element and leave a
// view at a non-zero offset outside it: refused before anything changes. At offset 0 the view
// takes the record through the resize.
TEST(Stream, OtherExtentsIntoAViewAtAnOffsetAreRefusedUnchanged) {
    for (size_t offset : {1, 8}) {
        SCOPED_TRACE("offset " + std::to_string(offset));
        Tensor<int> whole({10}, 3);
        Tensor<int> view = viewOf(whole, {1}, offset);
        EXPECT_THROW_MSG(loadFrom(view, recordOf(Tensor<int>({4}, 5))), std::runtime_error,
                         windowMessage("load"));
        EXPECT_EQ(view.dims(), std::vector<size_t>{1});
        EXPECT_EQ(whole.data(), std::vector<int>(10, 3));
    }
    Tensor<int> whole({10}, 3);
    Tensor<int> view = viewOf(whole, {1}, 0);
    loadFrom(view, recordOf(Tensor<int>({4}, 5)));
    EXPECT_EQ(view.dims(), std::vector<size_t>{4});
    EXPECT_EQ(whole.data(), std::vector<int>(4, 5));
}
