// Large new stores are placed on whole huge pages and advised before their first write: filling
// one then takes one page fault per 2 MiB instead of one per 4 KiB page, and only the pages its
// elements reach become resident. Fault counts and resident sizes, not times, so the checks hold
// on a busy machine.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "test_support.hpp"

using Vemo::Tensor;
using Vemo::tensor_cast;

namespace {

constexpr size_t kSmallPage = size_t(4) << 10, kHugePage = size_t(2) << 20;
constexpr size_t kCount = size_t(16) << 20; // floats in 64 MiB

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

// Whether the platform can put a store on whole huge pages: the kernel places an anonymous
// mapping of a 2 MiB multiple on a 2 MiB boundary, and the allocator maps a request of that
// length less a small page without rounding it up.
bool platformPlacesOnHugePages() {
    void *p = std::malloc(32 * kHugePage - kSmallPage); // above any mapping threshold of glibc
    const bool placed = reinterpret_cast<std::uintptr_t>(p) % kHugePage < kSmallPage;
    std::free(p);
    return placed;
}

std::string recordOf(const Tensor<float> &t) {
    std::ostringstream out;
    t.save(out);
    return out.str();
}

// Removes its file when it goes.
struct TemporaryFile {
    explicit TemporaryFile(const std::string &bytes)
        : path((std::filesystem::temp_directory_path() /
                ("vemo_page_faults_" + std::to_string(::getpid()) + ".bin"))
                   .string()) {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    ~TemporaryFile() { std::remove(path.c_str()); }
    std::string path;
};

struct Case {
    const char *name;
    size_t bytes; // of the new store the operation fills
    bool fresh;   // one new store of exactly its elements, not a store that grows
    // Makes the inputs, then returns the operation whose faults are counted.
    std::function<std::function<void()>()> prepare;
};

std::vector<Case> cases() {
    using Operation = std::function<void()>;
    auto source = [] {
        return std::make_shared<const Tensor<float>>(std::vector<size_t>{kCount}, 1.5f);
    };
    return {
        {"value construction", kCount * sizeof(float), true,
         [] { return Operation([] { Tensor<float>({kCount}, 1.5f); }); }},
        {"constructor from values", kCount * sizeof(float), true,
         [] {
             auto values = std::make_shared<const std::vector<float>>(kCount, 4.5f);
             return Operation([values] { Tensor<float>(std::vector<size_t>{kCount}, *values); });
         }},
        {"buffer constructor", kCount * sizeof(float), true,
         [] {
             auto values = std::make_shared<std::vector<float>>(kCount, 4.5f);
             return Operation([values] { Tensor<float>({kCount}, values->data()); });
         }},
        {"clone", kCount * sizeof(float), true,
         [source] {
             auto from = source();
             return Operation([from] { from->clone(); });
         }},
        {"first tensor_cast<double>", kCount * sizeof(double), true,
         [source] {
             auto from = source();
             return Operation([from] { tensor_cast<double>(Tensor<float>(*from)); });
         }},
        {"regrown tensor_cast<double>", kCount * sizeof(double), true,
         [] {
             auto grown = std::make_shared<Tensor<float>>(std::vector<size_t>{16}, 0.5f);
             tensor_cast<double>(*grown); // a small cache store, regrown below
             grown->resize({kCount}, 0.5f);
             return Operation([grown] { tensor_cast<double>(*grown); });
         }},
        {"resize", kCount * sizeof(float), true,
         [] { return Operation([] { Tensor<float>().resize({kCount}); }); }},
        {"resize with a value", kCount * sizeof(float), true,
         [] { return Operation([] { Tensor<float>().resize({kCount}, 2.0f); }); }},
        {"assign", kCount * sizeof(float), true,
         [] { return Operation([] { Tensor<float>().assign({kCount}, 2.0f); }); }},
        {"gathered rows", kCount / 2 * sizeof(float), true,
         [] {
             auto twoColumns =
                 std::make_shared<const Tensor<float>>(std::vector<size_t>{2, kCount / 2}, 2.5f);
             return Operation([twoColumns] { twoColumns->rows(1, 1, 0); });
         }},
        {"load from a string stream", kCount * sizeof(float), true,
         [source] {
             auto in = std::make_shared<std::istringstream>(recordOf(*source()));
             return Operation([in] { Tensor<float>().load(*in); });
         }},
        {"load from a file", kCount * sizeof(float), true,
         [source] {
             auto file = std::make_shared<TemporaryFile>(recordOf(*source()));
             auto in = std::make_shared<std::ifstream>(file->path, std::ios::binary);
             return Operation([file, in] { Tensor<float>().load(*in); });
         }},
        {"row growth", kCount * sizeof(float), false,
         [] {
             auto rows = std::make_shared<const std::vector<std::vector<float>>>(
                 kCount / 1024, std::vector<float>(1024, 3.5f));
             return Operation([rows] {
                 Tensor<float> t;
                 for (const std::vector<float> &row : *rows)
                     t.push_back(row);
             });
         }},
    };
}

long faultsOf(const Case &c) {
    const std::function<void()> operation = c.prepare();
    const long before = minorFaults();
    operation();
    return minorFaults() - before;
}

} // namespace

TEST(FreshStorePageFaults, LargeNewStoresAreFilledInHugePages) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator lays out the stores";
#endif
    if (!kernelOffersHugePages())
        GTEST_SKIP() << "the kernel offers no transparent huge pages";
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
        // One fault per small page would be bytes / 4096; huge pages leave a few hundred where
        // a store cannot be placed on whole ones. A quarter of the small-page count leaves room
        // for either.
        EXPECT_LT(faultsOf(c), static_cast<long>(c.bytes / kSmallPage / 4));
    }
}

TEST(FreshStorePageFaults, PlacedStoresFaultOncePerHugePage) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator lays out the stores";
#endif
    if (!kernelOffersHugePages())
        GTEST_SKIP() << "the kernel offers no transparent huge pages";
    if (!platformPlacesOnHugePages())
        GTEST_SKIP() << "large requests do not land on a 2 MiB boundary here";
    for (const Case &c : cases()) {
        if (!c.fresh)
            continue;
        SCOPED_TRACE(c.name);
        // A huge page per whole 2 MiB; the allocator's header and the last, partly filled
        // region take a small page each.
        EXPECT_LE(faultsOf(c), static_cast<long>(c.bytes / kHugePage + 3));
    }
}

namespace {
long residentAnonymousKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("RssAnon:", 0) == 0)
            return std::stol(line.substr(8));
    return -1;
}

// The record of n bytes of one value, written by hand: saving a tensor would free a store of
// that size first, which the allocator would then hand out again.
std::string recordOfBytes(size_t n) {
    const std::uint64_t header[3] = {1, n, n};
    std::string record(sizeof header + n, '\x07');
    std::memcpy(&record[0], header, sizeof header);
    return record;
}

// KiB of anonymous memory that a new store of n bytes makes resident, built by value
// construction (operation 0) or by load from a string stream (operation 1).
long residentGrowth(int operation, size_t n) {
    if (operation == 0) {
        const long before = residentAnonymousKiB();
        const Tensor<unsigned char> t({n}, 7);
        return residentAnonymousKiB() - before;
    }
    std::istringstream in(recordOfBytes(n));
    Tensor<unsigned char> t;
    const long before = residentAnonymousKiB();
    t.load(in);
    return residentAnonymousKiB() - before;
}

constexpr const char *kProbe = "VEMO_RESIDENT_PROBE"; // operation,n: one measurement, then exit

// The same, measured by this test program started afresh, whose allocator has no freed memory
// to hand out again; -1 when that fails.
long residentGrowthInFreshProcess(int operation, size_t n) {
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return -1;
    self[length] = '\0';
    const std::string command = std::string(kProbe) + "=" + std::to_string(operation) + "," +
                                std::to_string(n) + " '" + self +
                                "' --gtest_filter=FreshStoreResidentMemory.* 2>/dev/null";
    FILE *out = ::popen(command.c_str(), "r");
    if (out == nullptr)
        return -1;
    long growth = -1;
    char line[256];
    while (std::fgets(line, sizeof line, out) != nullptr)
        std::sscanf(line, "resident growth %ld", &growth);
    return ::pclose(out) == 0 ? growth : -1;
}
} // namespace

// Only what the elements reach is resident: the last region they fill in part keeps small pages,
// and the capacity the placement adds past them is never touched.
TEST(FreshStoreResidentMemory, OnlyTheElementsAreResident) {
    if (const char *probe = std::getenv(kProbe)) {
        int operation;
        size_t n;
        if (std::sscanf(probe, "%d,%zu", &operation, &n) == 2)
            std::printf("resident growth %ld\n", residentGrowth(operation, n));
        std::fflush(stdout);
        std::_Exit(0);
    }
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's shadow memory is resident too";
#endif
    for (const size_t mib : {5, 6, 64}) {
        for (const size_t extra : {0, 100}) {
            const size_t n = (mib << 20) + extra;
            SCOPED_TRACE(std::to_string(mib) + " MiB + " + std::to_string(extra) + " bytes");
            for (const int operation : {0, 1}) {
                SCOPED_TRACE(operation == 0 ? "value construction" : "load from a string stream");
                const long growth = residentGrowthInFreshProcess(operation, n);
                ASSERT_GE(growth, 0);
                // The elements' small pages, and a few of the process's own.
                EXPECT_LE(growth, static_cast<long>((n + kSmallPage - 1) / kSmallPage * 4 + 16));
            }
        }
    }
}
