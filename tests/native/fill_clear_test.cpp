// fill on the window, clear of the whole store.
#include "store_views.hpp"

#include <random>

using Vemo::Tensor;
using vemo_test::Fields;
using vemo_test::sample;
using vemo_test::samples;
using vemo_test::storeOf;
using vemo_test::viewOf;
using vemo_test::windowMessage;

namespace {
// A fixture with no state of its own; TYPED_TEST_SUITE runs every test below once for each type in
// AllElementTypes.
template <class T> class FillClearTest : public ::testing::Test {};
TYPED_TEST_SUITE(FillClearTest, vemo_test::AllElementTypes);
} // namespace

TYPED_TEST(FillClearTest, FillWritesTheWindowOnly) {
    using T = TypeParam;
    const T v = sample<T>(9);
    Tensor<T> whole({2, 3}, samples<T>(6));
    // Filling a tensor that owns its whole store must set all 6 elements and leave the extents {2,
    // 3} as they were.
    whole.fill(v);
    EXPECT_SAME_ELEMENTS(whole.data(), std::vector<T>(6, v));
    EXPECT_EQ(whole.dims(), (std::vector<size_t>{2, 3}));

    Tensor<T> source({12}, samples<T>(12));
    // The window covers elements 4 to 7 of a 12-element store, so the fill must change only those
    // and leave elements 0 to 3 and 8 to 11 as samples.
    Tensor<T> view = viewOf(source, {2, 2}, 4);
    view.fill(v);
    std::vector<T> expected = samples<T>(12);
    std::fill(expected.begin() + 4, expected.begin() + 8, v);
    EXPECT_SAME_ELEMENTS(source.data(), expected);
    EXPECT_EQ(view.size(), 4u);
}

// Long runs, so the block fill copies many chunks; a value-initialised value is all zero bytes.
TYPED_TEST(FillClearTest, FillOfLongWindows) {
    using T = TypeParam;
    for (size_t size : {1u, 17u, 100u, 1025u, 5000u}) {
        for (const T &v : {sample<T>(3), T()}) {
            SCOPED_TRACE(size);
            // The store has size + 9 elements and the window starts at 5, so 5 elements come
            // before it and 4 after; for size 17 that is a store of 26, written from 5 to 21, with
            // 22 to 25 kept.
            Tensor<T> source({size + 9}, samples<T>(size + 9, 20));
            viewOf(source, {size}, 5).fill(v);
            std::vector<T> expected = samples<T>(size + 9, 20);
            std::fill(expected.begin() + 5, expected.begin() + 5 + size, v);
            EXPECT_SAME_ELEMENTS(source.data(), expected);
        }
    }
}

TYPED_TEST(FillClearTest, FillWithAnElementOfTheWindow) {
    using T = TypeParam;
    Tensor<T> t({5}, samples<T>(5));
    const T expected = sample<T>(2);
    // The argument names an element the fill itself overwrites; the expected value is taken first,
    // so every one of the 5 elements must end as the old element 2.
    t.fill(storeOf(t)[2]);
    EXPECT_SAME_ELEMENTS(t.data(), std::vector<T>(5, expected));
}

TYPED_TEST(FillClearTest, FillOfNoElementsChangesNothing) {
    using T = TypeParam;
    Tensor<T> t({4}, samples<T>(4));
    // Offset 4 equals the store's length and the window has no element, so the window still counts
    // as inside the store.
    Tensor<T> empty = viewOf(t, {0}, 4); // an empty window at the store's end
    empty.fill(sample<T>(9));
    // A default tensor has no extents and no store elements; fill on it must neither throw nor add
    // any.
    Tensor<T> none;
    none.fill(sample<T>(9));
    EXPECT_SAME_ELEMENTS(t.data(), samples<T>(4));
    EXPECT_TRUE(none.data().empty());
}

TYPED_TEST(FillClearTest, FillRefusesAWindowOutsideTheStore) {
    using T = TypeParam;
    const std::string message = windowMessage("fill");
    Tensor<T> reserved;
    // reserve sets the extents {3, 4} but leaves the store empty, as the check after the throw
    // shows, so a 12-element window at offset 0 lies outside it and fill must refuse with the
    // window message.
    reserved.reserve({3, 4});
    EXPECT_THROW_MSG(reserved.fill(sample<T>(1)), std::runtime_error, message);
    EXPECT_TRUE(reserved.data().empty());

    Tensor<T> source({12}, samples<T>(12));
    Tensor<T> view = viewOf(source, {4}, 6);
    // The store shrinks to 8 while the view still reads 4 elements from 6, so its window would run
    // to element 9.
    source.resize({8});
    EXPECT_THROW_MSG(view.fill(sample<T>(1)), std::runtime_error, message);
    view.resize({4}); // the store becomes 4 long, the window still starts at 6
    EXPECT_THROW_MSG(view.fill(sample<T>(1)), std::runtime_error, message);
    // Both refused fills wrote nothing, and the view's resize cut the store it shares with source
    // to its first 4 samples.
    EXPECT_SAME_ELEMENTS(source.data(), samples<T>(4));
}

TYPED_TEST(FillClearTest, ClearEmptiesTheSharedStoreAndKeepsTheRest) {
    using T = TypeParam;
    Tensor<T> t({3, 4}, samples<T>(12));
    // clear must not undo this mark: the view taken from t is checked to be valid after its clear.
    t.setValid();
    Tensor<T> other(t);
    Tensor<T> view = viewOf(t, {3}, 6);
    const size_t capacity = t.data().capacity();

    // Clearing the view empties the store t reads and drops the view's extents, size and slice
    // size, yet keeps its offset at 6; the copy other keeps its extents {3, 4} and size 12.
    view.clear();
    EXPECT_EQ(view.nbDims(), 0u);
    EXPECT_EQ(view.size(), 0u);
    EXPECT_EQ(Fields<T>::sliceSize(view), 0u);
    EXPECT_EQ(Fields<T>::dataOffset(view), 6u);
    EXPECT_TRUE(view.isValid());
    EXPECT_TRUE(t.data().empty());
    EXPECT_EQ(t.data().capacity(), capacity) << "clear keeps the capacity";
    EXPECT_EQ(other.dims(), (std::vector<size_t>{3, 4}));
    EXPECT_EQ(other.size(), 12u);

    view.fill(sample<T>(1)); // size 0: nothing to write
    // The cleared store grows back to two value-initialised elements, so none of the earlier
    // samples come back.
    view.resize({2});
    EXPECT_SAME_ELEMENTS(t.data(), std::vector<T>(2));
}

// Bit ranges of every alignment: within one word, across one boundary, spanning several words.
TEST(FillClear, BoolFillSetsExactlyTheWindowBits) {
    struct Case {
        size_t storeBits, offset, size;
    };
    // Each case is store length, offset, window size: {64, 0, 64} is one full word, {130, 63, 2}
    // takes bits 63 and 64, {200, 199, 1} is the last bit and {300, 17, 250} spans several words.
    const Case cases[] = {{200, 5, 135}, {64, 3, 7},     {64, 0, 64},
                          {130, 63, 2},  {256, 64, 128}, {200, 0, 1},
                          {200, 199, 1}, {129, 1, 127},  {300, 17, 250}};
    // A fixed seed makes the random bits around each window the same on every run; random
    // neighbours show any stray write as a changed bit.
    std::mt19937 random(7);
    for (const Case &c : cases) {
        for (bool value : {true, false}) {
            SCOPED_TRACE(testing::Message()
                         << c.offset << "+" << c.size << " of " << c.storeBits << " to " << value);
            std::vector<bool> bits(c.storeBits);
            for (size_t k = 0; k < bits.size(); ++k)
                bits[k] = random() % 2 == 0;
            Tensor<bool> t({c.storeBits}, bits);
            viewOf(t, {c.size}, c.offset).fill(value);
            // The expected store is built the plain way, one bit at a time, from the same random
            // bits.
            for (size_t k = c.offset; k < c.offset + c.size; ++k)
                bits[k] = value;
            EXPECT_EQ(t.data(), bits);
        }
    }
}

TEST(FillClear, InnerVectorsAreIndependentCopies) {
    using V = std::vector<unsigned int>;
    Tensor<V> t({3}, V{});
    // Each element gets its own copy of {1, 2}, so pushing 3 onto element 1 must leave elements 0
    // and 2 unchanged.
    t.fill(V{1, 2});
    t.data()[1].push_back(3);
    EXPECT_EQ(t.data(), (std::vector<V>{{1, 2}, {1, 2, 3}, {1, 2}}));
    // clear also empties a store whose elements are vectors.
    t.clear();
    EXPECT_TRUE(t.data().empty());
}
