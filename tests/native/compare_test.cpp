// Same-type assignment, clone, swap and comparison.
#include "store_views.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

using Vemo::Tensor;
using vemo_test::Fields;
using vemo_test::sample;
using vemo_test::samples;
using vemo_test::storeOf;
using vemo_test::viewOf;
using vemo_test::windowMessage;

namespace {
// Every test in this suite runs once for each type in vemo_test::AllElementTypes.
template <class T> class CompareTest : public ::testing::Test {};
TYPED_TEST_SUITE(CompareTest, vemo_test::AllElementTypes);

// Builds a half from a raw 16-bit pattern with memcpy, so Equality tests can use exact encodings.
half_float::half halfFromBits(std::uint16_t bits) {
    half_float::half h;
    std::memcpy(&h, &bits, sizeof h);
    return h;
}

// Puts a float-keyed entry with a three-element DataTensor into t's cache, so tests can see
// whether clone and swap carry the cache.
template <class T> void putCacheEntry(const Tensor<T> &t) {
    // The cache is mutable in the tensor, but reads through a member pointer of a const tensor.
    auto &cache = const_cast<
        std::remove_const_t<std::remove_reference_t<decltype(Fields<T>::castCache(t))>> &>(
        Fields<T>::castCache(t));
    // operator[] replaces any earlier float entry, so repeated calls still leave one entry.
    cache[&typeid(float)] = std::make_shared<Vemo::DataTensor<float>>(size_t(3));
}
} // namespace

// ---- operator= --------------------------------------------------------------------------------

TYPED_TEST(CompareTest, AssignmentCopiesElementsIntoTheWindowOnly) {
    using T = TypeParam;
    Tensor<T> target({2, 3}, samples<T>(6, 40));
    target.setValid();
    const auto store = Fields<T>::store(target);
    // Six elements into a six-element window with other extents: elements copied, but extents,
    // store and validity stay the target's.
    target = Tensor<T>({6}, samples<T>(6));
    EXPECT_SAME_ELEMENTS(target.data(), samples<T>(6));
    EXPECT_EQ(target.dims(), (std::vector<size_t>{2, 3}));
    EXPECT_EQ(Fields<T>::store(target), store);
    EXPECT_TRUE(target.isValid());

    // A smaller source changes the first elements only.
    target = Tensor<T>({4}, samples<T>(4, 20));
    // The four-element source overwrites positions 0 to 3; positions 4 and 5 keep sample 4 and
    // sample 5 from the previous assignment.
    std::vector<T> expected = samples<T>(4, 20);
    expected.push_back(sample<T>(4));
    expected.push_back(sample<T>(5));
    EXPECT_SAME_ELEMENTS(target.data(), expected);
}

TYPED_TEST(CompareTest, AssignmentFromALargerTensorWritesNothingPastTheWindow) {
    using T = TypeParam;
    Tensor<T> store({10}, samples<T>(10));
    // A three-element window at offset 2 of a ten-element store.
    Tensor<T> target = viewOf(store, {3}, 2);
    target = Tensor<T>({6}, samples<T>(6, 30));
    // Only the first three source elements are copied, into positions 2 to 4; the copy takes the
    // smaller of the two element counts.
    std::vector<T> expected = samples<T>(10);
    for (size_t k = 0; k < 3; ++k)
        expected[2 + k] = sample<T>(30 + static_cast<unsigned>(k));
    EXPECT_SAME_ELEMENTS(store.data(), expected);
}

// Overlapping windows of one store end as if the source had been copied first, for every type.
TYPED_TEST(CompareTest, OverlappingAssignmentHasMemmoveSemantics) {
    using T = TypeParam;
    struct Case {
        size_t sourceOffset, targetOffset, size;
    };
    // {0, 2, 5} and {0, 1, 9} move up over their own source and would repeat elements under a
    // plain forward copy; {2, 0, 5} moves down; {3, 4, 1} moves one element; {0, 5, 5} touches
    // without overlapping.
    const Case cases[] = {{0, 2, 5}, {2, 0, 5}, {0, 1, 9}, {1, 0, 9}, {3, 4, 1}, {0, 5, 5}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.sourceOffset << " -> " << c.targetOffset);
        Tensor<T> t({10}, samples<T>(10));
        Tensor<T> target = viewOf(t, {c.size}, c.targetOffset);
        target = viewOf(t, {c.size}, c.sourceOffset);
        std::vector<T> expected = samples<T>(10);
        // The expected values read from before, so they show the result of copying the source
        // first.
        const std::vector<T> before = expected;
        for (size_t k = 0; k < c.size; ++k)
            expected[c.targetOffset + k] = before[c.sourceOffset + k];
        EXPECT_SAME_ELEMENTS(t.data(), expected);
    }
}

TYPED_TEST(CompareTest, AssignmentRefusesWindowsOutsideTheStore) {
    using T = TypeParam;
    const std::string message = windowMessage("operator=");
    Tensor<T> reserved({2}, samples<T>(2));
    // After reserve the store still holds the two elements checked below while the window covers
    // four, so it reaches past the store.
    reserved.reserve({4});
    Tensor<T> plain({4}, samples<T>(4, 10));
    // Either direction is refused, and neither side's elements change.
    EXPECT_THROW_MSG(plain = reserved, std::runtime_error, message);
    EXPECT_THROW_MSG(reserved = plain, std::runtime_error, message);
    EXPECT_SAME_ELEMENTS(plain.data(), samples<T>(4, 10));
    EXPECT_SAME_ELEMENTS(reserved.data(), samples<T>(2));

    // The same store at the same offset copies nothing and so reads nothing.
    Tensor<T> copy(reserved);
    // The copy shares reserved's store and offset, so both assignments are allowed even though the
    // window lies outside the store.
    EXPECT_NO_THROW(copy = reserved);
    EXPECT_NO_THROW(reserved = reserved);
}

TEST(Assignment, BoolRunsAtEveryAlignment) {
    std::mt19937 random(3);
    for (int round = 0; round < 400; ++round) {
        // Stores of 1 to 400 bits; size stays below the store count, and from and to lie in 0 to
        // storeBits - size, so both windows fit, for example 0 to 6 for 10 bits and size 4.
        const size_t storeBits = 1 + random() % 400;
        const size_t size = random() % storeBits;
        const size_t from = random() % (storeBits - size + 1);
        const size_t to = random() % (storeBits - size + 1);
        // Even rounds copy within one store, where windows may overlap; odd rounds copy from a
        // second store.
        const bool sameStore = round % 2 == 0;
        SCOPED_TRACE(testing::Message() << storeBits << ": " << from << " -> " << to << " x "
                                        << size << (sameStore ? " same" : " other"));
        std::vector<bool> bits(storeBits), other(storeBits);
        for (size_t k = 0; k < storeBits; ++k) {
            bits[k] = random() % 2 != 0;
            other[k] = random() % 2 != 0;
        }
        Tensor<bool> t({storeBits}, bits);
        Tensor<bool> o({storeBits}, other);
        Tensor<bool> target = viewOf(t, {size}, to);
        target = viewOf(sameStore ? t : o, {size}, from);
        const std::vector<bool> &source = sameStore ? bits : other;
        // Built from the untouched vectors, so expected is the copy-first result at any pair of
        // bit offsets.
        std::vector<bool> expected = bits;
        for (size_t k = 0; k < size; ++k)
            expected[to + k] = source[from + k];
        ASSERT_EQ(t.data(), expected);
    }
}

// ---- clone ------------------------------------------------------------------------------------

TYPED_TEST(CompareTest, CloneOfAViewHoldsExactlyItsWindow) {
    using T = TypeParam;
    Tensor<T> t({3, 4}, samples<T>(12));
    putCacheEntry(t);
    // Going by the checks below, this slab is a view of three elements starting at index 6.
    const Tensor<T> slab = t[2];
    const Tensor<T> clone = slab.clone();
    EXPECT_EQ(clone.dims(), slab.dims());
    EXPECT_EQ(Fields<T>::dataOffset(clone), 0u);
    EXPECT_EQ(Fields<T>::sliceSize(clone), Fields<T>::sliceSize(slab));
    // The clone's own store holds exactly those three elements, from offset 0.
    EXPECT_SAME_ELEMENTS(storeOf(clone), samples<T>(3, 6));
    EXPECT_NE(Fields<T>::store(clone), Fields<T>::store(t));
    // The clone starts with an empty cache even when its source has an entry.
    EXPECT_TRUE(Fields<T>::castCache(t.clone()).empty());

    // Filling a copy of the clone leaves t's elements alone, since the clone does not share t's
    // store.
    Tensor<T>(clone).fill(sample<T>(70));
    EXPECT_SAME_ELEMENTS(t.data(), samples<T>(12));
    Tensor<T>(clone).setValid();
    EXPECT_TRUE(t.isValid()) << "a clone shares its source's flag";
}

TYPED_TEST(CompareTest, CloneRefusesAWindowOutsideTheStore) {
    using T = TypeParam;
    Tensor<T> t({12}, samples<T>(12));
    // A four-element window at offset 6, covering indices 6 to 9.
    const Tensor<T> view = viewOf(t, {4}, 6);
    // At nine elements the window reaches past the store, so clone refuses.
    t.resize({9});
    EXPECT_THROW_MSG(view.clone(), std::runtime_error, windowMessage("clone"));
    // Regrown to ten, index 9 holds T() rather than its old sample: shrinking dropped that
    // element.
    t.resize({10});
    EXPECT_SAME_ELEMENTS(view.clone().data(),
                         (std::vector<T>{sample<T>(6), sample<T>(7), sample<T>(8), T()}));
}

TEST(Clone, PendingStoreIsSettledFirst) {
    Tensor<int> t = vemo_test::pendingTensor<int>({2, 2}, 4);
    // The pending count of 4 is applied before copying, giving four zeros and resetting
    // pendingSize_ to 0.
    EXPECT_EQ(t.clone().data(), std::vector<int>(4, 0));
    EXPECT_EQ(Fields<int>::store(t)->pendingSize_, 0u);
}

// ---- swap -------------------------------------------------------------------------------------

TYPED_TEST(CompareTest, SwapExchangesContentsInPlace) {
    using T = TypeParam;
    Tensor<T> a({2, 3}, samples<T>(6));
    Tensor<T> b({4}, samples<T>(4, 6));
    a.setValid();
    putCacheEntry(a);
    Tensor<T> copyOfA(a), copyOfB(b);
    const auto storeA = Fields<T>::store(a);
    const auto storeB = Fields<T>::store(b);
    const T *bufferA = nullptr;
    // std::vector<bool> has no data(), so the buffer check is skipped for bool.
    if constexpr (!std::is_same<T, bool>::value)
        bufferA = storeOf(a).data();

    // Everything the tensors carry is exchanged: extents, slice size, elements, validity and cache
    // entries.
    a.swap(b);
    EXPECT_EQ(a.dims(), (std::vector<size_t>{4}));
    EXPECT_EQ(a.size(), 4u);
    EXPECT_EQ(Fields<T>::sliceSize(a), 1u);
    EXPECT_SAME_ELEMENTS(a.data(), samples<T>(4, 6));
    EXPECT_FALSE(a.isValid());
    EXPECT_TRUE(Fields<T>::castCache(a).empty());
    EXPECT_EQ(b.dims(), (std::vector<size_t>{2, 3}));
    EXPECT_EQ(b.size(), 6u);
    EXPECT_EQ(Fields<T>::sliceSize(b), 2u);
    EXPECT_SAME_ELEMENTS(b.data(), samples<T>(6));
    EXPECT_TRUE(b.isValid());
    EXPECT_EQ(Fields<T>::castCache(b).size(), 1u);

    // Each keeps its store object and holder; what they hold moved, buffers and all.
    EXPECT_EQ(Fields<T>::store(a), storeA);
    EXPECT_EQ(Fields<T>::store(b), storeB);
    if constexpr (!std::is_same<T, bool>::value)
        EXPECT_EQ(storeOf(b).data(), bufferA);
    // Copies keep their own extents but share their source's store and flag: copyOfA now sees b's
    // old not-valid state, and copyOfB sees a's elements and its valid flag.
    EXPECT_EQ(copyOfA.dims(), (std::vector<size_t>{2, 3}));
    EXPECT_FALSE(copyOfA.isValid());
    EXPECT_TRUE(copyOfB.isValid());
    EXPECT_SAME_ELEMENTS(copyOfB.data(), samples<T>(6));
}

TYPED_TEST(CompareTest, SwapWithItselfOrACopy) {
    using T = TypeParam;
    Tensor<T> a({2, 3}, samples<T>(6));
    a.setValid();
    putCacheEntry(a);
    // Swapping with itself changes nothing.
    a.swap(a);
    EXPECT_EQ(a.dims(), (std::vector<size_t>{2, 3}));
    EXPECT_SAME_ELEMENTS(a.data(), samples<T>(6));
    EXPECT_TRUE(a.isValid());
    EXPECT_EQ(Fields<T>::castCache(a).size(), 1u);

    // copy shares a's store but gets other extents; swapping exchanges extents and moves the cache
    // entry to copy, while both see the same six elements.
    Tensor<T> copy(a);
    copy.reshape({3, 2});
    copy.swap(a);
    EXPECT_EQ(a.dims(), (std::vector<size_t>{3, 2}));
    EXPECT_EQ(copy.dims(), (std::vector<size_t>{2, 3}));
    EXPECT_SAME_ELEMENTS(a.data(), samples<T>(6));
    EXPECT_TRUE(a.isValid());
    EXPECT_TRUE(Fields<T>::castCache(a).empty());
    EXPECT_EQ(Fields<T>::castCache(copy).size(), 1u);
}

// A swap that would leave either tensor with a window outside the store it then holds (possible
// only when their offsets differ) is refused before anything changes.
TYPED_TEST(CompareTest, SwapKeepsWindowsInsideTheirStores) {
    using T = TypeParam;
    struct Side {
        // Elements in the store, then the window's offset and element count.
        size_t storeCount, offset, count;
    };
    struct Case {
        const char *name;
        Side a, b;
        bool oneStore, refused;
    };
    // Second case: after swapping, a would keep offset 6 and take 8 elements in a store of 8,
    // reaching 14. Fourth: b would take 10 elements at offset 4 of its 10-element store.
    const Case cases[] = {
        {"differing offsets that stay inside", {10, 2, 3}, {10, 0, 3}, false, false},
        {"a window would reach past the shorter store", {10, 6, 2}, {8, 0, 8}, false, true},
        {"empty windows lie nowhere", {10, 20, 0}, {0, 0, 0}, false, false},
        {"one store, the longer window moved up", {10, 0, 10}, {10, 4, 3}, true, true},
    };
    for (const Case &c : cases) {
        // Both call directions must refuse or succeed alike.
        for (bool fromA : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (fromA ? ", a.swap(b)" : ", b.swap(a)"));
            Tensor<T> storeA({c.a.storeCount}, samples<T>(c.a.storeCount));
            Tensor<T> storeB({c.b.storeCount}, samples<T>(c.b.storeCount, 50));
            Tensor<T> a = viewOf(storeA, {c.a.count}, c.a.offset);
            Tensor<T> b = viewOf(c.oneStore ? storeA : storeB, {c.b.count}, c.b.offset);
            a.setValid();
            putCacheEntry(a);
            // Snapshots of the whole stores, checked unchanged on refusal and exchanged on
            // success.
            const std::vector<T> elementsA = storeOf(a), elementsB = storeOf(b);
            if (c.refused) {
                EXPECT_THROW_MSG(fromA ? a.swap(b) : b.swap(a), std::runtime_error,
                                 "Tensor<T>::swap(): window outside the element store");
                // A refused swap leaves extents, validity and the cache entry where they were.
                EXPECT_EQ(a.dims(), std::vector<size_t>{c.a.count});
                EXPECT_EQ(b.dims(), std::vector<size_t>{c.b.count});
                EXPECT_TRUE(a.isValid());
                EXPECT_EQ(Fields<T>::castCache(a).size(), 1u);
                EXPECT_SAME_ELEMENTS(storeOf(a), elementsA);
                EXPECT_SAME_ELEMENTS(storeOf(b), elementsB);
            } else {
                EXPECT_NO_THROW(fromA ? a.swap(b) : b.swap(a));
                // After success, a has b's extents and a's store holds b's old elements.
                EXPECT_EQ(a.dims(), std::vector<size_t>{c.b.count});
                EXPECT_SAME_ELEMENTS(storeOf(a), elementsB);
                EXPECT_SAME_ELEMENTS(storeOf(b), elementsA);
            }
        }
    }
}

TYPED_TEST(CompareTest, FailedSwapLeavesBothTensorsUnchanged) {
    using T = TypeParam;
    Tensor<T> a({2, 3}, samples<T>(6));
    a.setValid();
    for (bool pendingFirst : {true, false}) {
        SCOPED_TRACE(pendingFirst);
        // A pending count no vector can hold: applying it fails.
        Tensor<T> b = vemo_test::pendingTensor<T>({2}, std::numeric_limits<size_t>::max());
        if (pendingFirst)
            EXPECT_THROW(b.swap(a), std::length_error);
        else
            EXPECT_THROW(a.swap(b), std::length_error);
        // In both call orders, a keeps its extents, elements and validity.
        EXPECT_EQ(a.dims(), (std::vector<size_t>{2, 3}));
        EXPECT_EQ(a.size(), 6u);
        EXPECT_SAME_ELEMENTS(storeOf(a), samples<T>(6));
        EXPECT_TRUE(a.isValid());
        EXPECT_EQ(b.dims(), (std::vector<size_t>{2}));
        // b is unchanged too, its store still empty.
        EXPECT_TRUE(storeOf(b).empty());
        EXPECT_FALSE(b.isValid());
    }
}

// ---- operator== and operator!= ----------------------------------------------------------------

TYPED_TEST(CompareTest, EqualityComparesExtentsThenWindows) {
    using T = TypeParam;
    const Tensor<T> t({2, 3}, samples<T>(6));
    EXPECT_TRUE(t == t.clone());
    EXPECT_FALSE(t != t.clone());
    // Same elements with other extents are unequal.
    EXPECT_FALSE(t == Tensor<T>({6}, samples<T>(6)));
    EXPECT_TRUE(t != Tensor<T>({6}, samples<T>(6)));
    EXPECT_TRUE(Tensor<T>() == Tensor<T>());
    // Zero-element tensors with equal extents are equal whatever they were filled with.
    EXPECT_TRUE(Tensor<T>({0, 3}, sample<T>(1)) == Tensor<T>({0, 3}, sample<T>(2)));

    // A view deep inside another store compares by its window.
    Tensor<T> big({12}, samples<T>(12, 3));
    EXPECT_TRUE(viewOf(big, {2, 3}, 0) == Tensor<T>({2, 3}, samples<T>(6, 3)));
    // Offset 5 of samples starting at 3 reads samples 8 onward.
    EXPECT_TRUE(viewOf(big, {2, 3}, 5) == Tensor<T>({2, 3}, samples<T>(6, 8)));

    // Unequal at every position in turn (bool samples repeat, so flip the bit instead).
    for (size_t k = 0; k < 6; ++k) {
        SCOPED_TRACE(k);
        // Each round changes one position of six.
        std::vector<T> changed = samples<T>(6);
        if constexpr (std::is_same<T, bool>::value)
            changed[k] = !changed[k];
        else
            changed[k] = sample<T>(61);
        EXPECT_FALSE(t == Tensor<T>({2, 3}, changed));
        EXPECT_TRUE(t != Tensor<T>({2, 3}, changed));
    }
}

TYPED_TEST(CompareTest, EqualityRefusesWindowsOutsideTheStore) {
    using T = TypeParam;
    Tensor<T> reserved({2}, samples<T>(2));
    reserved.reserve({4});
    const Tensor<T> plain({4}, samples<T>(4));
    EXPECT_THROW_MSG((void)(reserved == plain), std::runtime_error, windowMessage("operator=="));
    EXPECT_THROW_MSG((void)(plain != reserved), std::runtime_error, windowMessage("operator=="));
    // Unequal extents and a shared window are decided without reading elements.
    EXPECT_FALSE(reserved == Tensor<T>({3}, samples<T>(3)));
    // A copy shares reserved's store and offset, so it compares equal without reading elements.
    EXPECT_TRUE(reserved == Tensor<T>(reserved));
}

TEST(Equality, ElementRules) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Tensor<float> withNaN({2}, std::vector<float>{1.0f, nan});
    // A window compared with itself, or with a copy sharing its store, is equal without any
    // element comparison, NaN or not.
    EXPECT_TRUE(withNaN == withNaN);
    EXPECT_TRUE(withNaN == Tensor<float>(withNaN));
    // The clone has its own store, so elements are compared and NaN never equals NaN.
    EXPECT_FALSE(withNaN == withNaN.clone());
    // Elements compare with ==, so 0.0 and -0.0 are equal.
    EXPECT_TRUE(Tensor<float>({1}, 0.0f) == Tensor<float>({1}, -0.0f));
    EXPECT_TRUE(Tensor<double>({1}, 0.0) == Tensor<double>({1}, -0.0));
    EXPECT_FALSE(Tensor<double>({1}, std::nan("")) == Tensor<double>({1}, std::nan("")));

    using half_float::half;
    // Two different patterns can compare equal and one pattern can compare unequal to itself, so
    // half elements compare by value, not by bits.
    EXPECT_TRUE(Tensor<half>({1}, halfFromBits(0x0000)) == Tensor<half>({1}, halfFromBits(0x8000)));
    EXPECT_FALSE(Tensor<half>({1}, halfFromBits(0x7E01)) ==
                 Tensor<half>({1}, halfFromBits(0x7E01)));
    EXPECT_TRUE(Tensor<half>({1}, halfFromBits(0x7C00)) == Tensor<half>({1}, halfFromBits(0x7C00)));
    EXPECT_FALSE(Tensor<half>({1}, halfFromBits(0x3C00)) ==
                 Tensor<half>({1}, halfFromBits(0x3C01)));

    using C = std::complex<double>;
    // Both parts count; imaginary parts of 0.0 and -0.0 are equal.
    EXPECT_FALSE(Tensor<C>({1}, C(1, 2)) == Tensor<C>({1}, C(1, -2)));
    EXPECT_TRUE(Tensor<C>({1}, C(1, 0.0)) == Tensor<C>({1}, C(1, -0.0)));

    using P = std::pair<unsigned char, unsigned char>;
    EXPECT_FALSE(Tensor<P>({1}, P(1, 2)) == Tensor<P>({1}, P(1, 3)));
    using V = std::vector<unsigned int>;
    // Vector elements of different lengths are unequal, even with a trailing zero.
    EXPECT_FALSE(Tensor<V>({1}, V{1, 2}) == Tensor<V>({1}, V{1, 2, 0}));
    EXPECT_TRUE(Tensor<V>({1}, V{1, 2}) == Tensor<V>({1}, V{1, 2}));
}

// Pairs with padding compare by members, whatever the padding bytes hold.
TEST(Equality, PairsIgnorePadding) {
    using P = std::pair<unsigned long long, char>;
    Tensor<P> a({1}, P(5, 'x'));
    Tensor<P> b({1}, P(5, 'x'));
    // Fills the bytes after the char up to the end of the pair with different values in a and b,
    // so comparing whole elements byte for byte would report them unequal.
    std::memset(reinterpret_cast<unsigned char *>(b.data().data()) + sizeof(unsigned long long) + 1,
                0xAB, sizeof(P) - sizeof(unsigned long long) - 1);
    std::memset(reinterpret_cast<unsigned char *>(a.data().data()) + sizeof(unsigned long long) + 1,
                0x11, sizeof(P) - sizeof(unsigned long long) - 1);
    EXPECT_TRUE(a == b);
}

TEST(Equality, BoolWindowsAtEveryAlignment) {
    std::mt19937 random(5);
    for (int round = 0; round < 300; ++round) {
        // Windows of 1 to 300 bits at offsets of 0 to 69, so they rarely start at the same bit
        // position.
        const size_t size = 1 + random() % 300;
        const size_t offsetA = random() % 70, offsetB = random() % 70;
        std::vector<bool> window(size);
        for (size_t k = 0; k < size; ++k)
            window[k] = random() % 2 != 0;
        // The stores are padded with true around a's window and false around b's, so reading any
        // bit outside a window changes the result.
        std::vector<bool> bitsA(offsetA + size + 5, true), bitsB(offsetB + size + 3, false);
        std::copy(window.begin(), window.end(), bitsA.begin() + offsetA);
        std::copy(window.begin(), window.end(), bitsB.begin() + offsetB);
        const size_t flip = random() % size;
        const bool change = round % 3 == 0;
        // Every third round flips one bit inside b's window, making the two unequal.
        if (change)
            bitsB[offsetB + flip] = !bitsB[offsetB + flip];
        SCOPED_TRACE(testing::Message() << offsetA << " " << offsetB << " " << size << " flip "
                                        << (change ? static_cast<long>(flip) : -1L));
        // The view is kept after the temporary tensor it came from is gone, and the comparison
        // still reads its store.
        const Tensor<bool> a = viewOf(Tensor<bool>({bitsA.size()}, bitsA), {size}, offsetA);
        const Tensor<bool> b = viewOf(Tensor<bool>({bitsB.size()}, bitsB), {size}, offsetB);
        ASSERT_EQ(a == b, !change);
    }
}
