// Slab views (operator[]) and row views or gathered copies (rows).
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
// Each TYPED_TEST below runs once for every type in vemo_test::AllElementTypes; the TEST cases fix
// one element type.
template <class T> class ViewsTest : public ::testing::Test {};
TYPED_TEST_SUITE(ViewsTest, vemo_test::AllElementTypes);

// What a view or copy must look like: its extents, its data offset into the store, its element
// count and its slice size.
struct Layout {
    std::vector<size_t> dims;
    size_t offset, size, sliceSize;
};

template <class T> void expectLayout(const Tensor<T> &t, const Layout &expected) {
    EXPECT_EQ(t.dims(), expected.dims);
    EXPECT_EQ(Fields<T>::dataOffset(t), expected.offset);
    EXPECT_EQ(t.size(), expected.size);
    EXPECT_EQ(Fields<T>::sliceSize(t), expected.sliceSize);
}

// The element of a tensor at a multi-dimensional index, computed from its extents.
size_t flatIndex(const std::vector<size_t> &dims, const std::vector<size_t> &index) {
    // Folds from the last extent down, so the first index varies fastest; dims {4, 3, 2} and index
    // {1, 2, 1} give 1, then 1 * 3 + 2 = 5, then 5 * 4 + 1 = 21.
    size_t p = 0;
    for (size_t k = dims.size(); k-- > 0;)
        p = p * dims[k] + index[k];
    return p;
}

// Every index of the given extents, the first one fastest.
std::vector<std::vector<size_t>> allIndices(const std::vector<size_t> &dims) {
    // A zero extent makes count 0, so no index is produced and loops over the result do nothing.
    size_t count = 1;
    for (size_t d : dims)
        count *= d;
    std::vector<std::vector<size_t>> out;
    for (size_t flat = 0; flat < count; ++flat) {
        std::vector<size_t> index;
        // Peels digits with % and / in the same order flatIndex folds them, so out[flat] always
        // maps back to flat.
        size_t rest = flat;
        for (size_t d : dims) {
            index.push_back(rest % d);
            rest /= d;
        }
        out.push_back(index);
    }
    return out;
}
} // namespace

TEST(SlabViews, Layouts) {
    struct Case {
        std::vector<size_t> dims;
        size_t offset, i;
        Layout slab;
    };
    // A slab drops the last extent and starts i slab sizes past the view offset: {2, 3, 4} with i
    // 3 starts at 3 * 6 = 18, and with offset 100 and i 1 at 100 + 6 = 106.
    const Case cases[] = {
        {{2, 3, 4}, 0, 3, {{2, 3}, 18, 6, 2}},    {{4, 5}, 0, 2, {{4}, 8, 4, 1}},
        {{2, 3, 4}, 100, 1, {{2, 3}, 106, 6, 2}}, {{3, 0, 2}, 0, 1, {{3, 0}, 0, 0, 0}},
        {{0, 4, 2}, 0, 1, {{0, 4}, 0, 0, 0}},     {{5, 1}, 0, 0, {{5}, 0, 5, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.dims) + " slab " + std::to_string(c.i));
        // Offset plus 24 elements keeps every window inside the store.
        Tensor<int> source({c.offset + 24}, 0);
        const Tensor<int> t = viewOf(source, c.dims, c.offset);
        expectLayout(t[c.i], c.slab);
        // t is const, so the cast reaches the non-const operator[], which must give the same
        // layout as the const one.
        expectLayout(const_cast<Tensor<int> &>(t)[c.i], c.slab);
    }
    Tensor<int> t({2, 3, 4}, 0);
    // Chained slabs add their offsets: t[2] starts at 12 with extents {2, 3}, then [1] adds 1 * 2,
    // giving 14.
    expectLayout(t[2][1], {{2}, 14, 2, 1});
}

// Slabs exist only for tensors of two or more extents and indices below the last extent.
TYPED_TEST(ViewsTest, SlabOutsideTheLimitsIsRefused) {
    using T = TypeParam;
    constexpr const char *fewExtents = "Tensor<T>::operator[](): a slab needs at least two extents";
    constexpr const char *pastLast = "Tensor<T>::operator[](): index beyond the last extent";
    struct Case {
        std::vector<size_t> dims;
        size_t i;
        const char *message;
    };
    const Case cases[] = {
        {{}, 0, fewExtents},      {{5}, 0, fewExtents},  {{4, 5}, 5, pastLast},
        {{4, 5}, 1000, pastLast}, {{3, 0}, 0, pastLast}, {{2, 3, 4}, 4, pastLast},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.dims) + " slab " + std::to_string(c.i));
        Tensor<T> source({24}, samples<T>(24));
        // Case {3, 0} is refused for index 0 because its last extent is 0, so every index is past
        // it.
        Tensor<T> t = viewOf(source, c.dims, 0);
        EXPECT_THROW_MSG(t[c.i], std::out_of_range, c.message);
        EXPECT_THROW_MSG(static_cast<const Tensor<T> &>(t)[c.i], std::out_of_range, c.message);
        EXPECT_EQ(Fields<T>::store(t).use_count(), 2); // source and t: no slab was made
    }
}

TYPED_TEST(ViewsTest, SlabSharesStoreAndFlag) {
    using T = TypeParam;
    Tensor<T> t({4, 5}, samples<T>(20));
    Tensor<T> slab = t[2];
    for (size_t j = 0; j < 4; ++j)
        EXPECT_TRUE(vemo_test::same<T>(slab({j}), t({j, 2})));
    slab({1}) = sample<T>(50);
    EXPECT_TRUE(vemo_test::same<T>(t({1, 2}), sample<T>(50)));
    EXPECT_EQ(Fields<T>::store(slab), Fields<T>::store(t));
    EXPECT_TRUE(Fields<T>::castCache(slab).empty());
    slab.setValid();
    EXPECT_TRUE(t.isValid());
}

TEST(RowViews, LayoutsAlongTheLastDimension) {
    struct Case {
        std::vector<size_t> dims;
        size_t viewOffset, offset, nbRows;
        int towardsDim;
        Layout rows;
    };
    // The last dimension can be named as 2 or as -1. On {3, 4} at view offset 5, rows 1 and 2
    // start at 5 + 1 * 3 = 8 with size 3 * 2 = 6.
    const Case cases[] = {
        {{4, 3, 2}, 0, 1, 1, -1, {{4, 3, 1}, 12, 12, 12}},
        {{4, 3, 2}, 0, 1, 1, 2, {{4, 3, 1}, 12, 12, 12}},
        {{4, 3, 2}, 0, 0, 0, -1, {{4, 3, 0}, 0, 0, 12}},
        {{10}, 0, 3, 4, 0, {{4}, 3, 4, 1}},
        {{10}, 0, 3, 4, -1, {{4}, 3, 4, 1}},
        {{3, 4}, 5, 1, 2, 1, {{3, 2}, 8, 6, 3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.dims) + " dim " + std::to_string(c.towardsDim));
        Tensor<int> source({c.viewOffset + 24}, 0);
        Tensor<int> t = viewOf(source, c.dims, c.viewOffset);
        const Tensor<int> &constT = t;
        const Tensor<int> view = t.rows(c.offset, c.nbRows, c.towardsDim);
        expectLayout(view, c.rows);
        expectLayout(constT.rows(c.offset, c.nbRows, c.towardsDim), c.rows);
        // A row view along the last dimension shares both the store and the validity flag.
        EXPECT_EQ(Fields<int>::store(view), Fields<int>::store(t));
        EXPECT_EQ(Fields<int>::valid(view), Fields<int>::valid(t));
    }
}

// Gathered copies are checked against the index rule: result (.., i, ..) is source (.., offset + i,
// ..).
TYPED_TEST(ViewsTest, GatheredCopiesFollowTheIndexRule) {
    using T = TypeParam;
    struct Case {
        std::vector<size_t> dims;
        size_t offset, nbRows;
        int towardsDim;
    };
    // Negative dimensions count from the end, so -2 on three extents is axis 1. Zero-row and
    // zero-extent cases check the layout with no elements to compare.
    const Case cases[] = {
        {{4, 3, 2}, 1, 2, 1},    {{4, 3, 2}, 0, 2, 0},   {{4, 3, 2}, 1, 2, -2},
        {{4, 3, 2}, 3, 1, -3},   {{4, 3, 2}, 0, 4, 0},   {{4, 3, 2}, 0, 0, 1},
        {{70, 3}, 5, 60, 0},     {{3, 70, 2}, 1, 66, 1}, {{2, 0, 3}, 0, 2, 0},
        {{5, 2, 3, 2}, 1, 3, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.dims) + " dim " + std::to_string(c.towardsDim));
        size_t size = 1;
        for (size_t d : c.dims)
            size *= d;
        Tensor<T> source({size + 7}, samples<T>(size + 7));
        source.setValid();
        // The 7 leading elements mean a copy that ignored the view offset would read the wrong
        // values.
        Tensor<T> t = viewOf(source, c.dims, 7); // a window inside a larger store
        Tensor<T> copy = static_cast<const Tensor<T> &>(t).rows(c.offset, c.nbRows, c.towardsDim);
        // Same rule as the cases: -3 + 3 gives axis 0.
        const size_t axis = c.towardsDim >= 0 ? c.towardsDim : c.dims.size() + c.towardsDim;
        std::vector<size_t> dims = c.dims;
        dims[axis] = c.nbRows;
        size_t sliceSize, newSize;
        Vemo::detail::extentProducts(dims, sliceSize, newSize);
        expectLayout(copy, {dims, 0, newSize, sliceSize});
        ASSERT_EQ(storeOf(copy).size(), newSize);
        EXPECT_NE(Fields<T>::store(copy), Fields<T>::store(t));
        EXPECT_FALSE(copy.isValid()) << "a flag of its own";
        // Each result index is shifted by offset along the axis to find its source element, offset
        // by the view's 7.
        for (const std::vector<size_t> &index : allIndices(dims)) {
            std::vector<size_t> from = index;
            from[axis] += c.offset;
            ASSERT_TRUE(vemo_test::same<T>(storeOf(copy)[flatIndex(dims, index)],
                                           storeOf(source)[7 + flatIndex(c.dims, from)]))
                << testing::PrintToString(index);
        }
    }
}

TYPED_TEST(ViewsTest, GatheredCopySharesNothing) {
    using T = TypeParam;
    Tensor<T> t({4, 3, 2}, samples<T>(24));
    // All 4 rows along axis 0 are gathered, so the copy equals t but still owns its store and
    // flag.
    Tensor<T> copy = t.rows(0, 4, 0);
    EXPECT_TRUE(copy == t);
    copy.fill(sample<T>(90));
    copy.setValid();
    EXPECT_SAME_ELEMENTS(t.data(), samples<T>(24));
    EXPECT_FALSE(t.isValid());
    // Capacity is not checked for bool, whose packed vector does not store one element per slot.
    if constexpr (!std::is_same<T, bool>::value)
        EXPECT_EQ(storeOf(copy).capacity(), 24u) << "one allocation of exactly the gathered count";
}

TYPED_TEST(ViewsTest, GatheredCopyRefusesAWindowOutsideTheStore) {
    using T = TypeParam;
    Tensor<T> t({2, 3}, samples<T>(6));
    t.reserve({2, 5});
    // After reserve, a gathered copy of this tensor is refused with the window message.
    EXPECT_THROW_MSG(t.rows(0, 1, 0), std::runtime_error, windowMessage("rows"));
    // A row view reads no element, so it is not checked.
    EXPECT_EQ(t.rows(3, 2, 1).size(), 4u);
}

TEST(RowViews, InnerVectorsOfAGatheredCopyAreIndependent) {
    using V = std::vector<unsigned int>;
    // Along axis 0, row 1 is the elements with first index 1, namely {2} and {4}.
    Tensor<V> t({2, 2}, std::vector<V>{{1}, {2}, {3}, {4}});
    Tensor<V> copy = t.rows(1, 1, 0);
    // Growing an element of the copy leaves t unchanged, so each inner vector was copied on its
    // own.
    copy.data()[0].push_back(7);
    EXPECT_EQ(copy.data(), (std::vector<V>{{2, 7}, {4}}));
    EXPECT_EQ(t.data(), (std::vector<V>{{1}, {2}, {3}, {4}}));
}

TEST(RowViews, BoolRunsAtEveryAlignment) {
    // A fixed seed keeps the bit pattern the same on every run.
    std::mt19937 random(11);
    std::vector<bool> bits(3 * 200 + 5);
    for (size_t k = 0; k < bits.size(); ++k)
        bits[k] = random() % 2 != 0;
    Tensor<bool> source({bits.size()}, bits);
    // Offsets and counts near 63, 64 and 65 put the start and end of each run on either side of a
    // multiple of 64.
    for (size_t offset : {0u, 1u, 63u, 64u, 65u, 130u}) {
        for (size_t nbRows : {1u, 2u, 63u, 64u, 65u, 69u}) {
            SCOPED_TRACE(testing::Message() << offset << " " << nbRows);
            // The view starts at 5 and holds three blocks of 200, so each expected run is read
            // from block * 200 + offset past those 5 bits.
            const Tensor<bool> t = viewOf(source, {200, 3}, 5);
            const Tensor<bool> copy = t.rows(offset, nbRows, 0);
            std::vector<bool> expected;
            for (size_t block = 0; block < 3; ++block)
                for (size_t k = 0; k < nbRows; ++k)
                    expected.push_back(bits[5 + block * 200 + offset + k]);
            EXPECT_EQ(storeOf(copy), expected);
        }
    }
}
