// Copy of a run of store elements into a run of the same or another store, with memmove
// semantics for every element type: overlapping runs end as if the source had been copied first.
#pragma once

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <vector>

namespace Vemo {
namespace detail {

template <class T>
void copyWindow(const std::vector<T>& src, size_t srcOffset, std::vector<T>& dst, size_t dstOffset,
                size_t count) {
    if (count == 0 || (&src == &dst && srcOffset == dstOffset))
        return;
    if constexpr (!std::is_same<T, bool>::value && std::is_trivially_copyable<T>::value) {
        std::memmove(dst.data() + dstOffset, src.data() + srcOffset, count * sizeof(T));
    } else {
        auto from = src.begin() + srcOffset;
        auto to = dst.begin() + dstOffset;
        // Within one store, copy away from the overlap so no source element is overwritten first.
        if (&src == &dst && dstOffset > srcOffset)
            std::copy_backward(from, from + count, to + count);
        else
            std::copy(from, from + count, to);
    }
}

} // namespace detail
} // namespace Vemo
