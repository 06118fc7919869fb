// An empty window whose offset lies past its store's end: every window-checked member takes it as
// lying inside its store, reads and writes nothing there, and never indexes past the store.
#include <sstream>
#include <stdexcept>

#include "store_views.hpp"

using namespace vemo_test;
using Vemo::BaseTensor;
using Vemo::Tensor;

namespace {
// A tensor of extents {2, 3} and its empty view past the last row, {2, 0} at offset 6, after the
// tensor's store was cut to 2 elements.
template <class T> struct PastTheEnd {
    PastTheEnd() { whole.resize({2}); }
    Tensor<T> whole = Tensor<T>({2, 3}, samples<T>(6));
    Tensor<T> empty = whole.rows(3, 0, -1);
};

template <class T> Tensor<T> noElements(const std::vector<size_t> &dims) {
    return Tensor<T>(dims, std::vector<T>());
}

template <class T> std::string recordOf(const Tensor<T> &t) {
    std::ostringstream out;
    t.save(out);
    return out.str();
}

template <class T> void expectUntouched(const PastTheEnd<T> &p) {
    EXPECT_SAME_ELEMENTS(storeOf(p.whole), samples<T>(2));
    EXPECT_EQ(p.empty.dims(), (std::vector<size_t>{2, 0}));
    EXPECT_EQ(Fields<T>::dataOffset(p.empty), 6u);
}
} // namespace

template <class T> class EmptyWindowTest : public ::testing::Test {};
TYPED_TEST_SUITE(EmptyWindowTest, AllElementTypes);

TYPED_TEST(EmptyWindowTest, SameTypeMembersTakeIt) {
    using T = TypeParam;
    PastTheEnd<T> p;
    ASSERT_EQ(storeOf(p.whole).size(), 2u);
    p.empty.fill(sample<T>(9));

    const Tensor<T> clone = p.empty.clone();
    EXPECT_EQ(clone.dims(), (std::vector<size_t>{2, 0}));
    EXPECT_TRUE(storeOf(clone).empty());

    EXPECT_TRUE(p.empty == noElements<T>({2, 0}));
    EXPECT_TRUE(noElements<T>({2, 0}) == p.empty);

    Tensor<T> full({3}, samples<T>(3, 10));
    p.empty = full;
    full = p.empty;
    EXPECT_SAME_ELEMENTS(window(full), samples<T>(3, 10));

    const Tensor<T> gathered = p.empty.rows(0, 1, 0);
    EXPECT_EQ(gathered.dims(), (std::vector<size_t>{1, 0}));
    EXPECT_TRUE(storeOf(gathered).empty());
    expectUntouched(p);

    // Offsets 6 and 0 with no elements either side: both windows fit the stores they then show.
    Tensor<T> other;
    p.empty.swap(other);
    EXPECT_TRUE(p.empty.dims().empty());
    EXPECT_EQ(other.dims(), (std::vector<size_t>{2, 0}));
    EXPECT_SAME_ELEMENTS(storeOf(other), samples<T>(2));
}

// save writes the record of its extents with no element, and load of that record writes nothing.
TYPED_TEST(EmptyWindowTest, SavesItsExtentsAndLoadsTheirRecord) {
    using T = TypeParam;
    PastTheEnd<T> p;
    const std::string record = recordOf(noElements<T>({2, 0}));
    EXPECT_EQ(recordOf(p.empty), record);
    std::istringstream in(record);
    p.empty.load(in);
    EXPECT_FALSE(in.fail());
    EXPECT_EQ(static_cast<size_t>(in.tellg()), record.size());
    expectUntouched(p);
}

TYPED_TEST(EmptyWindowTest, GrowsATensorByNothing) {
    using T = TypeParam;
    PastTheEnd<T> p;
    Tensor<T> grown;
    grown.push_back(p.empty);
    EXPECT_EQ(grown.dims(), (std::vector<size_t>{2, 0, 1}));

    Tensor<T> outer({2, 3}, samples<T>(6, 20));
    outer.append(p.empty, -1);
    EXPECT_EQ(outer.dims(), (std::vector<size_t>{2, 3}));
    EXPECT_SAME_ELEMENTS(storeOf(outer), samples<T>(6, 20));

    Tensor<T> inner = noElements<T>({1, 0});
    inner.append(p.empty, 0);
    EXPECT_EQ(inner.dims(), (std::vector<size_t>{3, 0}));
    EXPECT_TRUE(storeOf(inner).empty());
    expectUntouched(p);
}

// tensor_cast, and the converting assignment and synchronizeToH on either side.
TEST(EmptyWindow, ConversionsTakeIt) {
    PastTheEnd<float> f;
    const Tensor<int> cast = Vemo::tensor_cast<int>(f.empty);
    EXPECT_EQ(cast.dims(), (std::vector<size_t>{2, 0}));
    EXPECT_EQ(cast.size(), 0u);
    EXPECT_TRUE(storeOf(cast).empty());

    Tensor<int> target({3}, 4);
    static_cast<BaseTensor &>(target) = f.empty;
    PastTheEnd<int> i;
    static_cast<BaseTensor &>(target) = i.empty;
    EXPECT_EQ(window(target), (std::vector<int>{4, 4, 4}));
    static_cast<BaseTensor &>(i.empty) = Tensor<float>({3}, 1.5f);
    static_cast<BaseTensor &>(i.empty) = Tensor<int>({3}, 9);
    expectUntouched(f);
    expectUntouched(i);

    // The target takes the extents {2, 0} through its resize and no element.
    f.empty.synchronizeToH(target);
    EXPECT_EQ(target.dims(), (std::vector<size_t>{2, 0}));
    EXPECT_TRUE(storeOf(target).empty());
    noElements<float>({2, 0}).synchronizeToH(i.empty);
    EXPECT_EQ(i.empty.dims(), (std::vector<size_t>{2, 0}));
}
