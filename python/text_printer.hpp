// The text form of a tensor: its elements row by row, a "[i]" header before every slab when it
// has three or more extents. Independent of pybind11, so native tests can reach it.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <limits>
#include <locale>
#include <memory>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "../tensor/tensor.hpp"

namespace Vemo {
namespace python {
namespace detail {

// Text lengths saturate at unboundedLength instead of wrapping, and a count of 0 times anything is
// 0: a zero extent empties the levels below it however large they are.
constexpr size_t unboundedLength = std::numeric_limits<size_t>::max();

inline size_t lengthSum(size_t a, size_t b) {
    size_t sum;
    return __builtin_add_overflow(a, b, &sum) ? unboundedLength : sum;
}

inline size_t lengthProduct(size_t count, size_t length) {
    size_t product;
    if (count == 0 || length == 0)
        return 0;
    return __builtin_mul_overflow(count, length, &product) ? unboundedLength : product;
}

// Length of the headers "[0]" to "[count - 1]" written one after the other.
inline size_t headerRunLength(size_t count) {
    size_t length = lengthProduct(count, 2); // the brackets
    size_t low = 0, high = 10;               // the indices of `digits` digits
    for (size_t digits = 1; low < count; ++digits) {
        length = lengthSum(length, lengthProduct(std::min(count, high) - low, digits));
        low = high;
        high = high > unboundedLength / 10 ? unboundedLength : high * 10;
    }
    return length;
}

// The fewest bytes the text form of a tensor with these extents can take: every element is at
// least one character and its blank (exactly that for the character types). Found from the
// extents alone, before anything is written; unboundedLength when it exceeds size_t.
inline size_t shortestTextLength(const std::vector<size_t> &dims) {
    const size_t n = dims.size();
    const size_t row = lengthSum(lengthProduct(n == 0 ? 0 : dims[0], 2), 1);
    size_t length = lengthProduct(n >= 2 ? dims[1] : 1, row);
    // Level k writes, for each of its dims[k] slabs, a header, ":\n" when the slab below is
    // two-dimensional, and that slab.
    for (size_t k = 2; k < n; ++k)
        length = lengthSum(lengthProduct(dims[k], lengthSum(length, k == 2 ? 2 : 0)),
                           headerRunLength(dims[k]));
    return length;
}

// Refuses, as an allocation failure, a text no string can hold. This also keeps the printer from
// walking extents whose element count wrapped in size_t: their text is at least twice that count.
inline void checkTextLength(size_t length) {
    if (length > std::string().max_size())
        throw std::bad_alloc();
}

// Writes the text form of one window into a stream or a string. Elements go out through the
// stream's own insertion, except when the stream is in the state of a new string stream (and
// always into a string): then each element is formatted here exactly as that insertion would
// (printf's %g at precision 6 for floating point, decimal for integers, the raw byte for the
// character types) into a local buffer, which is far cheaper than one sentry and one facet call
// per element.
template <class T> class TextWriter {
    using Window = typename Tensor<T>::const_iterator;

  public:
    TextWriter(std::ostream &os, Window window)
        : os_(&os), window_(window), direct_(isDefaultState(os)) {}
    TextWriter(std::string &text, Window window) : text_(&text), window_(window), direct_(true) {}
    TextWriter(const TextWriter &) = delete;
    TextWriter &operator=(const TextWriter &) = delete;

    // The whole text of a window with these extents. The last flush happens here, not in a
    // destructor: appending to a string may throw.
    void write(const std::vector<size_t> &dims) {
        tensor(dims);
        flush();
    }

  private:
    static constexpr size_t bufferSize = 1 << 16;
    static constexpr size_t longestElement = 40; // "-1.23457e+308" and 20-digit integers fit

    // The levels above the last two are walked with a counter per level, not by recursion, so
    // thousands of extents cost time in proportion to the text only.
    void tensor(const std::vector<size_t> &dims) {
        const size_t n = dims.size();
        if (n <= 2) {
            matrix(0, n == 0 ? 0 : dims[0], n == 2 ? dims[1] : 1);
            return;
        }
        // Slabs of level k lie stride[k] elements apart. A stride wraps only when some extent is 0
        // (larger element counts fail the length check), and then no element is read.
        std::vector<size_t> stride(n), index(n), first(n);
        stride[0] = 1;
        for (size_t k = 1; k < n; ++k)
            stride[k] = stride[k - 1] * dims[k - 1];
        size_t k = n - 1;
        index[k] = 0;
        first[k] = 0;
        for (;;) {
            if (index[k] == dims[k]) { // level k is done: back to the next slab of the level above
                if (++k == n)
                    return;
                ++index[k];
                continue;
            }
            header(index[k], k == 2);
            const size_t slabFirst = first[k] + index[k] * stride[k];
            if (k == 2) {
                matrix(slabFirst, dims[0], dims[1]);
                ++index[k];
            } else {
                --k;
                index[k] = 0;
                first[k] = slabFirst;
            }
        }
    }

    static bool isDefaultState(const std::ostream &os) {
        return os.flags() == (std::ios_base::skipws | std::ios_base::dec) && os.precision() == 6 &&
               os.width() == 0 && os.getloc() == std::locale::classic();
    }

    // rowCount lines of rowLength elements, from flat element `first` on.
    void matrix(size_t first, size_t rowLength, size_t rowCount) {
        for (size_t r = 0; r < rowCount; ++r) {
            for (size_t k = 0; k < rowLength; ++k)
                element(window_[static_cast<std::ptrdiff_t>(first + r * rowLength + k)]);
            put('\n');
        }
    }

    void element(const T &value) {
        if (!direct_) {
            *os_ << value;
            os_->put(' ');
            return;
        }
        if (used_ + longestElement > bufferSize)
            flush();
        char *out = buffer_ + used_;
        char *const last = buffer_ + bufferSize;
        if constexpr (std::is_same<T, char>::value || std::is_same<T, unsigned char>::value) {
            *out++ = static_cast<char>(value);
        } else if constexpr (std::is_floating_point<T>::value) {
            out =
                std::to_chars(out, last, static_cast<double>(value), std::chars_format::general, 6)
                    .ptr;
        } else {
            out = std::to_chars(out, last, value).ptr;
        }
        *out++ = ' ';
        used_ = static_cast<size_t>(out - buffer_);
    }

    void header(size_t i, bool endsLine) {
        if (used_ + longestElement > bufferSize)
            flush();
        char *out = buffer_ + used_;
        *out++ = '[';
        out = std::to_chars(out, buffer_ + bufferSize, i).ptr;
        *out++ = ']';
        if (endsLine) {
            *out++ = ':';
            *out++ = '\n';
        }
        used_ = static_cast<size_t>(out - buffer_);
        if (!direct_)
            flush(); // keep the order with elements inserted straight into the stream
    }

    void put(char c) {
        if (!direct_) {
            os_->put(c);
            return;
        }
        if (used_ == bufferSize)
            flush();
        buffer_[used_++] = c;
    }

    void flush() {
        if (used_ == 0)
            return;
        if (text_ != nullptr)
            text_->append(buffer_, used_);
        else
            os_->write(buffer_, static_cast<std::streamsize>(used_));
        used_ = 0;
    }

    std::ostream *os_ = nullptr;
    std::string *text_ = nullptr;
    Window window_;
    bool direct_;
    size_t used_ = 0;
    char buffer_[bufferSize];
};

} // namespace detail

// Writes the text form of t: one line per row of the first extent, every element followed by a
// blank; with three or more extents a "[i]" header per slab of the last extent, and ":\n" after
// the header of each two-dimensional slab. Throws std::bad_alloc, before writing anything, for a
// text longer than any string.
template <class T> std::ostream &operator<<(std::ostream &os, const Tensor<T> &t) {
    const std::vector<size_t> &dims = t.dims();
    detail::checkTextLength(detail::shortestTextLength(dims));
    std::make_unique<detail::TextWriter<T>>(os, t.begin())->write(dims);
    return os;
}

// The text that operator<< writes into a new string stream, built straight into a string. Its
// shortest possible length is allocated first, so a text that memory cannot hold fails with
// std::bad_alloc at once rather than after growing for a long time.
template <class T> std::string tensorToString(const Tensor<T> &t) {
    const std::vector<size_t> &dims = t.dims();
    const size_t length = detail::shortestTextLength(dims);
    detail::checkTextLength(length);
    std::string text;
    try {
        text.reserve(length);
        std::make_unique<detail::TextWriter<T>>(text, t.begin())->write(dims);
    } catch (const std::length_error &) {
        throw std::bad_alloc(); // grew past max_size(): out of memory as well
    }
    return text;
}

} // namespace python
} // namespace Vemo
