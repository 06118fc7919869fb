// Fuzz target for Tensor<T>::load. The first byte chooses the element type, the rest is the
// stream. Every record that load accepts must save back byte for byte in canonical form and reload
// equal into a tensor of its shape and into a slab view; a record refused or cut short leaves the
// tensor as it was, or with the record's extents where the count disagrees with them; nothing but
// the documented exceptions escapes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "tensor/tensor.hpp"

namespace {

using Vemo::Tensor;
using UIntVector = std::vector<unsigned int>;
using ULongLongCharPair = std::pair<unsigned long long, char>;
using ULongLongIntPair = std::pair<unsigned long long, int>;

[[noreturn]] void fail(const char *what, const char *type) {
    std::fprintf(stderr, "load fuzz (%s): %s\n", type, what);
    std::abort();
}
#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition))                                                                          \
            fail(#condition, typeid(T).name());                                                    \
    } while (0)

// The header as the bytes give it, read independently of the library.
struct Header {
    bool complete = false; // extents and count all present
    std::vector<std::uint64_t> dims;
    std::uint64_t count = 0;
    size_t bytes = 0; // length of the header
};

bool u64At(const std::string &s, size_t at, std::uint64_t &v) {
    if (at > s.size() || s.size() - at < 8)
        return false;
    std::memcpy(&v, s.data() + at, 8);
    return true;
}

Header parseHeader(const std::string &s) {
    Header h;
    std::uint64_t n;
    if (!u64At(s, 0, n))
        return h;
    size_t at = 8;
    for (std::uint64_t k = 0; k < n; ++k, at += 8) {
        std::uint64_t d;
        if (!u64At(s, at, d))
            return h;
        h.dims.push_back(d);
    }
    if (!u64At(s, at, h.count))
        return h;
    h.complete = true;
    h.bytes = at + 8;
    return h;
}

// The product of the extents; false when it overflows (a zero extent makes it exactly 0).
bool product(const std::vector<std::uint64_t> &dims, std::uint64_t &p) {
    p = 1;
    bool wrapped = false;
    for (std::uint64_t d : dims) {
        if (d == 0) {
            p = 0;
            return true;
        }
        wrapped |= __builtin_mul_overflow(p, d, &p);
    }
    if (dims.empty())
        p = 0;
    return !wrapped;
}

// The bytes save writes for the record held by `record`: bool bytes as 0 or 1, padding as zeros.
// Empty when `record` is not one whole record.
template <class T> std::string canonical(const std::string &record) {
    const Header h = parseHeader(record);
    if (!h.complete)
        return {};
    std::string out = record.substr(0, h.bytes);
    size_t at = h.bytes;
    for (std::uint64_t k = 0; k < h.count; ++k) {
        if constexpr (std::is_same<T, UIntVector>::value) {
            std::uint64_t length;
            if (!u64At(record, at, length) || length > (record.size() - at - 8) / 4)
                return {};
            out += record.substr(at, 8 + 4 * length);
            at += 8 + 4 * length;
        } else {
            constexpr size_t width = std::is_same<T, bool>::value ? 1 : sizeof(T);
            if (record.size() - at < width)
                return {};
            std::string element = record.substr(at, width);
            if constexpr (std::is_same<T, bool>::value) {
                element[0] = element[0] != 0 ? 1 : 0;
            } else if constexpr (!std::is_same<T, float>::value) {
                using Second = typename T::second_type;
                std::memset(&element[8 + sizeof(Second)], 0, width - 8 - sizeof(Second));
            }
            out += element;
            at += width;
        }
    }
    return at == record.size() ? out : std::string();
}

template <class T> T marker() {
    if constexpr (std::is_same<T, float>::value)
        return 7.5f;
    else if constexpr (std::is_same<T, bool>::value)
        return true;
    else if constexpr (std::is_same<T, UIntVector>::value)
        return UIntVector{7, 7};
    else
        return T(7, 7);
}

template <class T> bool sameElement(const T &a, const T &b) {
    if constexpr (std::is_same<T, float>::value)
        return std::memcmp(&a, &b, sizeof a) == 0; // NaNs as stored
    else
        return a == b;
}

template <class T> bool sameWindows(const Tensor<T> &a, const Tensor<T> &b) {
    if (a.size() != b.size())
        return false;
    auto q = b.begin();
    for (auto p = a.begin(); p != a.end(); ++p, ++q)
        if (!sameElement<T>(*p, *q))
            return false;
    return true;
}

template <class T> std::string recordOf(const Tensor<T> &t) {
    std::ostringstream out;
    t.save(out);
    return out.str();
}

template <class T> bool loadsCompletely(Tensor<T> &t, const std::string &bytes) {
    std::istringstream in(bytes);
    t.load(in);
    return !in.fail() && static_cast<size_t>(in.tellg()) == bytes.size();
}

enum class Outcome { accepted, cutShort, mismatch, windowOutside, tooLarge };

// Loads the stream into t; only the documented exceptions may escape.
template <class T> Outcome loadOutcome(Tensor<T> &t, std::istringstream &in) {
    try {
        t.load(in);
        return in.fail() ? Outcome::cutShort : Outcome::accepted;
    } catch (const std::runtime_error &e) {
        const std::string what = e.what();
        if (what == "Tensor<T>::load(): window outside the element store")
            return Outcome::windowOutside;
        FUZZ_CHECK(what == "Tensor<T>::load(): mismatch in tensor size!");
        return Outcome::mismatch;
    } catch (const std::length_error &e) {
        FUZZ_CHECK(std::string(e.what()) == "cannot create std::vector larger than max_size()");
        return Outcome::tooLarge;
    } catch (const std::bad_alloc &) {
        return Outcome::tooLarge;
    } catch (...) {
        FUZZ_CHECK(!"an undocumented exception");
    }
    return Outcome::tooLarge;
}

// The same stream into slab 1 of a tensor of extents {3, 2}: a view at a non-zero offset, which
// writes its window in place and leaves slab 0 alone. Other extents, which a resize would leave
// it outside the shared store for, are refused before anything changes.
template <class T> void checkViewLoad(const std::string &bytes, const Header &h) {
    Tensor<T> parent({3, 2}, marker<T>());
    Tensor<T> slab = parent[1];
    std::istringstream in(bytes);
    const Outcome outcome = loadOutcome(slab, in);
    if (h.complete && h.dims != std::vector<std::uint64_t>{3}) {
        FUZZ_CHECK(outcome == Outcome::windowOutside || outcome == Outcome::tooLarge);
        FUZZ_CHECK(slab.dims() == std::vector<size_t>{3});
        FUZZ_CHECK(sameWindows(parent, Tensor<T>({3, 2}, marker<T>())));
        FUZZ_CHECK(parent.data().size() == 6);
    }
    if (h.dims == std::vector<std::uint64_t>{3}) {
        FUZZ_CHECK(outcome != Outcome::windowOutside);
        FUZZ_CHECK(sameWindows(parent[0], Tensor<T>({3}, marker<T>())));
        if (outcome == Outcome::accepted)
            FUZZ_CHECK(recordOf(slab) ==
                       canonical<T>(bytes.substr(0, static_cast<size_t>(in.tellg()))));
    }
}

template <class T> void checkRecord(const std::string &bytes) {
    const Header h = parseHeader(bytes);
    std::uint64_t claimed;
    const bool fits = product(h.dims, claimed);
    // A count that disagrees with the extents, and any load into a view whose extents differ,
    // make the tensor take the record's extents (resizing its store) before the elements are read,
    // so memory there follows the extents, not the bytes supplied: such records are tried only
    // within what a fuzzing process may allocate.
    const bool within = !fits || claimed <= (size_t(1) << 20) / sizeof(T);
    if (h.complete && h.count != claimed && !within)
        return;
    if (within)
        checkViewLoad<T>(bytes, h);

    const std::vector<T> before(3, marker<T>());
    Tensor<T> t({3}, before);
    std::istringstream in(bytes);
    const Outcome outcome = loadOutcome(t, in);
    FUZZ_CHECK(outcome != Outcome::windowOutside);
    if (outcome == Outcome::mismatch) {
        FUZZ_CHECK(h.complete && fits && h.count != claimed);
        FUZZ_CHECK(t.dims() == std::vector<size_t>(h.dims.begin(), h.dims.end()));
        return;
    }
    if (outcome != Outcome::accepted) {
        // Cut short or refused: the tensor is exactly as it was.
        FUZZ_CHECK(t.dims() == std::vector<size_t>{3});
        FUZZ_CHECK(t.data().size() == 3);
        FUZZ_CHECK(sameWindows(t, Tensor<T>({3}, before)));
        return;
    }

    // Accepted: save gives the canonical form of the bytes load consumed.
    const std::string consumed = bytes.substr(0, static_cast<size_t>(in.tellg()));
    const std::string saved = recordOf(t);
    FUZZ_CHECK(!saved.empty() && saved == canonical<T>(consumed));

    Tensor<T> sameShape(t.dims(), marker<T>());
    FUZZ_CHECK(loadsCompletely(sameShape, saved));
    FUZZ_CHECK(sameWindows(sameShape, t));

    if (!t.dims().empty()) {
        // Slab 1 of a tensor of the record's extents and one more: a view at a non-zero offset
        // (unless the slabs are empty), read in place; slab 0 stays as it was.
        std::vector<size_t> outer(t.dims());
        outer.push_back(2);
        Tensor<T> parent(outer, marker<T>());
        Tensor<T> slab = parent[1];
        FUZZ_CHECK(loadsCompletely(slab, saved));
        FUZZ_CHECK(sameWindows(slab, t));
        FUZZ_CHECK(sameWindows(parent[0], Tensor<T>(t.dims(), marker<T>())));
        FUZZ_CHECK(recordOf(slab) == saved);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    const std::string bytes(reinterpret_cast<const char *>(data) + 1, size - 1);
    switch (data[0] % 5) {
    case 0:
        checkRecord<float>(bytes);
        break;
    case 1:
        checkRecord<bool>(bytes);
        break;
    case 2:
        checkRecord<ULongLongCharPair>(bytes);
        break;
    case 3:
        checkRecord<ULongLongIntPair>(bytes);
        break;
    default:
        checkRecord<UIntVector>(bytes);
        break;
    }
    return 0;
}
