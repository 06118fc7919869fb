// Copy of a run of store elements into a run of the same or another store, with memmove
// semantics for every element type: overlapping runs end as if the source had been copied first.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

namespace Vemo {
namespace detail {

#if defined(__GLIBCXX__)
// Bit runs of libstdc++'s packed vector<bool>, handled a storage word at a time.
namespace bits {
using Word = std::_Bit_type;
constexpr unsigned wordBits = sizeof(Word) * CHAR_BIT;

inline Word lowMask(unsigned len) { return len >= wordBits ? ~Word(0) : (Word(1) << len) - 1; }

// Reads len (1 to wordBits) bits from bit position pos, into the low bits of the result.
inline Word load(const Word *words, size_t pos, unsigned len) {
    const Word *p = words + pos / wordBits;
    const unsigned shift = pos % wordBits;
    Word v = p[0] >> shift;
    if (shift != 0 && shift + len > wordBits)
        v |= p[1] << (wordBits - shift);
    return v & lowMask(len);
}

// Writes the low len bits of v at bit position pos; the bits must lie within one storage word.
inline void store(Word *words, size_t pos, unsigned len, Word v) {
    Word *p = words + pos / wordBits;
    const unsigned shift = pos % wordBits;
    const Word mask = lowMask(len) << shift;
    *p = (*p & ~mask) | ((v << shift) & mask);
}

inline Word *wordsOf(std::vector<bool> &v) { return v.begin()._M_p; }
inline const Word *wordsOf(const std::vector<bool> &v) { return v.begin()._M_p; }

// count whole target words from bit position srcPos: one block move when the source is aligned
// too, else each word joined from two neighbours. The walk goes away from an overlap.
inline void copyWords(const Word *src, size_t srcPos, Word *dst, size_t count, bool backwards) {
    const Word *from = src + srcPos / wordBits;
    const unsigned shift = srcPos % wordBits;
    if (shift == 0) {
        std::memmove(dst, from, count * sizeof(Word));
    } else if (!backwards) {
        for (size_t i = 0; i < count; ++i)
            dst[i] = (from[i] >> shift) | (from[i + 1] << (wordBits - shift));
    } else {
        for (size_t i = count; i-- > 0;)
            dst[i] = (from[i] >> shift) | (from[i + 1] << (wordBits - shift));
    }
}

// A partial target word at each end, whole words between. Every piece is read whole before it is
// written, and the pieces are taken away from the overlap (backwards when the target lies after
// the source), which gives memmove semantics.
inline void copy(const Word *src, size_t srcPos, Word *dst, size_t dstPos, size_t count,
                 bool backwards) {
    const size_t head = std::min<size_t>((wordBits - dstPos % wordBits) % wordBits, count);
    const size_t words = (count - head) / wordBits;
    const size_t tail = count - head - words * wordBits;
    Word *const wordsAt = dst + (dstPos + head) / wordBits;
    const auto piece = [&](size_t at, size_t len) {
        if (len != 0)
            store(dst, dstPos + at, static_cast<unsigned>(len),
                  load(src, srcPos + at, static_cast<unsigned>(len)));
    };
    if (!backwards) {
        piece(0, head);
        copyWords(src, srcPos + head, wordsAt, words, false);
        piece(head + words * wordBits, tail);
    } else {
        piece(head + words * wordBits, tail);
        copyWords(src, srcPos + head, wordsAt, words, true);
        piece(0, head);
    }
}

inline bool equal(const Word *a, size_t aPos, const Word *b, size_t bPos, size_t count) {
    if (aPos % wordBits == 0 && bPos % wordBits == 0) {
        const size_t words = count / wordBits;
        if (std::memcmp(a + aPos / wordBits, b + bPos / wordBits, words * sizeof(Word)) != 0)
            return false;
        const size_t done = words * wordBits;
        const unsigned rest = static_cast<unsigned>(count - done);
        return rest == 0 || load(a, aPos + done, rest) == load(b, bPos + done, rest);
    }
    for (size_t done = 0; done < count;) {
        const unsigned len = static_cast<unsigned>(std::min<size_t>(wordBits, count - done));
        if (load(a, aPos + done, len) != load(b, bPos + done, len))
            return false;
        done += len;
    }
    return true;
}
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define VEMO_PACKS_BYTES_TO_BITS 1
// Eight bytes to eight bits, byte i to bit i, any non-zero byte a set bit.
inline unsigned packEightBytes(const char *in) {
    std::uint64_t v;
    std::memcpy(&v, in, sizeof v);
    constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7Full, high = 0x8080808080808080ull;
    const std::uint64_t nonZero = (((v & low7) + low7) | v) & high; // bit 7 of each byte
    // Moves bit 8i+7 to bit 56+i; the other products land on distinct bits, so nothing carries.
    return static_cast<unsigned>((nonZero * 0x0002040810204081ull) >> 56);
}

// count bytes, each one element (non-zero is true), into the bits from position first on; whole
// storage words are packed eight bytes at a time.
inline void packBytes(const char *in, size_t count, Word *words, size_t first) {
    static_assert(wordBits == 64, "bits are packed eight bytes at a time");
    auto setBit = [&](size_t k, bool bit) {
        const Word mask = Word(1) << (k % wordBits);
        words[k / wordBits] = bit ? words[k / wordBits] | mask : words[k / wordBits] & ~mask;
    };
    size_t j = 0;
    for (; j < count && (first + j) % wordBits != 0; ++j)
        setBit(first + j, in[j] != 0);
    for (; j + wordBits <= count; j += wordBits) { // whole words
        Word word = 0;
        for (size_t b = 0; b < wordBits; b += 8)
            word |= Word(packEightBytes(in + j + b)) << b;
        words[(first + j) / wordBits] = word;
    }
    for (; j < count; ++j)
        setBit(first + j, in[j] != 0);
}
#endif
} // namespace bits
#endif

template <class T>
void copyWindow(const std::vector<T> &src, size_t srcOffset, std::vector<T> &dst, size_t dstOffset,
                size_t count) {
    if (count == 0 || (&src == &dst && srcOffset == dstOffset))
        return;
#if defined(__GLIBCXX__)
    if constexpr (std::is_same<T, bool>::value) {
        bits::copy(bits::wordsOf(src), srcOffset, bits::wordsOf(dst), dstOffset, count,
                   &src == &dst && dstOffset > srcOffset);
        return;
    }
#endif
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

// Element runs of two stores compared by value: bits word-wise, integers as one block of bytes,
// everything else (IEEE floats and half, complex, pairs by members, inner vectors) one by one.
template <class T>
bool equalWindows(const std::vector<T> &a, size_t aOffset, const std::vector<T> &b, size_t bOffset,
                  size_t count) {
    if (count == 0)
        return true;
#if defined(__GLIBCXX__)
    if constexpr (std::is_same<T, bool>::value)
        return bits::equal(bits::wordsOf(a), aOffset, bits::wordsOf(b), bOffset, count);
#endif
    if constexpr (std::is_integral<T>::value && !std::is_same<T, bool>::value) {
        return std::memcmp(a.data() + aOffset, b.data() + bOffset, count * sizeof(T)) == 0;
    } else {
        return std::equal(a.begin() + aOffset, a.begin() + (aOffset + count), b.begin() + bOffset);
    }
}

} // namespace detail
} // namespace Vemo
