// Base tensor, element store, typed tensor core, construction and element access.
#include "test_support.hpp"

#include <cmath>
#include <limits>
#include <memory>

using Vemo::BaseTensor;
using Vemo::DataTensor;
using Vemo::Tensor;
using vemo_test::Fields;

namespace {
// The std::length_error text that std::vector gives when a requested count is above max_size();
// the value and buffer constructors are expected to let that exception through unchanged.
const std::string kMaxSize = "cannot create std::vector larger than max_size()";
} // namespace

// ---- BaseTensor: accessors, size rule, reshape, validity -------------------------------------

TEST(BaseTensor, AccessorsByNumberOfExtents) {
    // Expected nbDims, dimX, dimY, dimD, dimZ and dimB for each list of extents. dimB follows the
    // last extent in every row, while dimD and dimZ change meaning as extents are added: with {7,
    // 5, 3, 2} dimZ is 3 and dimB is 2.
    struct Case {
        std::vector<size_t> dims;
        size_t nb, x, y, d, z, b;
    };
    const Case cases[] = {
        {{}, 0, 0, 0, 0, 0, 0},           {{7}, 1, 7, 0, 0, 0, 7},
        {{7, 5}, 2, 7, 5, 0, 7, 5},       {{7, 5, 3}, 3, 7, 5, 3, 3, 3},
        {{7, 5, 3, 2}, 4, 7, 5, 3, 3, 2}, {{7, 5, 3, 2, 9}, 5, 7, 5, 3, 2, 9},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dims.size());
        const Tensor<int> t(c.dims, 0);
        EXPECT_EQ(t.nbDims(), c.nb);
        EXPECT_EQ(t.dimX(), c.x);
        EXPECT_EQ(t.dimY(), c.y);
        EXPECT_EQ(t.dimD(), c.d);
        EXPECT_EQ(t.dimZ(), c.z);
        EXPECT_EQ(t.dimB(), c.b);
        EXPECT_EQ(t.dims(), c.dims);
    }
}

// The slice size is the product of every extent but the last, and the size is the product of all
// of them. For example, {4, 3, 2} gives 4*3 = 12 and 24, and {5} gives the empty product 1. No
// extents gives 0 for both, and any zero extent gives size 0.
TEST(BaseTensor, SizeRule) {
    struct Case {
        std::vector<size_t> dims;
        size_t sliceSize, size;
    };
    const Case cases[] = {
        {{}, 0, 0},     {{5}, 1, 5},       {{3, 2}, 3, 6},      {{3, 0}, 3, 0},
        {{0, 3}, 0, 0}, {{2, 0, 4}, 0, 0}, {{4, 3, 2}, 12, 24},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.dims));
        const Tensor<float> t(c.dims, 1.0f);
        EXPECT_EQ(Fields<float>::sliceSize(t), c.sliceSize);
        EXPECT_EQ(t.size(), c.size);
        EXPECT_EQ(t.empty(), c.size == 0);
        EXPECT_EQ(t.data().size(), c.size);
    }
}

// Reshaping only relabels the same elements in the same order and keeps the validity flag set. The
// slice size is recomputed: {1, 6, 1} gives 1*6 = 6, and {6, 1} also gives 6.
TEST(BaseTensor, ReshapeKeepsElementsAndRecomputesSliceSize) {
    struct Case {
        std::vector<size_t> dims;
        size_t sliceSize;
    };
    const Case cases[] = {{{3, 2}, 3}, {{6}, 1}, {{1, 6, 1}, 6}, {{6, 1}, 6}};
    for (const Case &c : cases) {
        Tensor<int> t({2, 3}, vemo_test::samples<int>(6));
        t.setValid();
        t.reshape(c.dims);
        EXPECT_EQ(t.dims(), c.dims);
        EXPECT_EQ(t.size(), 6u);
        EXPECT_EQ(Fields<int>::sliceSize(t), c.sliceSize);
        EXPECT_EQ(vemo_test::window(t), vemo_test::samples<int>(6));
        EXPECT_TRUE(t.isValid());
    }
    Tensor<int> t({2, 3}, 0);
    t.reshape({3, 2}); // the list form reaches the vector form
    EXPECT_EQ(t.dims(), (std::vector<size_t>{3, 2}));
}

TEST(BaseTensor, ReshapeMessages) {
    Tensor<double> t({2, 3}, 0.0);
    // The message lists each extent followed by a space and then " = product", which is why there
    // are two spaces before "=". After a refused reshape, both the extents and the slice size are
    // left as they were.
    EXPECT_THROW_MSG(
        t.reshape({4, 2}), std::runtime_error,
        "Tensor<T>::reshape(): new size (4 2  = 8) does not match current size (2 3  = "
        "6)\n");
    EXPECT_EQ(t.dims(), (std::vector<size_t>{2, 3}));
    EXPECT_EQ(Fields<double>::sliceSize(t), 2u);

    Tensor<bool> four({4}, true);
    EXPECT_THROW_MSG(
        four.reshape(std::vector<size_t>{}), std::runtime_error,
        "Tensor<T>::reshape(): new size ( = 0) does not match current size (4  = 4)\n");

    Tensor<char> none;
    // A default tensor has size 0, so any extents whose product is 0 are accepted, and the leading
    // zero makes the slice size 0.
    none.reshape({0, 5});
    EXPECT_EQ(none.dims(), (std::vector<size_t>{0, 5}));
    EXPECT_EQ(Fields<char>::sliceSize(none), 0u);
}

TEST(BaseTensor, ReshapeRefusesExtentsWhoseProductWraps) {
    // 2^32 * 2^32 wraps to 0, the size of an empty tensor: still refused.
    Tensor<int> t({0}, 0);
    const size_t big = size_t(1) << 32;
    EXPECT_THROW_MSG(t.reshape({big, big}), std::runtime_error,
                     "Tensor<T>::reshape(): new size (4294967296 4294967296  = 0) does not match "
                     "current size (0  = 0)\n");
    // The refused reshape leaves the extents as they were.
    EXPECT_EQ(t.dims(), (std::vector<size_t>{0}));
}

TEST(BaseTensor, ValidityFlagIsSharedByCopiesAndViews) {
    // Copies share one flag. Setting it through the copy makes t read as valid, and clearing it
    // through t is seen by the copy. A tensor built on its own has a separate flag, which its
    // copies share in place of t's.
    Tensor<float> t({3, 2}, 1.5f);
    EXPECT_FALSE(t.isValid(-1));
    Tensor<float> copy(t);
    copy.setValid(-1);
    EXPECT_TRUE(t.isValid(0));
    t.clearValid();
    EXPECT_FALSE(copy.isValid());
    const Tensor<float> other({3, 2}, 1.5f);
    t.setValid();
    EXPECT_FALSE(Tensor<float>(other).isValid());
}

// On a host tensor, all six synchronisation hooks called through the base leave the shape and the
// elements unchanged.
TEST(BaseTensor, SynchronisationHooksChangeNothing) {
    Tensor<int> t({2, 2}, {1, 2, 3, 4});
    BaseTensor &base = t;
    base.synchronizeDToH();
    base.synchronizeHToD();
    base.synchronizeDToHBased();
    base.synchronizeHBasedToD();
    base.synchronizeDBasedToH();
    base.synchronizeHToDBased();
    EXPECT_EQ(vemo_test::window(t), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(t.dims(), (std::vector<size_t>{2, 2}));
}

TEST(BaseTensor, IndexHoldsItsSubscripts) {
    // An Index can be built from a braced list or from a vector, and it reads back each subscript
    // in order.
    const BaseTensor::Index braced{1, 2, 3};
    EXPECT_EQ(braced.size(), 3u);
    EXPECT_EQ(braced[2], 3u);
    const std::vector<size_t> many{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const BaseTensor::Index fromVector(many);
    BaseTensor::Index copy = fromVector; // beyond the inline capacity, and copied
    for (size_t k = 0; k < many.size(); ++k)
        EXPECT_EQ(copy[k], many[k]);
}

// ---- Store -------------------------------------------------------------------------------------

TEST(Store, PendingCountTakesEffectAtFirstAccess) {
    // Built from a count, the store only records that count in pendingSize_. The first call to
    // elements() sizes values_ to it with value-initialised elements (empty vectors here) and
    // resets pendingSize_ to 0.
    auto store = std::make_shared<DataTensor<std::vector<unsigned int>>>(size_t(5));
    EXPECT_EQ(store->pendingSize_, 5u);
    EXPECT_TRUE(store->values_.empty());
    EXPECT_EQ(store->elements().size(), 5u);
    EXPECT_EQ(store->pendingSize_, 0u);
    EXPECT_TRUE(store->elements()[4].empty());

    // A view over a pending store settles it through a const access.
    auto floats = std::make_shared<DataTensor<float>>(size_t(6));
    // The view constructor takes extents, the store, a flag (here a fresh one-byte vector holding
    // 0), the offset, the size and the slice size. Taking begin and end on a const view is enough
    // to settle the pending count.
    const Tensor<float> view({6}, floats, std::make_shared<std::vector<char>>(1, 0), 0, 6, 1);
    EXPECT_EQ(view.end() - view.begin(), 6);
    EXPECT_EQ(floats->pendingSize_, 0u);
    EXPECT_EQ(vemo_test::window(view), std::vector<float>(6, 0.0f));
}

// ---- Typed tensor, per element type ------------------------------------------------------------

template <class T> class TypedTensor : public testing::Test {};
TYPED_TEST_SUITE(TypedTensor, vemo_test::AllElementTypes);

// Two default tensors get separate stores and flags. Setting one flag leaves the other tensor
// invalid, and an empty tensor starts with offset 0 and an empty cast cache.
TYPED_TEST(TypedTensor, DefaultTensorIsEmptyWithItsOwnStoreAndFlag) {
    using T = TypeParam;
    Tensor<T> a, b;
    EXPECT_EQ(a.nbDims(), 0u);
    EXPECT_EQ(a.size(), 0u);
    EXPECT_TRUE(a.empty());
    EXPECT_FALSE(a.isValid());
    EXPECT_EQ(Fields<T>::dataOffset(a), 0u);
    EXPECT_TRUE(a.data().empty());
    EXPECT_TRUE(Fields<T>::castCache(a).empty());
    EXPECT_NE(Fields<T>::store(a), Fields<T>::store(b));
    a.setValid();
    EXPECT_FALSE(b.isValid());
}

TYPED_TEST(TypedTensor, ValueConstructionFillsEveryElement) {
    using T = TypeParam;
    const T value = vemo_test::sample<T>(3);
    const Tensor<T> list({4, 3, 2}, value);
    // The initializer-list and vector forms of the extents behave the same way. Each call
    // allocates its own store and flag, and the slice size is 4*3 = 12.
    const Tensor<T> vec(std::vector<size_t>{4, 3, 2}, value);
    for (const Tensor<T> *t : {&list, &vec}) {
        EXPECT_EQ(t->size(), 24u);
        EXPECT_EQ(Fields<T>::sliceSize(*t), 12u);
        EXPECT_EQ(Fields<T>::dataOffset(*t), 0u);
        ASSERT_EQ(t->data().size(), 24u);
        for (const auto &x : *t)
            EXPECT_TRUE(vemo_test::same<T>(x, value));
    }
    EXPECT_NE(Fields<T>::store(list), Fields<T>::store(vec));
    EXPECT_NE(Fields<T>::valid(list), Fields<T>::valid(vec));
    const Tensor<T> none(std::vector<size_t>{}, value);
    EXPECT_TRUE(none.data().empty());
}

TYPED_TEST(TypedTensor, BufferConstructionCopiesTheElements) {
    using T = TypeParam;
    // std::vector<bool> has no data() member, so bool cannot supply a buffer this way and skips
    // the copying checks.
    if constexpr (!std::is_same<T, bool>::value) {
        std::vector<T> source = vemo_test::samples<T>(7);
        const Tensor<T> t({2, 3}, source.data());
        EXPECT_EQ(t.size(), 6u);
        EXPECT_EQ(Fields<T>::sliceSize(t), 2u);
        EXPECT_EQ(vemo_test::window(t), std::vector<T>(source.begin(), source.begin() + 6));
        // With slice size 2, subscripts {1, 2} reach position 1 + 2*2 = 5, and {0, 1} reach
        // position 2.
        EXPECT_TRUE(vemo_test::same<T>(t({1, 2}), source[5]));
        EXPECT_TRUE(vemo_test::same<T>(t({0, 1}), source[2]));
        source.assign(7, T()); // the tensor keeps no hold on the buffer
        EXPECT_TRUE(vemo_test::same<T>(t({1, 2}), vemo_test::sample<T>(5)));
        // A newly built tensor starts with a cleared flag, and its copy reads that same flag.
        EXPECT_FALSE(Tensor<T>(t).isValid());
    }
    // No elements: the source is not read.
    const Tensor<T> none(std::vector<size_t>{4, 0, 2}, static_cast<T *>(nullptr));
    EXPECT_EQ(none.size(), 0u);
    EXPECT_EQ(Fields<T>::sliceSize(none), 0u);
    EXPECT_TRUE(none.data().empty());
}

TYPED_TEST(TypedTensor, ConstructionFromExtentsAndValues) {
    using T = TypeParam;
    const std::vector<T> six = vemo_test::samples<T>(6);
    // The vector form needs exactly as many values as the product of the extents. Five values for
    // {2, 3} are refused, and so is one value for no extents, whose size is 0.
    const Tensor<T> t({2, 3}, six);
    EXPECT_EQ(t.size(), 6u);
    EXPECT_EQ(Fields<T>::sliceSize(t), 2u);
    EXPECT_EQ(vemo_test::window(t), six);
    EXPECT_THROW_MSG(Tensor<T>({2, 3}, vemo_test::samples<T>(5)), std::runtime_error,
                     "Invalid size.");
    EXPECT_THROW_MSG(Tensor<T>({}, vemo_test::samples<T>(1)), std::runtime_error, "Invalid size.");
    EXPECT_EQ(Tensor<T>(std::vector<size_t>{}, std::vector<T>{}).size(), 0u);
}

TYPED_TEST(TypedTensor, CopiesAndViewsShareTheStore) {
    using T = TypeParam;
    Tensor<T> t({3, 2}, vemo_test::samples<T>(6));
    // A copy shares the store and the flag but has its own extents, so reshaping the copy leaves t
    // shaped {3, 2}.
    Tensor<T> copy(t);
    EXPECT_EQ(Fields<T>::store(copy), Fields<T>::store(t));
    EXPECT_EQ(Fields<T>::valid(copy), Fields<T>::valid(t));
    EXPECT_EQ(copy.dims(), t.dims());
    EXPECT_EQ(Fields<T>::sliceSize(copy), 3u);
    copy({1, 1}) = vemo_test::sample<T>(40);
    EXPECT_TRUE(vemo_test::same<T>(t({1, 1}), vemo_test::sample<T>(40)));
    copy.reshape({6});
    EXPECT_EQ(t.dims(), (std::vector<size_t>{3, 2}));

    // A view over store elements 4 and 5.
    Tensor<T> view({2}, Fields<T>::store(t), Fields<T>::valid(t), 4, 2, 1);
    view({1}) = vemo_test::sample<T>(50);
    EXPECT_TRUE(vemo_test::same<T>(t.data()[5], vemo_test::sample<T>(50)));
    EXPECT_EQ(view.end() - view.begin(), 2);
    EXPECT_EQ(&view.data(), &t.data()); // data() is the whole store

    // The store outlives the tensor it came from, and goes with its last holder.
    auto source = std::make_unique<Tensor<T>>(std::vector<size_t>{3}, vemo_test::samples<T>(3));
    std::weak_ptr<Vemo::DataTensor<T>> weak = Fields<T>::store(*source);
    auto survivor = std::make_unique<Tensor<T>>(*source);
    source.reset();
    EXPECT_EQ(vemo_test::window(*survivor), vemo_test::samples<T>(3));
    survivor.reset();
    EXPECT_TRUE(weak.expired());
}

TYPED_TEST(TypedTensor, TypeIdentity) {
    using T = TypeParam;
    const Tensor<T> a, b;
    // getType returns the very std::type_info object of T, and getTypeName returns the name that
    // type has.
    EXPECT_EQ(&a.getType(), &typeid(T));
    EXPECT_EQ(&a.getType(), &b.getType());
    EXPECT_STREQ(a.getTypeName(), typeid(T).name());
}

TYPED_TEST(TypedTensor, DeletingThroughTheBaseReleasesTheStore) {
    using T = TypeParam;
    // Deleting through a BaseTensor pointer must release both shared objects; this checks that no
    // copy of the store or the flag is left behind.
    BaseTensor *t = new Tensor<T>({3}, vemo_test::sample<T>(1));
    std::weak_ptr<Vemo::DataTensor<T>> store = Fields<T>::store(*dynamic_cast<Tensor<T> *>(t));
    std::weak_ptr<std::vector<char>> flag = Fields<T>::valid(*dynamic_cast<Tensor<T> *>(t));
    delete t;
    EXPECT_TRUE(store.expired());
    EXPECT_TRUE(flag.expired());
}

TYPED_TEST(TypedTensor, ExtentsWhoseProductOverflowsAreRefused) {
    using T = TypeParam;
    const size_t big = size_t(1) << 32;
    const std::vector<size_t> wraps{big, big};       // wraps to exactly 0
    const std::vector<size_t> wrapsTo6{6, big, big}; // wraps to 0 as well, slice size too
    // The value and buffer forms both report the wrapped product with std::vector's length error.
    // The vector form refuses it with its own message, even though the empty vector matches the
    // wrapped size of 0.
    for (const auto &dims : {wraps, wrapsTo6}) {
        EXPECT_THROW_MSG(Tensor<T>(dims, vemo_test::sample<T>(1)), std::length_error, kMaxSize);
        EXPECT_THROW_MSG(Tensor<T>(dims, static_cast<T *>(nullptr)), std::length_error, kMaxSize);
        EXPECT_THROW_MSG(Tensor<T>(dims, std::vector<T>{}), std::runtime_error, "Invalid size.");
    }
    // A zero extent before the last makes both products exactly 0; a last extent of 0 does not
    // save a slice size that overflows.
    EXPECT_EQ(Tensor<T>(std::vector<size_t>{0, big, big}, vemo_test::sample<T>(1)).size(), 0u);
    EXPECT_THROW_MSG(Tensor<T>(std::vector<size_t>{big, big, 0}, vemo_test::sample<T>(1)),
                     std::length_error, kMaxSize);
}

TYPED_TEST(TypedTensor, CountsAboveMaxSizeAreRefusedBeforeAllocating) {
    using T = TypeParam;
    // max_size() depends on the element size, so each type gets its own limit and its own
    // over-limit extents.
    const size_t limit = std::vector<T>().max_size();
    const std::vector<size_t> over{limit / 2 + 1, 2}; // limit + 1 or limit + 2 elements
    EXPECT_THROW_MSG(Tensor<T>(over, vemo_test::sample<T>(1)), std::length_error, kMaxSize);
    EXPECT_THROW_MSG(Tensor<T>(over, static_cast<T *>(nullptr)), std::length_error, kMaxSize);
}

TEST(MaxSize, PerTypeLimits) {
    // These values are PTRDIFF_MAX divided by the element size on this platform. For example,
    // 24-byte vectors give (2^63 - 1) / 24 = 384307168202282325.
    EXPECT_EQ(std::vector<char>().max_size(), (size_t(1) << 63) - 1);
    EXPECT_EQ(std::vector<float>().max_size(), (size_t(1) << 61) - 1);
    EXPECT_EQ(std::vector<std::vector<unsigned int>>().max_size(), 384307168202282325u);
    const size_t g = size_t(1) << 30;
    // 2^31 * 2^30 = 2^61 floats is one more than the float limit. Likewise, 2^60 doubles is one
    // more than (2^63 - 1) / 8.
    EXPECT_THROW_MSG(Tensor<float>({2 * g, g}, 1.0f), std::length_error, kMaxSize);
    EXPECT_THROW_MSG(Tensor<double>({size_t(1) << 60}, 1.0), std::length_error, kMaxSize);
}

TEST(HugeAllocation, CountWithinTheLimitButWithoutMemoryGivesBadAlloc) {
    // These counts pass the max_size check, so the refusal comes from the allocation itself.
    // std::vector<bool> packs bits, so 2^60 flags are still under its limit.
    EXPECT_THROW(Tensor<char>({size_t(1) << 50}, 'a'), std::bad_alloc);
    EXPECT_THROW(Tensor<bool>({size_t(1) << 60}, true), std::bad_alloc);
}

// ---- Element types with their own storage ------------------------------------------------------

TEST(BoolTensor, ValueAndBufferConstruction) {
    // 70 elements need more than one 64-bit storage word, so both filled values have to reach the
    // partial tail as well.
    const Tensor<bool> ones({70}, true), zeros({70}, false);
    EXPECT_EQ(std::count(ones.begin(), ones.end(), true), 70);
    EXPECT_EQ(std::count(zeros.begin(), zeros.end(), true), 0);

    unsigned char bytes[] = {0, 1, 2, 255};
    // The buffer is read byte by byte, and any nonzero byte, including 2 and 255, becomes true.
    const Tensor<bool> t(std::vector<size_t>{4}, reinterpret_cast<bool *>(bytes));
    EXPECT_EQ(vemo_test::window(t), (std::vector<bool>{false, true, true, true}));

    // Long enough for whole storage words and a tail; every byte value appears.
    std::vector<unsigned char> many(517);
    for (size_t k = 0; k < many.size(); ++k)
        many[k] = static_cast<unsigned char>(k % 3 == 0 ? 0 : (k * 37) % 256);
    const Tensor<bool> packed(std::vector<size_t>{many.size()},
                              reinterpret_cast<bool *>(many.data()));
    for (size_t k = 0; k < many.size(); ++k)
        EXPECT_EQ(packed.data()[k], many[k] != 0) << k;
}

// Bit 62 plus four elements crosses the word boundary at 64, so view({1}) writes store bit 63. end
// - t.begin() is 62 + 4 = 66.
TEST(BoolTensor, ViewsStartAtAnyBit) {
    Tensor<bool> t({128}, false);
    Tensor<bool> view({4}, Fields<bool>::store(t), Fields<bool>::valid(t), 62, 4, 1);
    view({1}) = true;
    const std::vector<bool> &bits = t.data();
    for (size_t k = 0; k < 128; ++k)
        EXPECT_EQ(bits[k], k == 63) << k;
    EXPECT_EQ(view.end() - view.begin(), 4);
    EXPECT_EQ(view.end() - t.begin(), 66);
}

TEST(BoolTensor, CountsAboveMaxSizeAreRefused) {
    // With std::vector<bool>'s own limit, even {limit, 2} goes over max_size, and so does the
    // buffer form with half that extent.
    const size_t limit = std::vector<bool>().max_size();
    EXPECT_THROW_MSG(Tensor<bool>({limit, 2}, true), std::length_error, kMaxSize);
    EXPECT_THROW_MSG(
        Tensor<bool>(std::vector<size_t>{limit / 2 + 1, 2}, static_cast<bool *>(nullptr)),
        std::length_error, kMaxSize);
}

TEST(FloatTensor, BufferKeepsBitPatterns) {
    float source[2];
    const std::uint32_t nanWithPayload = 0x7FC01234, negativeZero = 0x80000000;
    std::memcpy(&source[0], &nanWithPayload, 4);
    std::memcpy(&source[1], &negativeZero, 4);
    // The buffer is copied bit for bit, with no float conversion, so the NaN payload and the sign
    // of zero must both survive a byte comparison.
    const Tensor<float> t({2}, source);
    EXPECT_EQ(std::memcmp(t.data().data(), source, sizeof source), 0);
}

TEST(VectorTensor, ElementsAreDeepCopies) {
    // Each element is its own copy of the fill value or the buffer entry. Growing one element, or
    // the caller's vector, changes no other element.
    std::vector<unsigned int> value{1, 2, 3};
    Tensor<std::vector<unsigned int>> t({2, 2}, value);
    value.push_back(4);
    t({0, 0}).push_back(9);
    EXPECT_EQ(t({1, 0}), (std::vector<unsigned int>{1, 2, 3}));
    EXPECT_EQ(t({0, 0}).size(), 4u);
    EXPECT_TRUE(Tensor<std::vector<unsigned int>>({4}, std::vector<unsigned int>{})({3}).empty());

    std::vector<std::vector<unsigned int>> source{{1}, {2, 3}};
    const Tensor<std::vector<unsigned int>> copied({2}, source.data());
    source[1].push_back(4);
    EXPECT_EQ(copied({1}), (std::vector<unsigned int>{2, 3}));
}

TEST(ElementAccess, LinearPositions) {
    // The linear position is the first subscript, plus the second times the first extent, plus the
    // third times the slice size. For example, {2, 1, 1} gives 2 + 1*3 + 1*12 = 17.
    Tensor<int> t({3, 4, 2}, std::vector<int>(24));
    for (int k = 0; k < 24; ++k)
        t.data()[k] = k;
    EXPECT_EQ(t({2, 1, 1}), 17);
    EXPECT_EQ(t({0, 0, 1}), 12);
    EXPECT_EQ(t({2, 3, 1}), 23);
    std::vector<int> big(100);
    for (int k = 0; k < 100; ++k)
        big[k] = k;
    const Tensor<int> store({100}, big);
    const Tensor<int> view({3, 4, 2}, Fields<int>::store(store), Fields<int>::valid(store), 40, 24,
                           12);
    // The view adds its offset: 40 + 17 = 57.
    EXPECT_EQ(view({2, 1, 1}), 57);
    const Tensor<int> flat({3, 4}, std::vector<int>(big.begin(), big.begin() + 12));
    EXPECT_EQ(flat({4, 0}), flat({1, 1})); // no per-subscript check
    EXPECT_EQ(view.end() - view.begin(), 24);
}

TEST(ElementAccess, NoExtentsReadsTheFirstWindowElement) {
    // With no extents the subscripts are ignored, and the element at the window's offset, position
    // 2, is read. A window of size 0 has begin equal to end.
    const Tensor<int> store({5}, std::vector<int>{10, 11, 12, 13, 14});
    const Tensor<int> none({}, Fields<int>::store(store), Fields<int>::valid(store), 2, 0, 0);
    EXPECT_EQ(none({99}), 12);
    EXPECT_EQ(none.begin(), none.end());
    const Tensor<int> empty({5, 0}, 1);
    EXPECT_EQ(empty.begin(), empty.end());
}

TEST(ElementTypes, CastTargetsAreTheTypesFloatHalfOrDoubleConvertTo) {
    size_t all = 0, targets = 0;
// Counts every element type and, separately, those that float, half or double converts to. There
// are 20 types, 16 of which are convertible, and the cast-target list must hold exactly those 16.
#define VEMO_COUNT(T)                                                                              \
    ++all;                                                                                         \
    targets += (std::is_convertible<float, T>::value ||                                            \
                std::is_convertible<half_float::half, T>::value ||                                 \
                std::is_convertible<double, T>::value);
    VEMO_FOR_EACH_ELEMENT_TYPE(VEMO_COUNT)
#undef VEMO_COUNT
    size_t listed = 0;
#define VEMO_COUNT_TARGET(T)                                                                       \
    ++listed;                                                                                      \
    EXPECT_TRUE((std::is_convertible<float, T>::value ||                                           \
                 std::is_convertible<half_float::half, T>::value ||                                \
                 std::is_convertible<double, T>::value));
    VEMO_FOR_EACH_CAST_TARGET_TYPE(VEMO_COUNT_TARGET)
#undef VEMO_COUNT_TARGET
    EXPECT_EQ(all, 20u);
    EXPECT_EQ(targets, 16u);
    EXPECT_EQ(listed, 16u);
}

TEST(ElementTypes, TypeNames) {
    struct Case {
        const BaseTensor *t;
        const char *name;
    };
    const Tensor<float> f;
    const Tensor<half_float::half> h;
    const Tensor<std::pair<unsigned long long, char>> p;
    const Tensor<std::vector<unsigned int>> v;
    const Tensor<long> l;
    const Tensor<long long> ll;
    // These are the mangled names that typeid(...).name() returns on this platform. long and long
    // long are distinct types with distinct names, and so are char and signed char.
    const Case cases[] = {{&f, "f"},           {&h, "N10half_float4halfE"},
                          {&p, "St4pairIycE"}, {&v, "St6vectorIjSaIjEE"},
                          {&l, "l"},           {&ll, "x"}};
    for (const Case &c : cases)
        EXPECT_STREQ(c.t->getTypeName(), c.name);
    EXPECT_NE(&l.getType(), &ll.getType());
    EXPECT_NE(&Tensor<char>().getType(), &Tensor<signed char>().getType());
}

// A class derived from Tensor<T> builds the virtual base itself, and the list forms of BaseTensor
// reach its overrides.
namespace {
// BaseTensor is a virtual base, so the most derived class must build it itself, here with no
// extents, a new flag, offset 0 and size 0. The reshape override only records its argument and
// never forwards it.
struct Recording : Tensor<int> {
    Recording() : BaseTensor({}, newValidityFlag(), 0, 0), Tensor<int>() {}
    void resize(const std::vector<size_t> &dims) override {
        seen = dims;
        Tensor<int>::resize(dims);
    }
    void reshape(const std::vector<size_t> &dims) override { seen = dims; }
    std::vector<size_t> seen;
};
} // namespace

TEST(DerivedTensor, ListFormsReachOverrides) {
    Recording r;
    BaseTensor &base = r;
    // The braced-list forms called through BaseTensor dispatch to the vector overrides. resize
    // forwards and so changes the size, while reshape only records, leaving the extents at {2, 3}.
    base.resize({2, 3});
    EXPECT_EQ(r.seen, (std::vector<size_t>{2, 3}));
    EXPECT_EQ(r.size(), 6u);
    base.reshape({9});
    EXPECT_EQ(r.seen, (std::vector<size_t>{9}));
    EXPECT_EQ(r.dims(), (std::vector<size_t>{2, 3}));
}
