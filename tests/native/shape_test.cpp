// reserve, resize and assign: extents, the whole store, shared stores and failures.
#include "store_views.hpp"

#include <limits>

using Vemo::BaseTensor;
using Vemo::Tensor;
using vemo_test::Fields;
using vemo_test::sample;
using vemo_test::samples;
using vemo_test::storeOf;
using vemo_test::viewOf;

namespace {
// length_error text expected when the product of the extents cannot be a vector size.
const std::string kMaxSize = "cannot create std::vector larger than max_size()";
// 2^33 * 2^33 = 2^66, beyond a 64-bit size_t.
constexpr size_t kHalfWord = size_t(1) << 33; // two of them overflow size_t

template <class T> class ShapeTest : public ::testing::Test {};
TYPED_TEST_SUITE(ShapeTest, vemo_test::AllElementTypes);

// The shape of a tensor and its store, for "unchanged after a failure" checks.
template <class T> struct Snapshot {
    std::vector<size_t> dims;
    size_t size, sliceSize, offset, capacity;
    std::vector<T> store;
    // The store is copied by value so later changes cannot alter the snapshot, and capacity is
    // recorded to catch a reallocation made by a call that then failed.
    explicit Snapshot(const Tensor<T> &t)
        : dims(t.dims()), size(t.size()), sliceSize(Fields<T>::sliceSize(t)),
          offset(Fields<T>::dataOffset(t)), capacity(storeOf(t).capacity()), store(storeOf(t)) {}
    void expectSame(const Tensor<T> &t) const {
        EXPECT_EQ(t.dims(), dims);
        EXPECT_EQ(t.size(), size);
        EXPECT_EQ(Fields<T>::sliceSize(t), sliceSize);
        EXPECT_EQ(Fields<T>::dataOffset(t), offset);
        EXPECT_EQ(storeOf(t).capacity(), capacity);
        EXPECT_SAME_ELEMENTS(storeOf(t), store);
    }
};
} // namespace

// Growth from 3 to 5 must keep the same store object, value-initialise positions 3 and 4, and
// leave the valid flag set.
TYPED_TEST(ShapeTest, ResizeKeepsLeadingElementsAndValueInitialisesNewOnes) {
    using T = TypeParam;
    Tensor<T> t({3}, samples<T>(3));
    t.setValid();
    const auto store = Fields<T>::store(t);
    t.resize({5});
    EXPECT_EQ(t.dims(), (std::vector<size_t>{5}));
    EXPECT_EQ(t.size(), 5u);
    EXPECT_EQ(Fields<T>::sliceSize(t), 1u);
    std::vector<T> expected = samples<T>(3);
    expected.resize(5);
    EXPECT_SAME_ELEMENTS(t.data(), expected);
    EXPECT_EQ(Fields<T>::store(t), store) << "the store object is kept";
    EXPECT_TRUE(t.isValid());

    // Shrinking keeps the leading elements.
    t.resize({2});
    EXPECT_SAME_ELEMENTS(t.data(), samples<T>(2));
}

TYPED_TEST(ShapeTest, ResizeWithValueAppendsCopiesOfTheValue) {
    using T = TypeParam;
    const T v = sample<T>(7);
    Tensor<T> t({3}, samples<T>(3));
    // Shrinking with a value drops the tail and never uses the value.
    t.resize({2}, v);
    EXPECT_SAME_ELEMENTS(t.data(), samples<T>(2));
    t.resize(std::vector<size_t>{4}, v);
    std::vector<T> expected = samples<T>(2);
    expected.resize(4, v);
    EXPECT_SAME_ELEMENTS(t.data(), expected);
    EXPECT_EQ(t.size(), 4u);
}

TYPED_TEST(ShapeTest, AssignRefillsTheWholeStore) {
    using T = TypeParam;
    const T v = sample<T>(5);
    // Stores smaller, equal or larger than six elements all end with exactly six copies, so no old
    // element survives; sliceSize 2 is the product of all extents but the last.
    for (size_t before : {0u, 4u, 6u, 100u}) {
        SCOPED_TRACE(before);
        Tensor<T> t({before}, samples<T>(before));
        t.assign({2, 3}, v);
        EXPECT_EQ(t.dims(), (std::vector<size_t>{2, 3}));
        EXPECT_EQ(t.size(), 6u);
        EXPECT_EQ(Fields<T>::sliceSize(t), 2u);
        EXPECT_SAME_ELEMENTS(t.data(), std::vector<T>(6, v));
    }
}

TYPED_TEST(ShapeTest, AssignWithAnElementOfItsOwnStore) {
    using T = TypeParam;
    Tensor<T> t({4}, samples<T>(4));
    // The expected value comes from sample, because the store element passed as the argument is
    // overwritten by the call itself.
    const T expected = sample<T>(3);
    t.assign({6}, storeOf(t)[3]);
    EXPECT_SAME_ELEMENTS(t.data(), std::vector<T>(6, expected));
}

TYPED_TEST(ShapeTest, ResizeWithAnElementOfItsOwnStore) {
    using T = TypeParam;
    Tensor<T> t({4}, samples<T>(4));
    t.resize({100}, storeOf(t)[3]); // the store moves to a larger buffer first
    std::vector<T> expected = samples<T>(4);
    expected.resize(100, sample<T>(3));
    EXPECT_SAME_ELEMENTS(t.data(), expected);
}

TYPED_TEST(ShapeTest, ReserveChangesExtentsAndCapacityOnly) {
    using T = TypeParam;
    Tensor<T> empty;
    // reserve sets extents {3, 4} and size 12 but adds no element, only capacity of at least 12.
    empty.reserve({3, 4});
    EXPECT_EQ(empty.dims(), (std::vector<size_t>{3, 4}));
    EXPECT_EQ(empty.size(), 12u);
    EXPECT_EQ(Fields<T>::sliceSize(empty), 3u);
    EXPECT_TRUE(empty.data().empty());
    EXPECT_GE(empty.data().capacity(), 12u);

    Tensor<T> full({3, 4}, samples<T>(12));
    // Reserving a smaller extent sets size 2 and keeps all 12 store elements.
    full.reserve({2});
    EXPECT_EQ(full.size(), 2u);
    EXPECT_SAME_ELEMENTS(full.data(), samples<T>(12)) << "reserve removes nothing";
}

TYPED_TEST(ShapeTest, ShapeChangesOfASharedStore) {
    using T = TypeParam;
    Tensor<T> a({3, 4}, samples<T>(12));
    // The copy shares a's store: growing it to 20 grows a's data() too, while a's extents and size
    // stay 3 x 4.
    Tensor<T> copy(a);
    copy.resize({20});
    EXPECT_EQ(a.data().size(), 20u);
    EXPECT_EQ(a.size(), 12u);
    EXPECT_EQ(a.dims(), (std::vector<size_t>{3, 4}));

    // A view keeps its offset; the store is cut to the view's own size, counted from 0.
    Tensor<T> b({3, 4}, samples<T>(12));
    Tensor<T> view = viewOf(b, {3}, 6);
    view.resize({3});
    EXPECT_EQ(Fields<T>::dataOffset(view), 6u);
    // The store is cut to the view's size of 3, counted from position 0 and not from its offset of
    // 6.
    EXPECT_SAME_ELEMENTS(b.data(), samples<T>(3));
    EXPECT_EQ(b.size(), 12u);
}

// Recorder overrides the four vector-taking virtuals; calls with braced lists and through
// BaseTensor& must both land there.
TYPED_TEST(ShapeTest, ListFormsReachTheVectorOverrides) {
    using T = TypeParam;
    struct Recorder : Tensor<T> {
        // The most derived class builds the virtual base.
        Recorder() : BaseTensor({}, std::make_shared<std::vector<char>>(1, char(0)), 0, 0) {}
        std::vector<std::vector<size_t>> calls;
        void resize(const std::vector<size_t> &dims, const T &value) override {
            calls.push_back(dims);
            Tensor<T>::resize(dims, value);
        }
        void assign(const std::vector<size_t> &dims, const T &value) override {
            calls.push_back(dims);
            Tensor<T>::assign(dims, value);
        }
        void resize(const std::vector<size_t> &dims) override {
            calls.push_back(dims);
            Tensor<T>::resize(dims);
        }
        void reserve(const std::vector<size_t> &dims) override {
            calls.push_back(dims);
            Tensor<T>::reserve(dims);
        }
        using Tensor<T>::resize;
        using Tensor<T>::reserve;
    };
    Recorder r;
    const T v = sample<T>(2);
    r.resize({2, 3}, v);
    r.assign({3, 1}, v);
    // Calls through the base reference go through virtual dispatch to Recorder's overrides.
    BaseTensor &base = r;
    base.resize({4});
    base.reserve({5});
    const std::vector<std::vector<size_t>> expected = {{2, 3}, {3, 1}, {4}, {5}};
    EXPECT_EQ(r.calls, expected);
    // assign({3, 1}) leaves three copies of v, resize({4}) appends one value-initialised T, and
    // reserve({5}) adds no element.
    std::vector<T> expectedStore(3, v);
    expectedStore.push_back(T());
    EXPECT_SAME_ELEMENTS(r.data(), expectedStore);
}

TYPED_TEST(ShapeTest, PendingCountIsAppliedFirst) {
    using T = TypeParam;
    // The store holds a pending count of 4; resize must realise those four value-initialised
    // elements first, then append two copies of the value, and clear pendingSize_.
    Tensor<T> t = vemo_test::pendingTensor<T>({4}, 4);
    t.resize({6}, sample<T>(1));
    std::vector<T> expected(4);
    expected.resize(6, sample<T>(1));
    EXPECT_SAME_ELEMENTS(t.data(), expected);
    EXPECT_EQ(Fields<T>::store(t)->pendingSize_, 0u);
}

TYPED_TEST(ShapeTest, RefusedExtentsLeaveTheTensorUnchanged) {
    using T = TypeParam;
    Tensor<T> t({2, 3}, samples<T>(6));
    const Snapshot<T> before(t);
    // Products of 2^66, 2^67 and SIZE_MAX * 2, none of which fit in size_t.
    const std::vector<size_t> overflowing[] = {
        {kHalfWord, kHalfWord},
        {kHalfWord, kHalfWord, 2},
        {std::numeric_limits<size_t>::max(), 2},
    };
    for (const std::vector<size_t> &dims : overflowing) {
        SCOPED_TRACE(testing::PrintToString(dims));
        // Each call must throw before changing anything; the snapshot is compared after all four.
        EXPECT_THROW_MSG(t.resize(dims), std::length_error, kMaxSize);
        EXPECT_THROW_MSG(t.resize(dims, sample<T>(1)), std::length_error, kMaxSize);
        EXPECT_THROW_MSG(t.reserve(dims), std::length_error, kMaxSize);
        EXPECT_THROW_MSG(t.assign(dims, sample<T>(1)), std::length_error, kMaxSize);
        before.expectSame(t);
    }
    // A zero extent before the last makes both exact products 0: accepted.
    t.resize({kHalfWord, 0, kHalfWord});
    EXPECT_EQ(t.size(), 0u);
    EXPECT_TRUE(t.data().empty());
}

TYPED_TEST(ShapeTest, FailedAllocationLeavesTheTensorUnchangedHugeAllocation) {
    using T = TypeParam;
    Tensor<T> t({2, 3}, samples<T>(6));
    const Snapshot<T> before(t);
    // Below max_size(), far beyond any memory.
    const size_t huge = std::min(std::vector<T>().max_size(), size_t(1) << 58);
    EXPECT_THROW(t.resize({huge}), std::bad_alloc);
    EXPECT_THROW(t.resize({huge}, sample<T>(1)), std::bad_alloc);
    EXPECT_THROW(t.reserve({huge}), std::bad_alloc);
    EXPECT_THROW(t.assign({huge}, sample<T>(1)), std::bad_alloc);
    // Extents, size, offset, capacity and elements must all survive the four failed calls.
    before.expectSame(t);
}

TEST(ShapeChanges, ZeroAndMissingExtents) {
    struct Case {
        std::vector<size_t> dims;
        size_t sliceSize, size;
    };
    // {} gives sliceSize 0 and size 0; {4, 0} keeps sliceSize 4 with size 0; {0, 4} makes both 0.
    const Case cases[] = {{{}, 0, 0}, {{4, 0}, 4, 0}, {{0, 4}, 0, 0}, {{2, 3}, 2, 6}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.dims));
        Tensor<int> t({3, 4}, 1);
        t.setValid();
        t.resize(c.dims);
        EXPECT_EQ(t.dims(), c.dims);
        EXPECT_EQ(Fields<int>::sliceSize(t), c.sliceSize);
        EXPECT_EQ(t.size(), c.size);
        EXPECT_EQ(t.data().size(), c.size);
        EXPECT_TRUE(t.isValid());
        // Resizing puts the tensor at offset 0, and the store holds exactly size elements.
        EXPECT_EQ(Fields<int>::dataOffset(t), 0u);
    }
}

TEST(ShapeChanges, ResizeKeepsFlatPositions) {
    Tensor<int> t({2, 2}, std::vector<int>{1, 2, 3, 4});
    // Flat store positions are kept, so 1..4 stay at 0..3 and two zeros follow; the first index
    // varies fastest, so {2, 0} is position 2 (value 3) and {0, 1} is position 3 (value 4).
    t.resize({3, 2});
    EXPECT_EQ(t.data(), (std::vector<int>{1, 2, 3, 4, 0, 0}));
    EXPECT_EQ(t({2, 0}), 3);
    EXPECT_EQ(t({0, 1}), 4);
}

TEST(ShapeChanges, OwnExtentsAsArgument) {
    Tensor<int> t({2, 3}, 4);
    // The argument aliases the extents that the call rewrites, so it must stay valid while the
    // tensor changes shape.
    t.resize(t.dims(), 1);
    EXPECT_EQ(t.dims(), (std::vector<size_t>{2, 3}));
    t.assign(t.dims(), 2);
    EXPECT_EQ(t.data(), std::vector<int>(6, 2));
    t.reserve(t.dims());
    EXPECT_EQ(t.size(), 6u);
}

TEST(ShapeChanges, BoolBits) {
    Tensor<bool> t;
    t.resize({70});
    EXPECT_EQ(t.data(), std::vector<bool>(70, false));
    // Bits 70 to 74 are appended as true after the 70 false ones, and the earlier bits stay false.
    t.resize({75}, true);
    std::vector<bool> expected(70, false);
    expected.resize(75, true);
    EXPECT_EQ(t.data(), expected);
    t.assign({3}, true);
    EXPECT_EQ(t.data(), std::vector<bool>(3, true));
}

TEST(ShapeChanges, InnerVectorsAreIndependent) {
    using V = std::vector<unsigned int>;
    Tensor<V> t;
    // Each of the three inner vectors is its own copy, so the push_back below reaches only the
    // first.
    t.assign({3}, V{1, 2});
    t.data()[0].push_back(9);
    EXPECT_EQ(t.data(), (std::vector<V>{{1, 2, 9}, {1, 2}, {1, 2}}));
    t.resize({1});
    EXPECT_EQ(t.data(), (std::vector<V>{{1, 2, 9}}));
    // Refilling a store with room reuses its buffer.
    t.assign({1}, V{5});
    const V *buffer = t.data().data();
    t.assign({1}, V{6, 7});
    // The outer store's buffer address is unchanged, although the new inner value is larger.
    EXPECT_EQ(t.data().data(), buffer);
    EXPECT_EQ(t.data(), (std::vector<V>{{6, 7}}));
}
