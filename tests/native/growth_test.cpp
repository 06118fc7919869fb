// Growth: push_back of values, rows and slices, append of runs and concatenation along an extent.
#include "growth_support.hpp"

#include <cmath>
#include <functional>
#include <limits>
#include <string>

using Vemo::Tensor;
using vemo_test::Fields;
using vemo_test::same;
using vemo_test::sample;
using vemo_test::samples;
using vemo_test::window;

using vemo_test::growth::countOf;
using vemo_test::growth::Dims;
using vemo_test::growth::make;
using vemo_test::growth::Snapshot;

namespace {

// Own elements are numbered 0, 1, ...; operand elements kFrame, kFrame + 1, ...
constexpr unsigned kFrame = 500;

// Turns a list of labels into elements, label k giving sample<T>(k), so expected contents can be
// written as label lists.
template <class T> std::vector<T> labelled(const std::vector<unsigned> &labels) {
    std::vector<T> v;
    for (unsigned k : labels)
        v.push_back(sample<T>(k));
    return v;
}

// range(500, 3) gives {500, 501, 502}; a count of 0 gives an empty list.
std::vector<unsigned> range(unsigned first, unsigned count) {
    std::vector<unsigned> v;
    for (unsigned k = 0; k < count; ++k)
        v.push_back(first + k);
    return v;
}

// Concatenates label lists in the order given.
std::vector<unsigned> joined(std::initializer_list<std::vector<unsigned>> parts) {
    std::vector<unsigned> v;
    for (const auto &p : parts)
        v.insert(v.end(), p.begin(), p.end());
    return v;
}

// Extents, sizes, the window's elements, and a window that is the whole store.
template <class T>
void expectTensor(const Tensor<T> &t, const Dims &dims, const std::vector<T> &elements) {
    size_t sliceSize, size;
    // The expected slice size and size come from the same extentProducts that countOf uses.
    Vemo::detail::extentProducts(dims, sliceSize, size);
    EXPECT_EQ(t.dims(), dims);
    EXPECT_EQ(t.size(), size);
    EXPECT_EQ(Fields<T>::sliceSize(t), sliceSize);
    // Offset 0 together with a store exactly as long as the expected elements means the grown
    // tensor's window is its whole store.
    EXPECT_EQ(Fields<T>::dataOffset(t), 0u);
    EXPECT_EQ(t.data().size(), elements.size());
    const std::vector<T> got = window(t);
    ASSERT_EQ(got.size(), elements.size());
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_TRUE(same<T>(got[i], elements[i])) << "element " << i;
}

template <class T> class GrowthTest : public ::testing::Test {};
TYPED_TEST_SUITE(GrowthTest, vemo_test::AllElementTypes);

} // namespace

// ---- one-dimensional growth -----------------------------------------------------------------

TYPED_TEST(GrowthTest, ValuesAndRunsBuildAFlatList) {
    using T = TypeParam;
    // A default tensor has no extents; its first push_back makes it one-dimensional with extents
    // {1}.
    Tensor<T> t;
    t.push_back(sample<T>(0));
    expectTensor(t, {1}, labelled<T>({0}));
    t.push_back(sample<T>(1));
    t.push_back(sample<T>(2));
    expectTensor(t, {3}, labelled<T>({0, 1, 2}));
    t.append(labelled<T>({3}));
    expectTensor(t, {4}, labelled<T>(range(0, 4)));
    // An empty run keeps the extents at {4}.
    t.append(std::vector<T>());
    expectTensor(t, {4}, labelled<T>(range(0, 4)));
    t.append(labelled<T>({4, 5, 6}));
    t.push_back(sample<T>(7));
    expectTensor(t, {8}, labelled<T>(range(0, 8)));
}

TYPED_TEST(GrowthTest, OneDimensionalShapeTransitions) {
    using T = TypeParam;
    struct Case {
        Dims before;
        // Besides the comment's meaning, the two cases share one expected-label list, kFrame
        // onward.
        bool single; // push_back of one value, else append of three
        Dims after;
        std::vector<unsigned> elements;
    };
    // {}, {0}, {0, 0} and {0, 0, 0} all hold no element and must all end as the flat {1}; {2}
    // keeps its labels 0 and 1 ahead of the new value.
    const Case cases[] = {
        {{}, true, {1}, {kFrame}},
        {{0}, true, {1}, {kFrame}},
        {{0, 0}, true, {1}, {kFrame}},
        {{0, 0, 0}, true, {1}, {kFrame}},
        {{2}, true, {3}, {0, 1, kFrame}},
        {{}, false, {3}, range(kFrame, 3)},
        {{0, 0}, false, {3}, range(kFrame, 3)},
        {{2}, false, {5}, joined({{0, 1}, range(kFrame, 3)})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.before) + (c.single ? " push_back" : " append"));
        Tensor<T> t = make<T>(c.before);
        if (c.single)
            t.push_back(sample<T>(kFrame));
        else
            t.append(samples<T>(3, kFrame));
        expectTensor(t, c.after, labelled<T>(c.elements));
    }
}

TYPED_TEST(GrowthTest, EmptyAppendLeavesATensorEmptyForGrowth) {
    using T = TypeParam;
    Tensor<T> t;
    t.append(std::vector<T>());
    // An empty run on a default tensor gives {0}, and a value pushed after it gives {1}.
    expectTensor(t, {0}, std::vector<T>());
    t.push_back(sample<T>(4));
    expectTensor(t, {1}, labelled<T>({4}));
}

// ---- row growth --------------------------------------------------------------------------------

TYPED_TEST(GrowthTest, RowsBuildATable) {
    using T = TypeParam;
    Tensor<T> t;
    // The row length becomes the first extent and the row count the last, so a first row of 3
    // gives {3, 1} and a second gives {3, 2}.
    t.push_back(labelled<T>({0, 1, 2}));
    expectTensor(t, {3, 1}, labelled<T>({0, 1, 2}));
    t.push_back(labelled<T>({3, 4, 5}));
    expectTensor(t, {3, 2}, labelled<T>(range(0, 6)));
}

TYPED_TEST(GrowthTest, RowShapeTransitions) {
    using T = TypeParam;
    struct Case {
        Dims before;
        unsigned rowLength;
        Dims after;
    };
    const Case cases[] = {
        {{}, 3, {3, 1}},     {{0}, 3, {3, 1}},    {{0, 0}, 3, {3, 1}}, {{0, 0, 0}, 3, {3, 1}},
        {{5, 0}, 5, {5, 1}}, {{3, 2}, 3, {3, 3}}, {{}, 0, {0, 1}},     {{0, 4}, 0, {0, 5}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.before) + " row of " + std::to_string(c.rowLength));
        Tensor<T> t = make<T>(c.before);
        // Own elements are labelled 0 to old - 1, so the expected list is those followed by the
        // row's labels from kFrame.
        const size_t old = t.size();
        t.push_back(samples<T>(c.rowLength, kFrame));
        expectTensor(t, c.after, labelled<T>(joined({range(0, old), range(kFrame, c.rowLength)})));
    }
    // From {0, 1} on only empty rows fit.
    Tensor<T> t;
    // The first empty row makes {0, 1}, which fixes the row length at 0, and the second makes {0,
    // 2}.
    t.push_back(std::vector<T>());
    t.push_back(std::vector<T>());
    expectTensor(t, {0, 2}, std::vector<T>());
}

// ---- slice growth ------------------------------------------------------------------------------

TYPED_TEST(GrowthTest, FramesStackAsOutermostSlices) {
    using T = TypeParam;
    Tensor<T> t;
    // A {4, 3} frame on a default tensor gives {4, 3, 1} and its 12 elements; the next frame adds
    // 12 more and raises the last extent to 2.
    t.push_back(make<T>({4, 3}, kFrame));
    expectTensor(t, {4, 3, 1}, labelled<T>(range(kFrame, 12)));
    t.push_back(make<T>({4, 3}, 2 * kFrame));
    expectTensor(t, {4, 3, 2}, labelled<T>(joined({range(kFrame, 12), range(2 * kFrame, 12)})));
}

TYPED_TEST(GrowthTest, SliceShapeTransitions) {
    using T = TypeParam;
    struct Case {
        Dims before, frame, after;
    };
    const Case cases[] = {
        {{}, {5}, {5, 1}},
        {{0, 0, 0}, {5}, {5, 1}},
        {{0}, {2, 3}, {2, 3, 1}},
        {{0}, {0}, {0, 1}},
        {{4, 0, 2}, {4, 0}, {4, 0, 3}},
        {{2, 3}, {2}, {2, 4}},
        {{2, 2, 2}, {2, 2}, {2, 2, 3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.before) + " + " + testing::PrintToString(c.frame));
        Tensor<T> t = make<T>(c.before);
        const size_t old = t.size();
        t.push_back(make<T>(c.frame, kFrame));
        expectTensor(t, c.after,
                     labelled<T>(joined({range(0, old), range(kFrame, countOf(c.frame))})));
    }
}

TYPED_TEST(GrowthTest, AFrameViewContributesItsWindowOnly) {
    using T = TypeParam;
    const Tensor<T> source = make<T>({2, 3}, kFrame);
    Tensor<T> t = make<T>({2, 1});
    // source[1] of a {2, 3} tensor shows labels kFrame + 2 and kFrame + 3, and only those two
    // follow the own labels 0 and 1.
    t.push_back(source[1]);
    expectTensor(t, {2, 2}, labelled<T>({0, 1, kFrame + 2, kFrame + 3}));
}

// ---- concatenation along an extent ------------------------------------------------------------

TYPED_TEST(GrowthTest, ConcatenationLayouts) {
    using T = TypeParam;
    const unsigned f = kFrame;
    struct Case {
        Dims before, frame;
        std::vector<int> towardsDims;
        Dims after;
        std::vector<unsigned> elements;
    };
    const Case cases[] = {
        {{2, 3},
         {4, 3},
         {0, -2},
         {6, 3},
         joined({{0, 1}, range(f, 4), {2, 3}, range(f + 4, 4), {4, 5}, range(f + 8, 4)})},
        {{2, 3, 2},
         {2, 1, 2},
         {1, -2},
         {2, 4, 2},
         joined({range(0, 6), {f, f + 1}, range(6, 6), {f + 2, f + 3}})},
        {{3, 2},
         {3, 2},
         {-2, 0},
         {6, 2},
         joined({range(0, 3), range(f, 3), range(3, 3), range(f + 3, 3)})},
        {{2, 3}, {2, 4}, {1, -1}, {2, 7}, joined({range(0, 6), range(f, 8)})},
        {{2, 2, 2},
         {1, 2, 2},
         {0, -3},
         {3, 2, 2},
         {0, 1, f, 2, 3, f + 1, 4, 5, f + 2, 6, 7, f + 3}},
        // Empty for growth: the operand's extents and exactly its elements.
        {{}, {2, 3}, {0, 1, -1, -2}, {2, 3}, range(f, 6)},
        {{0, 0}, {2, 3}, {0, 1}, {2, 3}, range(f, 6)},
        {{}, {2, 3, 4}, {0, 1, 2, -3}, {2, 3, 4}, range(f, 24)},
        {{0}, {2, 3, 4}, {1}, {2, 3, 4}, range(f, 24)},
        // A zero extent elsewhere is not empty for growth.
        {{0, 5}, {2, 5}, {0}, {2, 5}, range(f, 10)},
        // An operand without elements along the extent changes nothing.
        {{2, 3}, {2, 0}, {1, -1}, {2, 3}, range(0, 6)},
        {{2, 3}, {0, 3}, {0, -2}, {2, 3}, range(0, 6)},
        {{2, 0, 3}, {2, 4, 3}, {1}, {2, 4, 3}, range(f, 24)},
    };
    // Each case runs once for every index in towardsDims; a negative index counts from the last
    // extent, so -1 is the last and -2 is the first of two.
    for (const Case &c : cases)
        for (int dim : c.towardsDims) {
            SCOPED_TRACE(testing::PrintToString(c.before) + " + " +
                         testing::PrintToString(c.frame) + " at " + std::to_string(dim));
            Tensor<T> t = make<T>(c.before);
            t.append(make<T>(c.frame, f), dim);
            expectTensor(t, c.after, labelled<T>(c.elements));
        }
}

TYPED_TEST(GrowthTest, ConcatenationReadsAnOperandViewThroughItsWindow) {
    using T = TypeParam;
    // source[2] of {2, 2, 3} is its last slab, labels kFrame + 8 to kFrame + 11, and each of the 2
    // outer steps takes 1 own element and then 2 of that slab.
    const Tensor<T> source = make<T>({2, 2, 3}, kFrame);
    Tensor<T> t = make<T>({1, 2});
    t.append(source[2], 0);
    expectTensor(t, {3, 2}, labelled<T>({0, kFrame + 8, kFrame + 9, 1, kFrame + 10, kFrame + 11}));
}

TYPED_TEST(GrowthTest, InterleavingRebuildsTheSharedStoreInPlace) {
    using T = TypeParam;
    Tensor<T> t = make<T>({2, 3});
    // before is taken as a copy of t before the append and stays as it was for the checks that
    // follow.
    const Tensor<T> before(t);
    const auto store = Fields<T>::store(t);
    const std::vector<T> *elements = &t.data();
    t.append(make<T>({1, 3}, kFrame), 0);
    expectTensor(t, {3, 3}, labelled<T>({0, 1, kFrame, 2, 3, kFrame + 1, 4, 5, kFrame + 2}));
    // Interleaving must lay the elements out anew in the same store object and the same vector,
    // not a new one.
    EXPECT_EQ(Fields<T>::store(t), store);
    EXPECT_EQ(&t.data(), elements);
    // The older copy keeps its extents and sees the first elements of the rebuilt store.
    EXPECT_EQ(before.dims(), (Dims{2, 3}));
    const std::vector<T> seen = window(before);
    const std::vector<T> expected = labelled<T>({0, 1, kFrame, 2, 3, kFrame + 1});
    ASSERT_EQ(seen.size(), expected.size());
    for (size_t i = 0; i < seen.size(); ++i)
        EXPECT_TRUE(same<T>(seen[i], expected[i])) << i;
}

// ---- shared stores -----------------------------------------------------------------------------

TYPED_TEST(GrowthTest, GrowingAtTheEndLeavesCopiesAsTheyWere) {
    using T = TypeParam;
    // Growth at the end keeps the same vector, while the copy keeps extents {3}, size 3 and its
    // first three labels.
    Tensor<T> t = make<T>({3});
    const Tensor<T> copy(t);
    const std::vector<T> *elements = &t.data();
    t.push_back(sample<T>(kFrame));
    expectTensor(t, {4}, labelled<T>({0, 1, 2, kFrame}));
    EXPECT_EQ(&t.data(), elements);
    EXPECT_EQ(copy.dims(), Dims{3});
    EXPECT_EQ(copy.size(), 3u);
    const std::vector<T> seen = window(copy);
    ASSERT_EQ(seen.size(), 3u);
    for (unsigned i = 0; i < 3; ++i)
        EXPECT_TRUE(same<T>(seen[i], sample<T>(i)));
}

// A store whose count is still pending (as conversion stores start) takes it before it grows,
// and so does an operand's store before it is read.
TYPED_TEST(GrowthTest, PendingStoreCountsTakeEffectBeforeGrowth) {
    using T = TypeParam;
    const auto valid = std::make_shared<std::vector<char>>(1, char(0));
    // The store starts as a DataTensor of 3 elements with its count still pending, shown here
    // through a window of 3 elements from 0; those elements must read as value-initialised before
    // the new value.
    Tensor<T> t({3}, std::make_shared<Vemo::DataTensor<T>>(size_t(3)), valid, 0, 3, 1);
    t.push_back(sample<T>(kFrame));
    expectTensor(t, {4}, std::vector<T>{T(), T(), T(), sample<T>(kFrame)});

    // The pending operand's 2 elements must likewise be read as T() after the own labels 0 and 1.
    const Tensor<T> pending({2}, std::make_shared<Vemo::DataTensor<T>>(size_t(2)), valid, 0, 2, 1);
    Tensor<T> rows = make<T>({2, 1});
    rows.push_back(pending);
    expectTensor(rows, {2, 2}, std::vector<T>{sample<T>(0), sample<T>(1), T(), T()});
}

// ---- operands inside the growing store --------------------------------------------------------

// Each case runs twice: once with no spare capacity (the store must move) and once with room.
TYPED_TEST(GrowthTest, OperandsInTheOwnStoreAddTheirValuesAsTheCallBegan) {
    using T = TypeParam;
    struct Case {
        const char *name;
        Dims dims;
        std::function<void(Tensor<T> &)> grow;
        Dims after;
        std::vector<unsigned> elements;
        // Cases with this flag are skipped in the capacity check, since a vector of the exact size
        // need not keep or exceed the old capacity.
        bool rebuilds = false; // the store is laid out anew in a vector of the exact size
    };
    const Case cases[] = {
        {"push_back of an own element",
         {3},
         [](Tensor<T> &t) { t.push_back(t.data()[1]); },
         {4},
         {0, 1, 2, 1}},
        {"append of the own element vector",
         {3},
         [](Tensor<T> &t) { t.append(t.data()); },
         {6},
         {0, 1, 2, 0, 1, 2}},
        {"row of the own element vector",
         {3, 1},
         [](Tensor<T> &t) { t.push_back(t.data()); },
         {3, 2},
         {0, 1, 2, 0, 1, 2}},
        {"own slab 0",
         {2, 2, 3},
         [](Tensor<T> &t) { t.push_back(t[0]); },
         {2, 2, 4},
         joined({range(0, 12), range(0, 4)})},
        {"own slab 2",
         {2, 2, 3},
         [](Tensor<T> &t) { t.push_back(t[2]); },
         {2, 2, 4},
         joined({range(0, 12), range(8, 4)})},
        {"a copy along the outermost extent",
         {2, 3},
         [](Tensor<T> &t) { t.append(Tensor<T>(t), 1); },
         {2, 6},
         joined({range(0, 6), range(0, 6)})},
        {"a copy along the first extent",
         {2, 3},
         [](Tensor<T> &t) { t.append(Tensor<T>(t), 0); },
         {4, 3},
         {0, 1, 0, 1, 2, 3, 2, 3, 4, 5, 4, 5},
         true},
        {"itself along the outermost extent",
         {2, 3},
         [](Tensor<T> &t) { t.append(t, -1); },
         {2, 6},
         joined({range(0, 6), range(0, 6)})},
        {"itself along the first extent",
         {2, 3},
         [](Tensor<T> &t) { t.append(t, 0); },
         {4, 3},
         {0, 1, 0, 1, 2, 3, 2, 3, 4, 5, 4, 5},
         true},
        {"a row view of its last rows",
         {2, 3},
         [](Tensor<T> &t) { t.append(t.rows(1, 2, -1), 1); },
         {2, 5},
         joined({range(0, 6), range(2, 4)})},
    };
    for (const Case &c : cases)
        for (bool room : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (room ? ", with room" : ", store moves"));
            Tensor<T> t = make<T>(c.dims);
            // Room of four times the size lets the call grow in place; shrink_to_fit asks for no
            // spare room, so the store has to move while the operand still points into it.
            if (room)
                t.data().reserve(4 * t.size());
            else
                t.data().shrink_to_fit();
            // The capacity before the call, compared afterwards to tell growth in place from a
            // moved store.
            const size_t capacity = t.data().capacity();
            c.grow(t);
            expectTensor(t, c.after, labelled<T>(c.elements));
            // Bit capacity comes in whole words: BoolGrowth forces the move with full words.
            if (c.rebuilds || std::is_same<T, bool>::value)
                continue;
            // Unchanged capacity shows growth in place; a larger one shows the store moved.
            if (room)
                EXPECT_EQ(t.data().capacity(), capacity);
            else
                EXPECT_GT(t.data().capacity(), capacity);
        }
}

// ---- refusals ----------------------------------------------------------------------------------

namespace {

// One refused call: its trace name, the starting extents, the call, and the exact message it must
// throw.
template <class T> struct Refusal {
    const char *name;
    Dims dims;
    std::function<void(Tensor<T> &)> call;
    std::string message;
};

template <class T> std::vector<Refusal<T>> refusals() {
    // Each message begins with the refusing member's name, and the extents follow with a space
    // after each one, as in "2 3 \n".
    const std::string p = "Tensor<T>::push_back(): ";
    const std::string a = "Tensor<T>::append(): ";
    auto value = [](Tensor<T> &t) { t.push_back(sample<T>(kFrame)); };
    auto row = [](unsigned n) { return [n](Tensor<T> &t) { t.push_back(samples<T>(n, kFrame)); }; };
    auto run = [](unsigned n) { return [n](Tensor<T> &t) { t.append(samples<T>(n, kFrame)); }; };
    auto frame = [](Dims d) { return [d](Tensor<T> &t) { t.push_back(make<T>(d, kFrame)); }; };
    auto along = [](Dims d, int dim) {
        return [d, dim](Tensor<T> &t) { t.append(make<T>(d, kFrame), dim); };
    };
    const std::string p1 =
        p + "tensor must be 1D to push back a single value, but tensor dimension is ";
    const std::string a1 = a + "tensor must be 1D to append a vector, but tensor dimension is ";
    const std::string p2 = p + "tensor must be 2D to push back a vector, but tensor dimension is ";
    const std::string rowLength = p + "tensor first dimension must match the vector size (";
    const std::string range = a + "dimension to append along is out of range for a ";
    // For "short row", {3, 2} has row length 3 but the row has 2, hence "(2), but is 3 (3 2 )";
    // for "mismatch before range", the extent mismatch is reported even though index 5 is also out
    // of range.
    return {
        {"value on 2D", {2, 3}, value, p1 + "2 3 \n"},
        {"value on a zero-sized 2D", {0, 5}, value, p1 + "0 5 \n"},
        {"value on 3D", {1, 1, 1}, value, p1 + "1 1 1 \n"},
        {"run on 2D", {4, 1}, run(4), a1 + "4 1 \n"},
        {"empty run on 2D", {4, 1}, run(0), a1 + "4 1 \n"},
        {"row on 3D", {2, 3, 4}, row(2), p2 + "2 3 4 \n"},
        {"row on 1D of its length", {6}, row(6), p2 + "6 \n"},
        {"empty row on 1D", {6}, row(0), p2 + "6 \n"},
        {"short row", {3, 2}, row(2), rowLength + "2), but is 3 (3 2 )\n"},
        {"short row on no rows", {5, 0}, row(4), rowLength + "4), but is 5 (5 0 )\n"},
        {"empty row", {4, 2}, row(0), rowLength + "0), but is 4 (4 2 )\n"},
        {"row on empty rows", {0, 1}, row(1), rowLength + "1), but is 0 (0 1 )\n"},
        {"frame of equal rank",
         {3, 4},
         frame({3, 4}),
         p + "tensor must be 3D to push back a 2D tensor, but tensor dimension is 3 4 \n"},
        {"frame of rank above",
         {3, 4, 2},
         frame({3, 4, 1}),
         p + "tensor must be 4D to push back a 3D tensor, but tensor dimension is 3 4 2 \n"},
        {"frame on 1D",
         {6},
         frame({6}),
         p + "tensor must be 2D to push back a 1D tensor, but tensor dimension is 6 \n"},
        {"itself as frame",
         {2, 3},
         [](Tensor<T> &t) { t.push_back(t); },
         p + "tensor must be 3D to push back a 2D tensor, but tensor dimension is 2 3 \n"},
        {"frame mismatch at 1",
         {3, 4, 2},
         frame({3, 5}),
         p + "tensors dimension #1 must match, but tensor dimension is 3 4 2  and tensor to push "
             "back is 3 5 \n"},
        {"frame mismatch at 0 and 1",
         {3, 4, 2},
         frame({2, 5}),
         p + "tensors dimension #0 must match, but tensor dimension is 3 4 2  and tensor to push "
             "back is 2 5 \n"},
        {"frame mismatch on zero extents",
         {4, 0, 2},
         frame({4, 1}),
         p + "tensors dimension #1 must match, but tensor dimension is 4 0 2  and tensor to push "
             "back is 4 1 \n"},
        {"frame without extents",
         {3},
         [](Tensor<T> &t) { t.push_back(Tensor<T>()); },
         p + "tensor to push back must have at least one dimension\n"},
        {"frame without extents on an empty tensor",
         {},
         [](Tensor<T> &t) { t.push_back(Tensor<T>()); },
         p + "tensor to push back must have at least one dimension\n"},
        {"concatenation of rank above",
         {3, 4},
         along({3, 4, 2}, 0),
         a + "tensor must be 3D to append a 3D tensor, but tensor dimension is 3 4 \n"},
        {"concatenation of rank above at 1",
         {2, 3},
         along({2, 3, 1}, 1),
         a + "tensor must be 3D to append a 3D tensor, but tensor dimension is 2 3 \n"},
        {"concatenation without extents",
         {2, 3},
         along({}, 0),
         a + "tensor must be 0D to append a 0D tensor, but tensor dimension is 2 3 \n"},
        {"concatenation mismatch",
         {2, 3},
         along({4, 5}, 0),
         a + "tensors dimension #1 must match, but tensor dimension is 2 3  and tensor to append "
             "is 4 5 \n"},
        {"concatenation mismatch reports the lowest",
         {2, 3, 4},
         along({5, 3, 6}, 1),
         a + "tensors dimension #0 must match, but tensor dimension is 2 3 4  and tensor to "
             "append is 5 3 6 \n"},
        {"mismatch before range",
         {2, 3},
         along({2, 4}, 5),
         a + "tensors dimension #1 must match, but tensor dimension is 2 3  and tensor to append "
             "is 2 4 \n"},
        {"dimension past the last", {2, 3}, along({2, 3}, 2), range + "2D tensor\n"},
        {"dimension before the first", {2, 3}, along({2, 3}, -3), range + "2D tensor\n"},
        {"dimension out of the operand's range", {}, along({2, 3}, 2), range + "2D tensor\n"},
        {"operand without extents on an empty tensor", {0, 0}, along({}, 0), range + "0D tensor\n"},
    };
}

} // namespace

// Each refusal must throw std::runtime_error with its exact message and leave extents, sizes and
// store element by element as they were.
TYPED_TEST(GrowthTest, RefusalsCarryTheirMessageAndChangeNothing) {
    using T = TypeParam;
    for (const Refusal<T> &r : refusals<T>()) {
        SCOPED_TRACE(r.name);
        Tensor<T> t = make<T>(r.dims);
        const Snapshot<T> before(t);
        EXPECT_THROW_MSG(r.call(t), std::runtime_error, r.message);
        before.expectUnchanged(t);
    }
}

// Three refused calls in a row must not stop a later fitting row from growing {3, 2} to {3, 3}.
TYPED_TEST(GrowthTest, ARefusedTensorAcceptsAValidOperandAfterwards) {
    using T = TypeParam;
    Tensor<T> t = make<T>({3, 2});
    EXPECT_THROW(t.push_back(samples<T>(2)), std::runtime_error);
    EXPECT_THROW(t.push_back(make<T>({2})), std::runtime_error);
    EXPECT_THROW(t.append(make<T>({2, 2}), 1), std::runtime_error);
    t.push_back(samples<T>(3, kFrame));
    expectTensor(t, {3, 3}, labelled<T>(joined({range(0, 6), range(kFrame, 3)})));
}

// Growth must not change what the tensors sharing the store show through their windows.
TYPED_TEST(GrowthTest, TensorsThatDoNotSpanTheirWholeStoreAreRefused) {
    using T = TypeParam;
    const std::string p =
        "Tensor<T>::push_back(): tensor must span its whole element store to grow, "
        "but tensor dimension is ";
    const std::string a = "Tensor<T>::append(): tensor must span its whole element store to grow, "
                          "but tensor dimension is ";
    Tensor<T> t = make<T>({2, 3});
    // The slab t[1] shows 2 elements from position 2 of the 6-element store, so it does not span
    // its store and every growth call on it is refused.
    Tensor<T> slab = t[1];
    EXPECT_THROW_MSG(
        slab.push_back(sample<T>(9)), std::runtime_error,
        p + "2  with a window of 2 elements from position 2 of a store of 6 elements\n");
    EXPECT_THROW_MSG(
        slab.append(samples<T>(2)), std::runtime_error,
        a + "2  with a window of 2 elements from position 2 of a store of 6 elements\n");
    // The first two rows show 4 elements from position 0, still short of the store's 6.
    Tensor<T> firstRows = t.rows(0, 2, -1);
    EXPECT_THROW_MSG(
        firstRows.push_back(samples<T>(2)), std::runtime_error,
        p + "2 2  with a window of 4 elements from position 0 of a store of 6 elements\n");
    EXPECT_THROW_MSG(
        firstRows.push_back(make<T>({2})), std::runtime_error,
        p + "2 2  with a window of 4 elements from position 0 of a store of 6 elements\n");
    EXPECT_THROW_MSG(
        firstRows.append(make<T>({1, 2}), 0), std::runtime_error,
        a + "2 2  with a window of 4 elements from position 0 of a store of 6 elements\n");

    // A copy taken before the original grew.
    Tensor<T> flat = make<T>({3});
    Tensor<T> stale(flat);
    // The original grows to 4 elements in the store the copy shares, so the copy's 3-element
    // window no longer spans that store.
    flat.push_back(sample<T>(3));
    const Snapshot<T> before(stale);
    EXPECT_THROW_MSG(
        stale.push_back(sample<T>(9)), std::runtime_error,
        p + "3  with a window of 3 elements from position 0 of a store of 4 elements\n");
    before.expectUnchanged(stale);
    expectTensor(flat, {4}, labelled<T>(range(0, 4)));

    // Extents that do not describe the window.
    Tensor<T> odd({2, 3}, Fields<T>::store(flat), Fields<T>::valid(flat), 0, 4, 2);
    EXPECT_THROW_MSG(
        odd.append(make<T>({2, 1}), 1), std::runtime_error,
        a + "2 3  with a window of 4 elements from position 0 of a store of 4 elements\n");
}

TYPED_TEST(GrowthTest, OperandsWhoseWindowLeavesTheirStoreAreRefused) {
    using T = TypeParam;
    const Tensor<T> source = make<T>({4});
    const auto &store = Fields<T>::store(source);
    const auto &valid = Fields<T>::valid(source);
    // pastTheEnd reads 3 elements from position 2 of a 4-element store, running past its end;
    // wrongSize has extents {3} but a 2-element window.
    const Tensor<T> pastTheEnd({3}, store, valid, 2, 3, 1);
    const Tensor<T> wrongSize({3}, store, valid, 0, 2, 1);
    Tensor<T> t = make<T>({3, 1});
    const Snapshot<T> before(t);
    EXPECT_THROW_MSG(t.push_back(pastTheEnd), std::runtime_error,
                     "Tensor<T>::push_back(): tensor to push back must hold the elements of its "
                     "dimension 3  inside its element store\n");
    EXPECT_THROW_MSG(t.push_back(wrongSize), std::runtime_error,
                     "Tensor<T>::push_back(): tensor to push back must hold the elements of its "
                     "dimension 3  inside its element store\n");
    Tensor<T> flat = make<T>({2});
    EXPECT_THROW_MSG(flat.append(pastTheEnd, 0), std::runtime_error,
                     "Tensor<T>::append(): tensor to append must hold the elements of its "
                     "dimension 3  inside its element store\n");
    before.expectUnchanged(t);
}

// Extents whose sum wraps can never be backed by a store: refused as a size failure, unchanged.
TYPED_TEST(GrowthTest, ExtentsThatWouldWrapAreSizeFailures) {
    using T = TypeParam;
    const size_t huge = std::numeric_limits<size_t>::max();
    const std::string message = "cannot create std::vector larger than max_size()";
    // Pushing an empty row onto {0, huge} would raise the last extent to huge + 1, which wraps to
    // 0; the same holds for the empty slice below and for appending {huge, 0} to {2, 0} along
    // extent 0.
    Tensor<T> rows = make<T>({0, huge});
    const Snapshot<T> rowsBefore(rows);
    // The refusal must be std::length_error with this exact message, and the snapshot must match
    // afterwards.
    EXPECT_THROW_MSG(rows.push_back(std::vector<T>()), std::length_error, message);
    rowsBefore.expectUnchanged(rows);

    Tensor<T> slices = make<T>({0, huge});
    EXPECT_THROW_MSG(slices.push_back(make<T>({0})), std::length_error, message);
    rowsBefore.expectUnchanged(slices);

    Tensor<T> t = make<T>({2, 0});
    const Snapshot<T> before(t);
    EXPECT_THROW_MSG(t.append(make<T>({huge, 0}), 0), std::length_error, message);
    before.expectUnchanged(t);
}

// ---- amortised growth --------------------------------------------------------------------------

namespace {
// Geometric growth reallocates about log2(final / first) times; exact-size growth once per call.
size_t reallocationBudget(size_t calls) { return 2 * static_cast<size_t>(std::log2(calls)) + 8; }
} // namespace

TYPED_TEST(GrowthTest, RepeatedGrowthReallocatesLogarithmicallyOften) {
    using T = TypeParam;
    const size_t calls = 4000;
    const std::vector<T> row = samples<T>(7), run = samples<T>(3);
    const Tensor<T> frame = make<T>({2, 3}), slab = make<T>({2, 3, 1});
    struct Case {
        const char *name;
        std::function<void(Tensor<T> &, size_t)> grow;
        Dims after;
    };
    // The last case alternates a pushed {2, 3} frame with an appended {2, 3, 1} slab; each adds
    // one slice at the end, so 4000 calls give {2, 3, 4000}.
    const Case cases[] = {
        {"values", [](Tensor<T> &t, size_t k) { t.push_back(sample<T>(unsigned(k))); }, {calls}},
        {"rows", [&](Tensor<T> &t, size_t) { t.push_back(row); }, {7, calls}},
        {"runs", [&](Tensor<T> &t, size_t) { t.append(run); }, {3 * calls}},
        {"frames and outermost slabs",
         [&](Tensor<T> &t, size_t k) {
             if (k % 2 == 0)
                 t.push_back(frame);
             else
                 t.append(slab, -1);
         },
         {2, 3, calls}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Tensor<T> t;
        size_t capacity = t.data().capacity(), reallocations = 0;
        for (size_t k = 0; k < calls; ++k) {
            c.grow(t, k);
            // A changed capacity is counted as one reallocation.
            if (t.data().capacity() != capacity)
                ++reallocations;
            capacity = t.data().capacity();
        }
        EXPECT_EQ(t.dims(), c.after);
        EXPECT_LE(reallocations, reallocationBudget(calls));
    }
}

// A large store may get room up to the end of its last huge page; growth multiplies the capacity
// asked for, not that spare room. Built from 1 MiB runs, 64 MiB end with at most a huge page more
// than quadrupling from the first run gives (1, 4, 16, 64 MiB), where multiplying the spare along
// would give half as much again.
TEST(LargeGrowth, CapacityGrowsFromWhatWasAskedFor) {
    // 2^18 floats of 4 bytes are 1 MiB, so 64 runs make 2^24 floats, 64 MiB.
    constexpr size_t run = size_t(1) << 18, runs = 64; // floats, 1 MiB each
    const std::vector<float> values(run, 1.5f);
    Tensor<float> t;
    for (size_t k = 0; k < runs; ++k)
        t.append(values);
    ASSERT_EQ(t.dims(), Dims{run * runs});
    EXPECT_GE(t.data().capacity(), run * runs);
    // The upper bound is 64 MiB plus 2 MiB of floats, that is 2^19 floats beyond the elements.
    EXPECT_LT(t.data().capacity(), run * runs + (size_t(2) << 20) / sizeof(float));
}

// ---- bool: the bit-packed store ----------------------------------------------------------------

namespace {
// Gives a fixed pattern of n bits from k and seed, so the same call always gives the same bits and
// different seeds give different patterns.
std::vector<bool> bits(size_t n, unsigned seed) {
    std::vector<bool> v;
    for (size_t k = 0; k < n; ++k)
        v.push_back(((k * 7 + seed) * 2654435761u >> 13) & 1);
    return v;
}
// Takes a by value and returns it with b's bits after its own.
std::vector<bool> cat(std::vector<bool> a, const std::vector<bool> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
} // namespace

TEST(BoolGrowth, BitsKeepTheirOrderAcrossWordBoundaries) {
    {
        Tensor<bool> t;
        // Runs of 70 and 65 bits go past bit 64, so the growth must carry bits across word
        // boundaries in order.
        t.append(bits(70, 1));
        expectTensor(t, {70}, bits(70, 1));
    }
    {
        Tensor<bool> t;
        t.push_back(true);
        t.append(bits(65, 2));
        expectTensor(t, {66}, cat({true}, bits(65, 2)));
        // Appending its own 66 bits doubles the list to 132 with the same 66 twice.
        t.append(t.data());
        expectTensor(t, {132}, cat(cat({true}, bits(65, 2)), cat({true}, bits(65, 2))));
    }
    {
        // A {10, 3} table takes a 10-bit row and then a {10} frame, each adding one row to give
        // {10, 4} and {10, 5}.
        Tensor<bool> t({10, 3}, bits(30, 3));
        t.push_back(bits(10, 4));
        expectTensor(t, {10, 4}, cat(bits(30, 3), bits(10, 4)));
        t.push_back(Tensor<bool>({10}, bits(10, 5)));
        expectTensor(t, {10, 5}, cat(cat(bits(30, 3), bits(10, 4)), bits(10, 5)));
    }
    {
        // Runs of 37 and 29 bits interleaved over three outer steps.
        const std::vector<bool> own = bits(111, 6), other = bits(87, 7);
        Tensor<bool> t({37, 3}, own);
        t.append(Tensor<bool>({29, 3}, other), 0);
        std::vector<bool> expected;
        for (size_t step = 0; step < 3; ++step) {
            expected.insert(expected.end(), own.begin() + 37 * step, own.begin() + 37 * (step + 1));
            expected.insert(expected.end(), other.begin() + 29 * step,
                            other.begin() + 29 * (step + 1));
        }
        expectTensor(t, {66, 3}, expected);
        // An operand view starting at a bit that is no multiple of a word.
        const std::vector<bool> small = bits(10, 8);
        Tensor<bool> u({5, 2}, small);
        // t.rows(1, 2, -1) of {66, 3} is bits 66 to 197 of expected, and each of its 2 outer steps
        // follows 5 own bits, giving {71, 2}.
        u.append(t.rows(1, 2, -1), 0);
        std::vector<bool> joinedBits;
        for (size_t step = 0; step < 2; ++step) {
            joinedBits.insert(joinedBits.end(), small.begin() + 5 * step,
                              small.begin() + 5 * (step + 1));
            // Step 0 takes bits 66 to 131 of expected and step 1 bits 132 to 197.
            joinedBits.insert(joinedBits.end(), expected.begin() + 66 * (step + 1),
                              expected.begin() + 66 * (step + 2));
        }
        expectTensor(u, {71, 2}, joinedBits);
    }
}

// Stores of whole words have no spare bit, so each of these calls has to move the store.
TEST(BoolGrowth, OwnBitsAreReadAsTheCallBeganWhenTheStoreMoves) {
    const std::vector<bool> start = bits(128, 9);
    struct Case {
        const char *name;
        Dims dims;
        std::function<void(Tensor<bool> &)> grow;
        Dims after;
        std::vector<bool> elements;
    };
    // firstHalf is the first 64 bits, the contents of t[0] when start is laid out as {64, 2}.
    const std::vector<bool> firstHalf(start.begin(), start.begin() + 64);
    const Case cases[] = {
        {"append of the own bits",
         {128},
         [](Tensor<bool> &t) { t.append(t.data()); },
         {256},
         cat(start, start)},
        {"row of the own bits",
         {128, 1},
         [](Tensor<bool> &t) { t.push_back(t.data()); },
         {128, 2},
         cat(start, start)},
        {"own slab",
         {64, 2},
         [](Tensor<bool> &t) { t.push_back(t[0]); },
         {64, 3},
         cat(start, firstHalf)},
        {"itself along the outermost extent",
         {64, 2},
         [](Tensor<bool> &t) { t.append(t, 1); },
         {64, 4},
         cat(start, start)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Tensor<bool> t(c.dims, start);
        t.data().shrink_to_fit();
        const size_t capacity = t.data().capacity();
        // 128 bits fill the store's capacity after shrink_to_fit, as asserted, so there is no
        // spare bit.
        ASSERT_EQ(capacity, 128u);
        c.grow(t);
        expectTensor(t, c.after, c.elements);
        // The larger capacity shows the store moved, yet the bits read from it were those held
        // when the call began.
        EXPECT_GT(t.data().capacity(), capacity);
    }
}

// ---- std::vector<unsigned int>: deep copies -----------------------------------------------------

TEST(VectorElementGrowth, TheTensorHoldsItsOwnCopies) {
    using V = std::vector<unsigned int>;
    const V a{1, 2, 3}, b{4}, c{}, d{5, 6};
    {
        Tensor<V> t({2}, std::vector<V>{b, c});
        V value = a;
        // The tensor holds its own copy of a, so clearing value after the push must not change it;
        // the same goes for run below.
        t.push_back(value);
        value.clear();
        expectTensor(t, {3}, std::vector<V>{b, c, a});
        std::vector<V> run{d, a};
        t.append(run);
        run[0].clear();
        run[1].push_back(9);
        expectTensor(t, {5}, std::vector<V>{b, c, a, d, a});
    }
    {
        Tensor<V> t;
        std::vector<V> row{a, b};
        // The row {a, b} gives {2, 1}, the frame gives {2, 2}, more along extent 1 gives {2, 3},
        // and inner along 0 puts one element after each outer step's two: a, b, a; c, d, b; d, d,
        // c.
        t.push_back(row);
        row[0][0] = 77;
        Tensor<V> frame({2}, std::vector<V>{c, d});
        t.push_back(frame);
        frame.data()[1].clear();
        Tensor<V> more({2, 1}, std::vector<V>{d, d});
        t.append(more, 1);
        more.data()[0][1] = 42;
        Tensor<V> inner({1, 3}, std::vector<V>{a, b, c});
        t.append(inner, 0);
        inner.data()[2].push_back(3);
        expectTensor(t, {3, 3}, std::vector<V>{a, b, a, c, d, b, d, d, c});
    }
}

TEST(VectorElementGrowth, OwnElementsAreCopiedBeforeTheStoreMoves) {
    using V = std::vector<unsigned int>;
    const std::vector<V> start{{1, 2, 3}, {4, 5}, {6}};
    Tensor<V> t({3}, start);
    // With no spare room, each push_back of an own element may move the store while its argument
    // still names an element in it.
    t.data().shrink_to_fit();
    for (int k = 0; k < 3; ++k)
        t.push_back(t.data()[k]);
    std::vector<V> expected = start;
    expected.insert(expected.end(), start.begin(), start.end());
    expectTensor(t, {6}, expected);
    // Appending itself along its only extent takes {6} to {12} with the 6 elements twice.
    t.append(t, 0);
    const std::vector<V> once = expected;
    expected.insert(expected.end(), once.begin(), once.end());
    expectTensor(t, {12}, expected);
}
