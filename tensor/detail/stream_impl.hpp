// The binary stream record of Vemo::Tensor<T>: save and load.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <istream>
#include <iterator>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "../tensor.hpp"
#include "core_impl.hpp"
#include "huge_pages.hpp"
#include "window_copy.hpp"

namespace Vemo {
namespace detail {

static_assert(sizeof(size_t) == sizeof(std::uint64_t), "extents are recorded as 64-bit counts");

inline void writeCount(std::ostream &stream, std::uint64_t value) {
    stream.write(reinterpret_cast<const char *>(&value), sizeof value);
}

// False when the stream did not hold the whole field; then nothing may be made of it.
inline bool readCount(std::istream &stream, std::uint64_t &value) {
    std::uint64_t read;
    stream.read(reinterpret_cast<char *>(&read), sizeof read);
    if (stream.gcount() != static_cast<std::streamsize>(sizeof read))
        return false;
    value = read;
    return true;
}

// Types whose record encoding is their object representation: moved as whole blocks.
template <class T>
constexpr bool isRawEncoded = (std::is_arithmetic<T>::value && !std::is_same<T, bool>::value) ||
                              std::is_same<T, half_float::half>::value
                              || std::is_same<T, std::complex<double>>::value;

// The fixed-width encoding of the element types whose store bytes are not their record bytes:
// bool as one byte, the pairs field by field with zero padding.
template <class T> struct ElementCodec {
    static constexpr size_t width = sizeof(T);
    static void encode(const T &x, char *out) { std::memcpy(out, &x, sizeof(T)); }
    static T decode(const char *in) {
        T x;
        std::memcpy(&x, in, sizeof(T));
        return x;
    }
};

template <> struct ElementCodec<bool> {
    static constexpr size_t width = 1;
    static void encode(bool x, char *out) { *out = x ? 1 : 0; }
    static bool decode(const char *in) { return *in != 0; }
};

template <class First, class Second> struct ElementCodec<std::pair<First, Second>> {
    // first, then second right behind it or at the next multiple of its alignment, zero padding
    static constexpr size_t secondAt =
        (sizeof(First) + alignof(Second) - 1) / alignof(Second) * alignof(Second);
    static constexpr size_t width = sizeof(std::pair<First, Second>);
    static_assert(secondAt + sizeof(Second) <= width, "pair encoding does not fit");

    static void encode(const std::pair<First, Second> &x, char *out) {
        std::memset(out, 0, width);
        std::memcpy(out, &x.first, sizeof(First));
        std::memcpy(out + secondAt, &x.second, sizeof(Second));
    }
    static std::pair<First, Second> decode(const char *in) {
        std::pair<First, Second> x;
        std::memcpy(&x.first, in, sizeof(First));
        std::memcpy(&x.second, in + secondAt, sizeof(Second));
        return x;
    }
};

// Runs of elements to and from their encodings, one after another.
template <class T>
void encodeRun(const std::vector<T> &values, size_t first, size_t count, char *out) {
    for (size_t j = 0; j < count; ++j)
        ElementCodec<T>::encode(values[first + j], out + j * ElementCodec<T>::width);
}

template <class T>
void decodeRun(const char *in, size_t count, std::vector<T> &values, size_t first) {
    for (size_t j = 0; j < count; ++j)
        values[first + j] = ElementCodec<T>::decode(in + j * ElementCodec<T>::width);
}

#if defined(__GLIBCXX__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// The packed store word by word instead of through bit references: the same bytes and bits,
// without a proxy object per element.
using BitWord = bits::Word;
constexpr size_t bitsPerWord = bits::wordBits;

static_assert(sizeof(BitWord) == 8, "bits are packed eight bytes at a time");

// For each byte value, its eight bits as eight bytes of 0 or 1, bit i in byte i.
struct ByteSpread {
    std::uint64_t bytes[256];
    constexpr ByteSpread() : bytes() {
        for (unsigned v = 0; v < 256; ++v)
            for (unsigned i = 0; i < 8; ++i)
                if ((v >> i) & 1)
                    bytes[v] |= std::uint64_t(1) << (8 * i);
    }
};
inline constexpr ByteSpread byteSpread{};

inline void encodeRun(const std::vector<bool> &values, size_t first, size_t count, char *out) {
    const BitWord *words = bits::wordsOf(values);
    auto bitAt = [&](size_t k) {
        return static_cast<char>((words[k / bitsPerWord] >> (k % bitsPerWord)) & 1);
    };
    size_t j = 0;
    for (; j < count && (first + j) % bitsPerWord != 0; ++j)
        out[j] = bitAt(first + j);
    for (; j + bitsPerWord <= count; j += bitsPerWord) { // whole words
        const BitWord word = words[(first + j) / bitsPerWord];
        for (size_t b = 0; b < bitsPerWord; b += 8)
            std::memcpy(out + j + b, &byteSpread.bytes[(word >> b) & 0xFF], 8);
    }
    for (; j < count; ++j)
        out[j] = bitAt(first + j);
}

inline void decodeRun(const char *in, size_t count, std::vector<bool> &values, size_t first) {
    bits::packBytes(in, count, bits::wordsOf(values), first);
}
#endif

// Saved encoded elements, the values of each std::vector<unsigned int> and a file's buffered
// head go through buffers of this many bytes at most.
constexpr size_t streamScratchBytes = size_t(1) << 16;
// Plain elements are read straight into the store in runs, each sized (so zeroed) just before
// the stream writes it, so that the run is still in cache when the stream copies it in from its
// buffer or the system from a file. From a stream whose buffer holds the record (a string
// stream), runs of 256 KiB: larger ones leave the second-level cache and slow down. From one
// whose source delivers the rest (a file), each run costs a read call, microseconds on some
// hosts: runs of 1 MiB, 65 calls for 64 MiB. Encoded elements (bool, pairs), and those a view
// reads in place, pass through a scratch of one run.
constexpr size_t plainRunBytes = size_t(256) << 10;
constexpr size_t readThroughRunBytes = size_t(1) << 20;

// A lower bound of the bytes the stream delivers without waiting: those in its buffer, or, once
// they are used up, what its source reports (the rest of a file). 0 when it cannot tell.
inline size_t bytesOnHand(std::istream &stream) {
    const std::streamsize n = stream.rdbuf()->in_avail();
    return n > 0 ? static_cast<size_t>(n) : 0;
}

// What the stream holds of a record's `total` element bytes, asked only of a record of more than
// one run (the question may cost a system call on a file).
inline size_t recordOnHand(std::istream &stream, size_t total) {
    return total > plainRunBytes ? bytesOnHand(stream) : total;
}

// The bytes of each read of a record's `total` element bytes, `onHand` of which the stream holds,
// by the rule above.
inline size_t runBytes(size_t total, size_t onHand) {
    return onHand < total ? readThroughRunBytes : plainRunBytes;
}
inline size_t runBytes(std::istream &stream, size_t total) {
    return runBytes(total, recordOnHand(stream, total));
}

// False when the stream ended first.
inline bool readBytes(std::istream &stream, void *to, size_t bytes) {
    stream.read(static_cast<char *>(to), static_cast<std::streamsize>(bytes));
    return stream.gcount() == static_cast<std::streamsize>(bytes);
}

// The new store a record's elements are read into. Its capacity, reserved without being touched,
// covers the whole record where the stream holds that much; otherwise it doubles as elements
// arrive, so what is set aside stays within the first capacity or a small multiple of what the
// stream supplied.
template <class T> class IncomingElements {
  public:
    IncomingElements(size_t count, size_t leastBytesEach, size_t firstCapacity)
        : count_(count), leastBytesEach_(leastBytesEach), firstCapacity_(firstCapacity) {}

    std::vector<T> &values() { return values_; }

    // Room for up to `more` elements beyond those held (more is at most the count still to come),
    // of which `taken` were read from the stream already: returns how many fit, at least one.
    // The source is asked only when the growth bounded by what arrived falls short of the count.
    size_t makeRoom(std::istream &stream, size_t more, size_t taken = 0) {
        const size_t have = values_.size();
        if (values_.capacity() == have) {
            size_t target = std::min(count_, std::max({have + std::max(taken, firstCapacity_),
                                                       2 * requestedCapacity(values_)}));
            if (target < count_ && bytesOnHand(stream) / leastBytesEach_ >= count_ - have - taken)
                target = count_;
            std::vector<T> larger = reservedVector<T>(target);
            larger.insert(larger.end(), std::make_move_iterator(values_.begin()),
                          std::make_move_iterator(values_.end()));
            values_.swap(larger);
        }
        return std::min(more, values_.capacity() - have);
    }

  private:
    size_t count_, leastBytesEach_, firstCapacity_;
    std::vector<T> values_;
};

// One list of a std::vector<unsigned int> record, grown as its values arrive, so a false length
// costs no more than the stream holds. False when the stream ends first.
inline bool readList(std::istream &stream, std::vector<unsigned int> &list) {
    constexpr size_t perChunk = streamScratchBytes / sizeof(unsigned int);
    std::uint64_t length;
    if (!readCount(stream, length))
        return false;
    list.clear();
    while (list.size() < length) {
        const size_t have = list.size();
        const size_t want = static_cast<size_t>(std::min<std::uint64_t>(perChunk, length - have));
        list.resize(have + want);
        if (!readBytes(stream, list.data() + have, want * sizeof(unsigned int)))
            return false;
    }
    return true;
}

// The count elements of a record of plain values, whose record bytes are their own bytes: read
// straight into a new vector, a run at a time, never the whole store sized (value-initialised)
// ahead of the read. False when the stream ends first.
template <class T> bool readPlainElements(std::istream &stream, size_t count, std::vector<T> &out) {
    const size_t total = count * sizeof(T); // count is at most max_size(): no overflow
    // A record of up to one run is read in one, into a store made without asking the source.
    IncomingElements<T> incoming(count, sizeof(T), plainRunBytes / sizeof(T));
    std::vector<T> &values = incoming.values();
    size_t filled = 0; // bytes read into values
    const size_t buffered = recordOnHand(stream, total);
    const size_t run = runBytes(total, buffered) / sizeof(T);
    // A stream whose buffer holds only the start of the elements (a file's, after the header)
    // tells what its source holds once that buffer is used up: the buffered bytes are taken
    // first, so that the store can be made for the whole record at once.
    if (buffered != 0 && buffered < total && buffered <= streamScratchBytes) {
        std::unique_ptr<char[]> head(new char[buffered]);
        if (!readBytes(stream, head.get(), buffered))
            return false;
        const size_t started = (buffered + sizeof(T) - 1) / sizeof(T); // the last one in part
        incoming.makeRoom(stream, started, started);
        values.resize(started);
        std::memcpy(static_cast<void *>(values.data()), head.get(), buffered);
        filled = buffered;
    }
    while (filled < total) {
        const size_t have = values.size();
        if (have < count)
            values.resize(have + incoming.makeRoom(stream, std::min(run, count - have)));
        const size_t bytes = values.size() * sizeof(T) - filled; // with a part-read element
        if (!readBytes(stream, reinterpret_cast<char *>(values.data()) + filled, bytes))
            return false;
        filled += bytes;
    }
    out.swap(values);
    return true;
}

// The count elements of a record, read into a new vector; false when the stream ends first.
template <class T> bool readNewElements(std::istream &stream, size_t count, std::vector<T> &out) {
    if constexpr (isRawEncoded<T>) {
        return readPlainElements(stream, count, out);
    } else if constexpr (std::is_same<T, std::vector<unsigned int>>::value) {
        IncomingElements<T> incoming(count, sizeof(std::uint64_t), streamScratchBytes / sizeof(T));
        for (size_t i = 0; i < count; ++i) {
            std::vector<unsigned int> list;
            if (!readList(stream, list))
                return false;
            incoming.makeRoom(stream, 1);
            incoming.values().push_back(std::move(list));
        }
        out.swap(incoming.values());
    } else {
        // Decoded from a scratch, a chunk at a time, each chunk of the store sized just before it
        // is written.
        using Codec = ElementCodec<T>;
        const size_t perChunk = runBytes(stream, count * Codec::width) / Codec::width;
        IncomingElements<T> incoming(count, Codec::width, perChunk);
        std::vector<T> &values = incoming.values();
        std::unique_ptr<char[]> scratch(new char[std::min(perChunk, count) * Codec::width]);
        while (values.size() < count) {
            const size_t have = values.size();
            const size_t want = incoming.makeRoom(stream, std::min(perChunk, count - have));
            if (!readBytes(stream, scratch.get(), want * Codec::width))
                return false;
            values.resize(have + want);
            decodeRun(scratch.get(), want, values, have);
        }
        out.swap(values);
    }
    return true;
}

} // namespace detail

template <class T> void Tensor<T>::save(std::ostream &stream) const {
    checkWindow("save");
    detail::writeCount(stream, dims_.size());
    for (size_t d : dims_)
        detail::writeCount(stream, d);
    detail::writeCount(stream, size_);
    if (size_ == 0)
        return; // no elements, wherever the window's offset lies

    const std::vector<T> &values = storeElements();
    if constexpr (detail::isRawEncoded<T>) {
        stream.write(reinterpret_cast<const char *>(values.data() + dataOffset_),
                     static_cast<std::streamsize>(size_ * sizeof(T)));
    } else if constexpr (std::is_same<T, std::vector<unsigned int>>::value) {
        // A list of any length: its length as a 64-bit count, then its values.
        for (size_t i = dataOffset_; i < dataOffset_ + size_; ++i) {
            detail::writeCount(stream, values[i].size());
            stream.write(reinterpret_cast<const char *>(values[i].data()),
                         static_cast<std::streamsize>(values[i].size() * sizeof(unsigned int)));
        }
    } else {
        using Codec = detail::ElementCodec<T>;
        const size_t perChunk = detail::streamScratchBytes / Codec::width;
        std::unique_ptr<char[]> scratch(new char[std::min(size_, perChunk) * Codec::width + 1]);
        for (size_t done = 0; done < size_;) {
            const size_t count = std::min(perChunk, size_ - done);
            detail::encodeRun(values, dataOffset_ + done, count, scratch.get());
            stream.write(scratch.get(), static_cast<std::streamsize>(count * Codec::width));
            done += count;
        }
    }
}

template <class T> void Tensor<T>::load(std::istream &stream) {
    // The stream is untrusted: no field is used before it was read completely, and what is set
    // aside for a count that the stream does not hold is bounded per call: plain elements get a
    // first store of 256 KiB, zeroed before the elements past those on hand are read; bool and
    // the pairs reserve one run's store and scratch (1,152 KiB and 2 MiB of address space,
    // written only as elements arrive); std::vector<unsigned int> 64 KiB for the lists and 64 KiB
    // of each list, zeroed. Past that, the store grows with what arrived. An incomplete field
    // ends the load; the stream's state tells the caller.
    // A load may resize or rewrite the store: refused while it is exported, before any read.
    std::vector<T> &store = storeToChange();
    // A tensor that shows its whole store takes the elements into a new store, traded in once the
    // record is complete, so a record cut short leaves it as it was. A view writes its window in
    // place.
    const bool wholeStore = dataOffset_ == 0 && size_ == store.size();
    std::uint64_t nbDims;
    if (!detail::readCount(stream, nbDims))
        return;
    if (nbDims > std::vector<size_t>().max_size())
        throw std::length_error("cannot create std::vector larger than max_size()");
    std::vector<size_t> dims;
    for (std::uint64_t k = 0; k < nbDims; ++k) {
        std::uint64_t d;
        if (!detail::readCount(stream, d))
            return;
        dims.push_back(d);
    }
    const bool newExtents = dims != dims_;
    // An overflowing product is refused before any change.
    const size_t newSize = newExtents ? detail::checkedNewCount<T>(dims) : size_;
    if (newExtents && !wholeStore) {
        // resize sizes the shared store to newSize from its first element, so a view at another
        // offset would end up outside it: refused before the store loses any element.
        if (dataOffset_ != 0)
            detail::refuseWindowOutside("load");
        resize(dims);
    }

    std::uint64_t count;
    if (!detail::readCount(stream, count))
        return;
    if (count != newSize) {
        if (newExtents && wholeStore)
            resize(dims);
        throw std::runtime_error("Tensor<T>::load(): mismatch in tensor size!");
    }

    if (wholeStore) {
        std::vector<T> incoming;
        if (!detail::readNewElements(stream, newSize, incoming))
            return;
        store.swap(incoming);
        if (newExtents) {
            try {
                resize(dims); // the store holds newSize elements already: only the shape changes
            } catch (...) {
                store.swap(incoming);
                throw;
            }
        }
        return;
    }

    checkWindow("load");
    std::vector<T> &values = storeElements();
    if constexpr (std::is_same<T, std::vector<unsigned int>>::value) {
        for (size_t i = dataOffset_; i < dataOffset_ + size_; ++i) {
            std::vector<unsigned int> list;
            if (!detail::readList(stream, list))
                return;
            values[i] = std::move(list);
        }
    } else {
        // Through a scratch buffer, so a short read never leaves part of an element in the store.
        using Codec = detail::ElementCodec<T>;
        const size_t perChunk = detail::runBytes(stream, size_ * Codec::width) / Codec::width;
        std::unique_ptr<char[]> scratch(new char[std::min(size_, perChunk) * Codec::width + 1]);
        for (size_t done = 0; done < size_;) {
            const size_t want = std::min(perChunk, size_ - done);
            stream.read(scratch.get(), static_cast<std::streamsize>(want * Codec::width));
            const size_t complete = static_cast<size_t>(stream.gcount()) / Codec::width;
            const size_t at = dataOffset_ + done;
            if constexpr (detail::isRawEncoded<T>) {
                if (complete != 0)
                    std::memcpy(static_cast<void *>(values.data() + at), scratch.get(),
                                complete * sizeof(T));
            } else {
                detail::decodeRun(scratch.get(), complete, values, at);
            }
            if (complete != want)
                return;
            done += complete;
        }
    }
}

} // namespace Vemo
