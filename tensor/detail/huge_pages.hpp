// Large new stores are placed on whole transparent huge pages and advised before their first
// write: filling fresh memory is otherwise bound by one page fault per 4 KiB page.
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

constexpr size_t smallPageBytes = size_t(4) << 10;
constexpr size_t hugePageBytes = size_t(2) << 20;
// Smaller stores fill in a few hundred faults at most: they take memory as the allocator gives it.
constexpr size_t hugePagesFromBytes = size_t(4) << 20;

// Plain values, moved as bytes: their stores get new buffers through reservedVector. The packed
// bool store has no element array, and the other types own memory per element.
template <class T>
constexpr bool isBlockCopied =
    !std::is_same<T, bool>::value && std::is_trivially_copyable<T>::value;

// The capacity that places a store of count plain values on whole huge pages. glibc serves a
// request of k·2 MiB − 4 KiB with a mapping of exactly k·2 MiB, which Linux puts on a 2 MiB
// boundary, so the elements start right behind the allocator's header at the start of a huge
// page. Elsewhere the request is left as it is.
template <class T> size_t placedCapacity(size_t count) {
#if defined(__linux__) && defined(__GLIBC__)
    if (!isBlockCopied<T> || count > std::vector<T>().max_size() - hugePageBytes / sizeof(T))
        return count;
    const size_t bytes = count * sizeof(T);
    if (bytes < hugePagesFromBytes)
        return count;
    const size_t regions = (bytes + smallPageBytes + hugePageBytes - 1) / hugePageBytes;
    return (regions * hugePageBytes - smallPageBytes) / sizeof(T);
#else
    return count;
#endif
}

// The capacity a store's buffer was asked for, as far as it can be told: a placed capacity counts
// as the largest multiple of 2 MiB below it, which is exact for the multiples of 2 MiB that
// geometric growth from a power of two reaches. Capacities that grow geometrically grow from this,
// so the placement's spare is not multiplied along with them.
template <class T> size_t requestedCapacity(const std::vector<T> &values) {
    const size_t capacity = values.capacity();
    const size_t whole = capacity * sizeof(T) / hugePageBytes * hugePageBytes / sizeof(T);
    return whole < capacity && placedCapacity<T>(whole) == capacity ? whole : capacity;
}

// Advises the huge pages that bytes of elements from data fill whole, before their first write.
// The first one holds the allocator's header, whose small page is already in place: it is
// collapsed into a huge page at once (MADV_COLLAPSE, Linux 6.1 on; refused harmlessly before).
// The region the elements end in keeps small pages, so a few bytes there never make a whole huge
// page resident: it is marked so, for systems that give huge pages without advice.
inline void adviseHugePages(const void *data, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
#if defined(MADV_COLLAPSE)
    constexpr int collapse = MADV_COLLAPSE;
#else
    constexpr int collapse = 25; // Linux's number; glibc 2.36's headers do not name it yet
#endif
    if (bytes < hugePagesFromBytes)
        return;
    const auto start = reinterpret_cast<std::uintptr_t>(data), end = start + bytes;
    std::uintptr_t first = start & ~(hugePageBytes - 1);
    const bool headerInFront = first != start && start - first < smallPageBytes;
    if (first != start && !headerInFront)
        first += hugePageBytes; // memory in front of the store that is not its own
    const std::uintptr_t last = end & ~(hugePageBytes - 1);
    if (last > first) {
        madvise(reinterpret_cast<void *>(first), last - first, MADV_HUGEPAGE); // a hint only
        if (headerInFront)
            madvise(reinterpret_cast<void *>(first), hugePageBytes, collapse);
    }
    if (last != end)
        madvise(reinterpret_cast<void *>(last), smallPageBytes, MADV_NOHUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

// An empty vector with room for count elements, placed and advised as above for count elements.
template <class T> std::vector<T> reservedVector(size_t count) {
    std::vector<T> values;
    values.reserve(placedCapacity<T>(count));
    if constexpr (!std::is_same<T, bool>::value)
        adviseHugePages(values.data(), count * sizeof(T));
    return values;
}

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
