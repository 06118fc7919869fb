// The converting assignment operator=(const BaseTensor&) and synchronizeToH.
#include <algorithm>
#include <functional>
#include <stdexcept>

#include "store_views.hpp"

using namespace vemo_test;
using Vemo::BaseTensor;
using Vemo::Tensor;

namespace {
constexpr const char *notSupported = "tensor_cast(): tensor type not supported!";
constexpr const char *notAssignable = "tensor_cast(): tensor type not supported (not assignable)!";

// Reaches the virtual assignment even when both sides have the same static type.
template <class T> void assignFrom(Tensor<T> &target, const BaseTensor &source) {
    static_cast<BaseTensor &>(target) = source;
}
} // namespace

template <class T> class AssignTest : public ::testing::Test {};
TYPED_TEST_SUITE(AssignTest, AllElementTypes);

TYPED_TEST(AssignTest, SameTypeCopiesTheWindowAndKeepsTheShape) {
    using T = TypeParam;
    Tensor<T> target({2, 3}, sample<T>(50));
    Tensor<T> source({3, 2}, samples<T>(6));
    assignFrom(target, source);
    EXPECT_TRUE(sameElements(window(target), samples<T>(6)));
    EXPECT_EQ(target.dims(), (std::vector<size_t>{2, 3}));
    EXPECT_NE(Fields<T>::store(target), Fields<T>::store(source));

    source.data()[1] = sample<T>(60); // a deep copy: the target does not follow
    EXPECT_TRUE(same<T>(target.data()[1], sample<T>(1)));
}

// Overlapping windows of one store end as if the source had been copied first, for every type.
TYPED_TEST(AssignTest, OverlappingWindowsActAsACopyOfTheSource) {
    using T = TypeParam;
    struct Case {
        size_t sourceAt, targetAt, count;
    };
    for (const Case &c : {Case{0, 2, 6}, Case{3, 1, 6}, Case{0, 1, 9}, Case{1, 0, 9}}) {
        SCOPED_TRACE("source at " + std::to_string(c.sourceAt) + ", target at " +
                     std::to_string(c.targetAt));
        Tensor<T> whole({10}, samples<T>(10));
        std::vector<T> expected = samples<T>(10);
        for (size_t k = 0; k < c.count; ++k)
            expected[c.targetAt + k] = sample<T>(static_cast<unsigned>(c.sourceAt + k));
        Tensor<T> target = viewOf(whole, {c.count}, c.targetAt);
        assignFrom(target, viewOf(whole, {c.count}, c.sourceAt));
        EXPECT_TRUE(sameElements(whole.data(), expected));
    }
}

TYPED_TEST(AssignTest, WritesOnlyWhatFitsTheTargetWindow) {
    using T = TypeParam;
    Tensor<T> whole({10}, samples<T>(10));
    Tensor<T> target = viewOf(whole, {3}, 2);
    assignFrom(target, Tensor<T>({6}, samples<T>(6, 20)));
    std::vector<T> expected = samples<T>(10);
    for (size_t k = 0; k < 3; ++k)
        expected[2 + k] = sample<T>(static_cast<unsigned>(20 + k));
    EXPECT_TRUE(sameElements(whole.data(), expected));
}

TYPED_TEST(AssignTest, WindowsOutsideTheirStoreAreRefused) {
    using T = TypeParam;
    Tensor<T> whole({10}, samples<T>(10));
    Tensor<T> pastEnd = viewOf(whole, {4}, 8);
    EXPECT_THROW_MSG(assignFrom(pastEnd, Tensor<T>({4}, samples<T>(4, 30))), std::runtime_error,
                     windowMessage("operator="));
    Tensor<T> target({4}, sample<T>(40));
    EXPECT_THROW_MSG(assignFrom(target, pastEnd), std::runtime_error, windowMessage("operator="));
    EXPECT_TRUE(sameElements(whole.data(), samples<T>(10)));
    EXPECT_TRUE(sameElements(window(target), std::vector<T>(4, sample<T>(40))));
}

namespace {
// A source of extents {3}, an earlier tensor_cast<int> of it filled with 7 (a view of the source
// when it holds int, else over its cache store), and an int target made by the case.
template <class S> struct AssignSetup {
    using MakeTarget = std::function<Tensor<int>(Tensor<int> &earlier)>;
    explicit AssignSetup(const MakeTarget &make)
        : earlier(filledCast(source)), target(make(earlier)) {}
    static Tensor<int> filledCast(const Tensor<S> &source) {
        Tensor<int> cast = Vemo::tensor_cast<int>(source);
        cast.fill(7);
        return cast;
    }
    Tensor<S> source = Tensor<S>({3}, S(1));
    Tensor<int> earlier;
    Tensor<int> target;
};

// All that a refused assignment must leave: the target, the stores of the earlier cast and of
// the target, and the source's cache.
template <class S> struct AssignState {
    explicit AssignState(const AssignSetup<S> &s)
        : targetDims(s.target.dims()), targetStore(storeOf(s.target)),
          earlierStore(storeOf(s.earlier)), cacheEntries(Fields<S>::castCache(s.source).size()) {}
    bool operator==(const AssignState &o) const {
        return targetDims == o.targetDims && targetStore == o.targetStore &&
               earlierStore == o.earlierStore && cacheEntries == o.cacheEntries;
    }
    std::vector<size_t> targetDims;
    std::vector<int> targetStore, earlierStore;
    size_t cacheEntries;
};

// A target whose window lies outside its store when the call begins is refused before a source
// of another type is converted into the cache store its earlier casts share. synchronizeToH
// resizes the target first, which may make it fit; a refused one stays as that resize left it.
template <class S> void expectRefusedAssignmentsChangeNothing() {
    struct Case {
        const char *name;
        typename AssignSetup<S>::MakeTarget target;
        bool fitsOnceResized;
    };
    const Case cases[] = {
        {"reserved over an empty store",
         [](Tensor<int> &) {
             Tensor<int> t;
             t.reserve({3});
             return t;
         },
         true},
        {"a view at offset 4 of a store cut to 2",
         [](Tensor<int> &) {
             Tensor<int> whole({6}, 5);
             Tensor<int> view = viewOf(whole, {2}, 4);
             whole.resize({2});
             return view;
         },
         false},
        {"a view of the earlier cast's store cut to nothing",
         [](Tensor<int> &earlier) {
             Tensor<int> tail = earlier.rows(2, 1, -1);
             earlier.resize({});
             return tail;
         },
         false},
    };
    for (bool synchronize : {false, true})
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (synchronize ? ", synchronizeToH" : ", operator="));
            AssignSetup<S> called(c.target), expected(c.target);
            if (synchronize)
                expected.target.resize(expected.source.dims());
            const auto call = [&] {
                if (synchronize)
                    called.source.synchronizeToH(called.target);
                else
                    assignFrom(called.target, called.source);
            };
            if (synchronize && c.fitsOnceResized) {
                call();
                EXPECT_EQ(window(called.target), window(Vemo::tensor_cast<int>(called.source)));
                continue;
            }
            EXPECT_THROW_MSG(call(), std::runtime_error, windowMessage("operator="));
            EXPECT_TRUE(AssignState<S>(called) == AssignState<S>(expected));
        }
}
} // namespace

TEST(ConvertingAssign, RefusedTargetsChangeNothing) {
    {
        SCOPED_TRACE("a converting source");
        expectRefusedAssignmentsChangeNothing<float>();
    }
    {
        SCOPED_TRACE("a source of the target's type");
        expectRefusedAssignmentsChangeNothing<int>();
    }
}

TYPED_TEST(AssignTest, SelfAssignmentKeepsTheElements) {
    using T = TypeParam;
    Tensor<T> t({5}, samples<T>(5));
    Tensor<T> alias(t);
    assignFrom(t, t);
    assignFrom(t, alias);
    EXPECT_TRUE(sameElements(window(t), samples<T>(5)));
}

TEST(ConvertingAssign, ConvertsIntoTheTargetShape) {
    Tensor<float> target({2, 3}, 0.0f);
    Tensor<int> source({3, 2}, std::vector<int>{1, 2, 3, 4, 5, 6});
    target = source;
    EXPECT_EQ(window(target), (std::vector<float>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(target.dims(), (std::vector<size_t>{2, 3}));
    EXPECT_EQ(Fields<int>::castCache(source).count(&typeid(float)), 1u);

    Tensor<bool> flags({3}, false);
    flags = Tensor<double>({3}, std::vector<double>{0.0, -2.5, -0.0});
    EXPECT_EQ(window(flags), (std::vector<bool>{false, true, false}));
}

TEST(ConvertingAssign, FewerSourceElementsOverwriteTheStartOnly) {
    Tensor<double> target({5}, 9.0);
    target = Tensor<unsigned char>({2}, std::vector<unsigned char>{7, 8});
    EXPECT_EQ(window(target), (std::vector<double>{7, 8, 9, 9, 9}));
}

TEST(ConvertingAssign, EarlierCastResultIsRefreshedWithoutACopy) {
    Tensor<int> x({3}, std::vector<int>{1, 2, 3});
    Tensor<float> a = Vemo::tensor_cast<float>(x);
    a({0}) = 9.0f;
    x({0}) = 5;
    a = x;
    EXPECT_EQ(window(a), (std::vector<float>{5, 2, 3}));
    EXPECT_EQ(Fields<float>::store(a).get(), Fields<int>::castCache(x).at(&typeid(float)).get());
}

namespace {
// Values of both signs and of several magnitudes, so that each target type converts them its
// own way (wrapping, rounding, saturation, truth).
template <class S> std::vector<S> mixedValues(size_t n, int seed) {
    std::vector<S> v(n);
    for (size_t k = 0; k < n; ++k)
        v[k] = static_cast<S>(static_cast<long>((k * 7919 + static_cast<size_t>(seed)) % 200003) -
                              100000);
    return v;
}

// The converted window of a source holding these values, from a cast of its own.
template <class T, class S> std::vector<T> converted(const std::vector<S> &values) {
    return window(Vemo::tensor_cast<T>(Tensor<S>({values.size()}, values)));
}

template <class T, class S> const std::vector<T> &cacheOf(const Tensor<S> &source) {
    return dynamic_cast<Vemo::DataTensor<T> &>(*Fields<S>::castCache(source).at(&typeid(T)))
        .values_;
}

// A source type the target converts from.
template <class T> using SourceFor = std::conditional_t<std::is_same<T, int>::value, long, int>;
} // namespace

template <class T> class ConvertingAssignTest : public ::testing::Test {};
TYPED_TEST_SUITE(ConvertingAssignTest, CastTargetTypes);

// The target's window receives the converted source and the source's cache all of it, for every
// state the cache can be in; runs of thousands of elements cross the blocks the work is done in.
TYPED_TEST(ConvertingAssignTest, TargetAndCacheEndAsACastAndACopyLeaveThem) {
    using T = TypeParam;
    using S = SourceFor<T>;
    struct Case {
        const char *name;
        size_t earlier; // the source's count at an earlier cast; 0 for none
        size_t count;   // the source's count at the assignment
        size_t offset, window;
    };
    const Case cases[] = {
        {"first cast, the window takes all", 0, 2500, 200, 2600},
        {"first cast, a shorter window", 0, 2500, 100, 1500},
        {"cache of the same count", 2500, 2500, 0, 2500},
        {"source grew past the cache", 1000, 2500, 50, 2000},
        {"source shrank", 3000, 2500, 7, 1200},
        {"source shorter than the window", 2500, 700, 3, 2500},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Tensor<S> source({c.earlier}, mixedValues<S>(c.earlier, 1));
        std::vector<T> earlier;
        if (c.earlier != 0)
            earlier = window(Vemo::tensor_cast<T>(source));
        const std::vector<S> values = mixedValues<S>(c.count, 2);
        source.resize({c.count});
        source.data() = values;

        Tensor<T> whole({c.offset + c.window + 5}, samples<T>(c.offset + c.window + 5));
        Tensor<T> target = viewOf(whole, {c.window}, c.offset);
        assignFrom(target, source);

        const std::vector<T> conversion = converted<T>(values);
        std::vector<T> expected = samples<T>(c.offset + c.window + 5);
        std::copy_n(conversion.begin(), std::min(c.count, c.window), expected.begin() + c.offset);
        EXPECT_SAME_ELEMENTS(whole.data(), expected);

        std::vector<T> cache = conversion; // elements past the window keep the earlier values
        if (earlier.size() > cache.size())
            cache.insert(cache.end(), earlier.begin() + cache.size(), earlier.end());
        EXPECT_SAME_ELEMENTS((cacheOf<T, S>(source)), cache);
    }
}

// Targets that share the cache store, or whose store is still pending, take the copy after the
// refresh, as the cast-then-copy order gives it.
TYPED_TEST(ConvertingAssignTest, TargetsOverTheCacheOrAPendingStore) {
    using T = TypeParam;
    using S = SourceFor<T>;
    const std::vector<S> values = mixedValues<S>(3000, 3);
    Tensor<S> source({values.size()}, values);
    Tensor<T> cast = Vemo::tensor_cast<T>(source);
    source.data()[0] = 5; // the refresh must reach the cache before it is copied

    Tensor<T> shifted = viewOf(cast, {values.size() - 3}, 3);
    assignFrom(shifted, source);
    std::vector<S> now = values;
    now[0] = 5;
    std::vector<T> expected = converted<T>(now);
    std::copy_n(std::vector<T>(expected).begin(), values.size() - 3, expected.begin() + 3);
    EXPECT_SAME_ELEMENTS(Fields<T>::store(cast)->values_, expected);

    Tensor<T> pending = pendingTensor<T>({values.size()}, values.size());
    assignFrom(pending, source);
    EXPECT_SAME_ELEMENTS(window(pending), converted<T>(now));
}

TEST(ConvertingAssign, RefusedSourcesLeaveTheTargetUntouched) {
    Tensor<float> target({2}, 1.5f);
    EXPECT_THROW_MSG(target = Tensor<char>({2}, 'a'), std::runtime_error, notSupported);
    EXPECT_EQ(window(target), (std::vector<float>{1.5f, 1.5f}));
}

template <class T> class AssignSameTypeOnly : public ::testing::Test {};
using SameTypeOnlyTypes =
    ::testing::Types<Vemo::detail::UIntVector, Vemo::detail::UCharPair,
                     Vemo::detail::ULongLongCharPair, Vemo::detail::ULongLongIntPair>;
TYPED_TEST_SUITE(AssignSameTypeOnly, SameTypeOnlyTypes);

TYPED_TEST(AssignSameTypeOnly, OtherTypesAreNotAssignable) {
    using T = TypeParam;
    Tensor<T> target({3}, samples<T>(3));
    EXPECT_THROW_MSG(assignFrom(target, Tensor<float>({3}, 1.0f)), std::runtime_error,
                     notAssignable);
    using Other = std::conditional_t<std::is_same<T, Vemo::detail::UIntVector>::value,
                                     Vemo::detail::UCharPair, Vemo::detail::UIntVector>;
    EXPECT_THROW_MSG(assignFrom(target, Tensor<Other>({3}, samples<Other>(3))), std::runtime_error,
                     notAssignable);
    EXPECT_TRUE(sameElements(window(target), samples<T>(3)));
}

TEST(SynchronizeToH, TargetTakesTheShapeAndTheConvertedElements) {
    std::vector<float> values;
    for (int k = 0; k < 20; ++k)
        values.push_back(0.5f * static_cast<float>(k));
    Tensor<float> source({4, 5}, values);
    Tensor<double> target;
    source.synchronizeToH(target);
    EXPECT_EQ(target.dims(), (std::vector<size_t>{4, 5}));
    EXPECT_EQ(target.size(), 20u);
    EXPECT_EQ(window(target), std::vector<double>(values.begin(), values.end()));
}

TEST(SynchronizeToH, RefusedAssignmentLeavesTheTargetResized) {
    Tensor<char> source({2, 2}, 'x');
    Tensor<float> target({3}, 1.0f);
    EXPECT_THROW_MSG(source.synchronizeToH(target), std::runtime_error, notSupported);
    EXPECT_EQ(target.dims(), (std::vector<size_t>{2, 2}));
    EXPECT_EQ(target.size(), 4u);

    Tensor<Vemo::detail::UCharPair> pairs;
    EXPECT_THROW_MSG(Tensor<int>({2}, 1).synchronizeToH(pairs), std::runtime_error, notAssignable);
    EXPECT_EQ(pairs.dims(), (std::vector<size_t>{2}));
}

TEST(SynchronizeToH, SameTypeTargetsCopyAndAliasesStayAsTheyAre) {
    Tensor<Vemo::detail::UIntVector> source({3}, samples<Vemo::detail::UIntVector>(3, 1));
    Tensor<Vemo::detail::UIntVector> target;
    source.synchronizeToH(target);
    EXPECT_TRUE(sameElements(window(target), samples<Vemo::detail::UIntVector>(3, 1)));

    Tensor<short> t({2, 2}, std::vector<short>{1, 2, 3, 4});
    Tensor<short> alias(t);
    t.synchronizeToH(alias);
    t.synchronizeToH(t);
    EXPECT_EQ(window(t), (std::vector<short>{1, 2, 3, 4}));
}
