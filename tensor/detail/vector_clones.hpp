// Hot element loops are compiled twice, for AVX2 and for the x86-64 baseline; the dynamic loader
// picks the one the machine runs. Both compute the same results: conversions and integer sums are
// exact, and no floating-point operation is contracted or reordered.
#pragma once

// clang (14) rejects target_clones on templates: its builds take the baseline loops only.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && defined(__has_attribute)
#if __has_attribute(target_clones)
#define VEMO_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#endif
#endif
#ifndef VEMO_VECTOR_CLONES
#define VEMO_VECTOR_CLONES
#endif
