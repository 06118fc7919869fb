// Large new stores are asked for transparent huge pages before their first write: filling one then
// takes a few hundred page faults instead of one per 4 KiB page. Fault counts, not times, so the
// check holds on a busy machine.
#include <sys/resource.h>

#include <fstream>
#include <functional>
#include <string>

#include "test_support.hpp"

using Vemo::Tensor;
using Vemo::tensor_cast;

namespace {

long minorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

bool kernelOffersHugePages() {
    std::ifstream setting("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string line;
    return std::getline(setting, line) && line.find("[never]") == std::string::npos;
}

constexpr size_t kCount = size_t(16) << 20; // floats in 64 MiB
constexpr size_t kSmallPage = 4096;

} // namespace

TEST(FreshStorePageFaults, LargeNewStoresAreFilledInHugePages) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator lays out the stores";
#endif
    if (!kernelOffersHugePages())
        GTEST_SKIP() << "the kernel offers no transparent huge pages";

    const Tensor<float> source({kCount}, 1.5f);
    const Tensor<float> twoColumns({2, kCount / 2}, 2.5f);
    Tensor<float> grown({16}, 0.5f);
    tensor_cast<double>(grown); // a small cache store, regrown below
    grown.resize({kCount}, 0.5f);
    std::vector<std::vector<float>> rows(kCount / 1024, std::vector<float>(1024, 3.5f));
    const std::vector<float> values(kCount, 4.5f);

    struct Case {
        const char *name;
        size_t bytes; // of the new store the operation fills
        std::function<void()> operation;
    };
    const Case cases[] = {
        {"clone", kCount * sizeof(float), [&] { source.clone(); }},
        {"constructor from values", kCount * sizeof(float),
         [&] { Tensor<float>(std::vector<size_t>{kCount}, values); }},
        {"first tensor_cast<double>", kCount * sizeof(double),
         [&] { tensor_cast<double>(Tensor<float>(source)); }},
        {"regrown tensor_cast<double>", kCount * sizeof(double),
         [&] { tensor_cast<double>(grown); }},
        {"resize", kCount * sizeof(float), [] { Tensor<float>().resize({kCount}); }},
        {"resize with a value", kCount * sizeof(float),
         [] { Tensor<float>().resize({kCount}, 2.0f); }},
        {"assign", kCount * sizeof(float), [] { Tensor<float>().assign({kCount}, 2.0f); }},
        {"gathered rows", kCount / 2 * sizeof(float), [&] { twoColumns.rows(1, 1, 0); }},
        {"row growth", kCount * sizeof(float),
         [&] {
             Tensor<float> t;
             for (const std::vector<float> &row : rows)
                 t.push_back(row);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const long before = minorFaults();
        c.operation();
        const long faults = minorFaults() - before;
        // One fault per small page would be bytes / 4096; huge pages leave a few hundred for the
        // unaligned ends. A quarter of the small-page count leaves room for either.
        EXPECT_LT(faults, static_cast<long>(c.bytes / kSmallPage / 4));
    }
}
