// Large new stores ask the kernel for transparent huge pages before their first write: filling
// fresh memory is otherwise bound by one page fault per 4 KiB page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace Vemo {
namespace detail {

inline void adviseHugePages(const void *data, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr size_t threshold = size_t(4) << 20, page = 4096;
    if (bytes < threshold)
        return;
    const auto first = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
    const auto last = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(page - 1);
    if (last > first)
        madvise(reinterpret_cast<void *>(first), last - first, MADV_HUGEPAGE); // a hint only
#else
    (void)data;
    (void)bytes;
#endif
}

// An empty vector with room for count elements, its memory advised as above.
template <class T> std::vector<T> reservedVector(size_t count) {
    std::vector<T> values;
    values.reserve(count);
    if constexpr (!std::is_same<T, bool>::value)
        adviseHugePages(values.data(), count * sizeof(T));
    return values;
}

} // namespace detail
} // namespace Vemo
