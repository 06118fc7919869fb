// Large new stores ask the kernel for transparent huge pages before their first write: filling
// fresh memory is otherwise bound by one page fault per 4 KiB page.
#pragma once

#include <algorithm>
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

// Plain values, moved as bytes: their stores get new buffers through reservedVector. The packed
// bool store has no element array, and the other types own memory per element.
template <class T>
constexpr bool isBlockCopied =
    !std::is_same<T, bool>::value && std::is_trivially_copyable<T>::value;

// The capacity std::vector gives a store growing to count elements: at least double its size, so
// a run of growing calls costs amortised constant time per element.
template <class T> size_t doubledCapacity(const std::vector<T> &values, size_t count) {
    const size_t size = values.size();
    const size_t doubled = size > values.max_size() - size ? values.max_size() : 2 * size;
    return std::max(count, doubled);
}

// Moves the elements into a new advised buffer with room for capacity elements. The buffer is
// made first, so a failed allocation leaves values as they were.
template <class T> void moveToAdvisedBuffer(std::vector<T> &values, size_t capacity) {
    static_assert(isBlockCopied<T>, "only plain values move as one block");
    std::vector<T> grown = reservedVector<T>(capacity);
    grown.insert(grown.end(), values.begin(), values.end());
    values.swap(grown);
}

} // namespace detail
} // namespace Vemo
