// The text form of a tensor: its elements row by row, a "[i]" header before every slab when it
// has three or more extents. Independent of pybind11, so native tests can reach it.
#pragma once

#include <charconv>
#include <cstddef>
#include <locale>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "../tensor/tensor.hpp"

namespace Vemo {
namespace python {
namespace detail {

// Writes the text form of one window. Elements go out through the stream's own insertion, except
// when the stream is in the state of a new string stream: then each element is formatted here
// exactly as that insertion would (printf's %g at precision 6 for floating point, decimal for
// integers, the raw byte for the character types) into a local buffer, which is far cheaper than
// one sentry and one facet call per element.
template <class T> class TextWriter {
  public:
    TextWriter(std::ostream &os, typename Tensor<T>::const_iterator window)
        : os_(os), window_(window), direct_(isDefaultState(os)) {}
    ~TextWriter() { flush(); }

    void slab(const size_t *dims, size_t nbDims, size_t first) {
        if (nbDims <= 2) {
            const size_t rowCount = nbDims == 2 ? dims[1] : 1;
            const size_t rowLength = nbDims == 0 ? 0 : dims[0];
            for (size_t r = 0; r < rowCount; ++r) {
                for (size_t k = 0; k < rowLength; ++k)
                    element(window_[first + r * rowLength + k]);
                put('\n');
            }
            return;
        }
        // Slab offsets come from the extents below the last: no division, so zero extents
        // anywhere are harmless.
        size_t slabSize = 1;
        for (size_t d = 0; d + 1 < nbDims; ++d)
            slabSize *= dims[d];
        const size_t slabCount = dims[nbDims - 1];
        for (size_t i = 0; i < slabCount; ++i) {
            header(i, nbDims == 3);
            slab(dims, nbDims - 1, first + i * slabSize);
        }
    }

  private:
    static constexpr size_t bufferSize = 1 << 16;
    static constexpr size_t longestElement = 40; // "-1.23457e+308" and 20-digit integers fit

    static bool isDefaultState(const std::ostream &os) {
        return os.flags() == (std::ios_base::skipws | std::ios_base::dec) && os.precision() == 6 &&
               os.width() == 0 && os.getloc() == std::locale::classic();
    }

    void element(const T &value) {
        if (!direct_) {
            os_ << value;
            os_.put(' ');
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
            os_.put(c);
            return;
        }
        if (used_ == bufferSize)
            flush();
        buffer_[used_++] = c;
    }

    void flush() {
        if (used_ != 0)
            os_.write(buffer_, static_cast<std::streamsize>(used_));
        used_ = 0;
    }

    std::ostream &os_;
    typename Tensor<T>::const_iterator window_;
    bool direct_;
    size_t used_ = 0;
    char buffer_[bufferSize];
};

} // namespace detail

// Writes the text form of t: one line per row of the first extent, every element followed by a
// blank; with three or more extents a "[i]" header per slab of the last extent, and ":\n" after
// the header of each two-dimensional slab.
template <class T> std::ostream &operator<<(std::ostream &os, const Tensor<T> &t) {
    const std::vector<size_t> &dims = t.dims();
    const auto writer = std::make_unique<detail::TextWriter<T>>(os, t.begin());
    writer->slab(dims.data(), dims.size(), 0);
    return os;
}

template <class T> std::string tensorToString(const Tensor<T> &t) {
    std::ostringstream os;
    os << t;
    return os.str();
}

} // namespace python
} // namespace Vemo
