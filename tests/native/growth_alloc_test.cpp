// Growth under allocation failure: every allocation of a growth call is made to fail in turn, and
// each failure must leave the tensor exactly as it was.
#include "growth_support.hpp"

#include <cstdlib>
#include <functional>
#include <new>
#include <string>

using Vemo::Tensor;
using vemo_test::Fields;
using vemo_test::same;
using vemo_test::sample;
using vemo_test::samples;
using vemo_test::growth::Dims;
using vemo_test::growth::make;
using vemo_test::growth::Snapshot;

namespace {
// Allocations still allowed before the next one fails; negative means no limit.
long allocationsLeft = -1;
} // namespace

// This program's own operator new, so the library's allocations can be made to fail on demand.
void *operator new(std::size_t n) {
    // A zero count fails the allocation; a positive count lets it pass and counts it down, so with
    // a count of 2 the first two allocations succeed and the third throws.
    if (allocationsLeft == 0)
        throw std::bad_alloc();
    if (allocationsLeft > 0)
        --allocationsLeft;
    // malloc of zero bytes may give a null pointer, which would throw here, so at least one byte
    // is asked for.
    if (void *p = std::malloc(n != 0 ? n : 1))
        return p;
    throw std::bad_alloc();
}
// Both deletes free with std::free because every block from the operator new above comes from
// std::malloc.
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }

namespace {

// Each scenario names its trace, the extents of the tensor it starts from, spare capacity and the
// growth call to run.
template <class T> struct Scenario {
    const char *name;
    Dims dims;
    size_t spare; // capacity reserved beyond the elements, so some calls grow in place
    std::function<void(Tensor<T> &)> grow;
};

template <class T> std::vector<Scenario<T>> scenarios() {
    // The operands are built here, before any limit is set, so their allocations are never failed;
    // shared_ptr lets the copied lambdas share them.
    const auto frame23 = std::make_shared<Tensor<T>>(make<T>({2, 3}, 100));
    const auto frame13 = std::make_shared<Tensor<T>>(make<T>({1, 3}, 200));
    const auto frame24 = std::make_shared<Tensor<T>>(make<T>({2, 4}, 300));
    return {
        {"value", {5}, 0, [](Tensor<T> &t) { t.push_back(sample<T>(7)); }},
        {"own value", {5}, 0, [](Tensor<T> &t) { t.push_back(t.data()[3]); }},
        {"run", {5}, 0, [](Tensor<T> &t) { t.append(samples<T>(6, 40)); }},
        {"run in place", {5}, 16, [](Tensor<T> &t) { t.append(samples<T>(6, 41)); }},
        {"own run", {5}, 0, [](Tensor<T> &t) { t.append(t.data()); }},
        {"row", {3, 2}, 0, [](Tensor<T> &t) { t.push_back(samples<T>(3, 50)); }},
        {"row in place", {3, 2}, 16, [](Tensor<T> &t) { t.push_back(samples<T>(3, 51)); }},
        {"first row", {}, 0, [](Tensor<T> &t) { t.push_back(samples<T>(3, 52)); }},
        {"frame", {2, 3, 1}, 0, [frame23](Tensor<T> &t) { t.push_back(*frame23); }},
        {"own slab", {2, 3, 2}, 0, [](Tensor<T> &t) { t.push_back(t[1]); }},
        {"first frame", {0, 0}, 0, [frame23](Tensor<T> &t) { t.push_back(*frame23); }},
        {"outermost", {2, 3}, 0, [frame24](Tensor<T> &t) { t.append(*frame24, 1); }},
        {"outermost in place", {2, 3}, 16, [frame24](Tensor<T> &t) { t.append(*frame24, -1); }},
        {"interleaved", {2, 3}, 0, [frame13](Tensor<T> &t) { t.append(*frame13, 0); }},
        {"interleaved with itself", {2, 3}, 0, [](Tensor<T> &t) { t.append(t, 0); }},
        {"first concatenation", {}, 0, [frame23](Tensor<T> &t) { t.append(*frame23, 0); }},
    };
}

template <class T> class GrowthAllocationTest : public ::testing::Test {};
TYPED_TEST_SUITE(GrowthAllocationTest, vemo_test::AllElementTypes);

} // namespace

TYPED_TEST(GrowthAllocationTest, AFailedAllocationLeavesTheTensorAsItWas) {
    using T = TypeParam;
    for (const Scenario<T> &s : scenarios<T>()) {
        SCOPED_TRACE(s.name);
        size_t failures = 0;
        // allowed starts at 0 and rises by one each round, so the first round fails the call's
        // first allocation, the next its second, until the call gets every allocation it needs and
        // succeeds.
        for (long allowed = 0;; ++allowed) {
            Tensor<T> t = make<T>(s.dims);
            // The spare room is reserved before the snapshot, so the in-place scenarios start with
            // capacity for their new elements.
            t.data().reserve(t.size() + s.spare);
            // The snapshot copies the store while allocations are still unlimited, so only the
            // growth call's allocations are counted.
            const Snapshot<T> before(t);
            bool grew = false;
            allocationsLeft = allowed;
            try {
                s.grow(t);
                grew = true;
            } catch (const std::bad_alloc &) {
            }
            // The limit is lifted before any check runs, so the assertions themselves can
            // allocate.
            allocationsLeft = -1;
            if (grew)
                break;
            ++failures;
            SCOPED_TRACE("allocation " + std::to_string(allowed) + " failed");
            before.expectUnchanged(t);
            // Stops a scenario whose call would keep failing at 1000 tried allocations.
            ASSERT_LT(allowed, 1000) << "the call never succeeded";
        }
        // Every scenario, the in-place ones too, must allocate at least once, or no failure path
        // would have been tested.
        EXPECT_GT(failures, 0u);
    }
}
