#!/usr/bin/env python3
"""Writes the seed corpus of the load fuzz target into fuzz/corpus (run from anywhere).

Each input is one byte choosing the element type (0 float, 1 bool, 2 pair of unsigned long long
and char, 3 pair of unsigned long long and int, 4 vector of unsigned int), then the stream.
"""
import os
import struct

FLOAT, BOOL, PAIR_CHAR, PAIR_INT, UINT_VECTOR = range(5)


def u64(*values):
    return b"".join(struct.pack("<Q", v) for v in values)


def header(dims, count=None):
    return u64(len(dims), *dims, *(() if count is None else (count,)))


def floats(*values):
    return b"".join(struct.pack("<f", v) for v in values)


def pair_char(first, second, padding=b"\0" * 7):
    return struct.pack("<Q", first) + struct.pack("<b", second) + padding


def pair_int(first, second, padding=b"\0" * 4):
    return struct.pack("<Qi", first, second) + padding


def uint_list(*values):
    return u64(len(values)) + b"".join(struct.pack("<I", v) for v in values)


NAN_PAYLOAD = struct.pack("<I", 0x7FC01234)
NEGATIVE_ZERO = struct.pack("<I", 0x80000000)

SEEDS = {
    # complete records of each type
    "float-2x3": (FLOAT, header([2, 3], 6) + floats(1, 2, 3, 4, 5, 6)),
    "float-no-extents": (FLOAT, header([], 0)),
    "float-zero-extent": (FLOAT, header([3, 0], 0)),
    "float-three": (FLOAT, header([3], 3) + NAN_PAYLOAD + NEGATIVE_ZERO + floats(2.5)),
    "float-two-records": (FLOAT, header([1], 1) + floats(9) + header([2], 2) + floats(1, 2)),
    "bool-any-bytes": (BOOL, header([5], 5) + bytes([0, 2, 1, 255, 0])),
    "bool-70": (BOOL, header([7, 10], 70) + bytes(k % 3 for k in range(70))),
    "pair-char-padding": (PAIR_CHAR, header([2], 2) + pair_char(1, 97, b"\xab" * 7)
                          + pair_char(2**64 - 1, -1)),
    "pair-int-padding": (PAIR_INT, header([3], 3) + pair_int(3, -4, b"\xcd" * 4)
                         + pair_int(5, 6) + pair_int(0, 2**31 - 1, b"\x01\x02\x03\x04")),
    "uint-vector-lists": (UINT_VECTOR, header([3], 3) + uint_list() + uint_list(1, 2)
                          + uint_list(4000000000)),
    # cut short
    "float-cut-in-element": (FLOAT, (header([2, 3], 6) + floats(1, 2, 3, 4, 5, 6))[:-2]),
    "float-cut-before-count": (FLOAT, header([2, 3])),
    "bool-cut": (BOOL, header([5], 5) + bytes([1, 0])),
    "pair-int-cut-in-padding": (PAIR_INT, header([2], 2) + pair_int(1, 2) + pair_int(3, 4)[:13]),
    "uint-vector-cut-in-list": (UINT_VECTOR, header([2], 2) + uint_list(5) + uint_list(1, 2, 3)[:14]),
    # claims far beyond the bytes supplied
    "float-one-extent-2p28": (FLOAT, header([2**28])),
    "float-2p28-with-count": (FLOAT, header([2**28], 2**28) + floats(1, 2)),
    "float-2p40-with-count": (FLOAT, header([2**40], 2**40)),
    "bool-2p40-with-count": (BOOL, header([2**40], 2**40) + bytes([1] * 16)),
    "pair-char-2p36": (PAIR_CHAR, header([2**36], 2**36) + pair_char(1, 2)),
    "uint-vector-2p40-lists": (UINT_VECTOR, header([2**40], 2**40) + uint_list(1)),
    "uint-vector-list-of-2p40": (UINT_VECTOR, header([1], 1) + u64(2**40) + struct.pack("<3I", 1, 2, 3)),
    "float-extent-count-2p40": (FLOAT, u64(2**40, 5, 6)),
    "float-extent-count-2p62": (FLOAT, u64(2**62)),
    # extent products that overflow or exceed any store
    "float-product-overflows": (FLOAT, header([2**33, 2**33], 0)),
    "float-product-beyond-max-size": (FLOAT, header([2**62], 2**62)),
    "bool-product-overflows-then-zero": (BOOL, header([2**40, 2**40, 0], 0)),
    # counts that disagree with the extents
    "float-count-mismatch": (FLOAT, header([2, 3], 5) + floats(1, 2, 3, 4, 5)),
    "uint-vector-count-mismatch": (UINT_VECTOR, header([2], 3) + uint_list(1)),
}


def main():
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
    os.makedirs(folder, exist_ok=True)
    for name, (kind, stream) in SEEDS.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(bytes([kind]) + stream)


if __name__ == "__main__":
    main()
