// fill, window copies, clone and gathered rows against the plain block operations they should
// match.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "tensor/tensor.hpp"

using Vemo::Tensor;

namespace {
// 2^12 = 4096 and 2^22 = 4,194,304 elements.
constexpr int64_t kSmall = 1 << 12, kLarge = 1 << 22;

template <class T> void setBytes(benchmark::State &state, int64_t elements) {
    // Bytes per iteration are elements × sizeof(T), so 4096 floats give 16,384 bytes.
    state.SetBytesProcessed(state.iterations() * elements * static_cast<int64_t>(sizeof(T)));
}

template <class T> void BM_Fill(benchmark::State &state) {
    const size_t n = static_cast<size_t>(state.range(0));
    Tensor<T> t({n}, T());
    for (auto _ : state) {
        // The tensor starts at T(), and every iteration writes T(1) over all n elements.
        t.fill(T(1));
        benchmark::DoNotOptimize(t.data().data());
    }
    setBytes<T>(state, state.range(0));
}

template <class T> void BM_FillMemset(benchmark::State &state) {
    std::vector<T> v(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        // This writes byte value 1 into every byte, so for float the stored value is not 1.0f.
        // Only the amount of memory written matches BM_Fill.
        std::memset(v.data(), 1, v.size() * sizeof(T));
        benchmark::DoNotOptimize(v.data());
    }
    setBytes<T>(state, state.range(0));
}

template <class T> void BM_Assign(benchmark::State &state) {
    const size_t n = static_cast<size_t>(state.range(0));
    Tensor<T> target({n}, T());
    const Tensor<T> source({n}, T(1));
    for (auto _ : state) {
        // Source and target both hold n elements under the same extents {n}, so each assignment
        // copies n elements.
        target = source;
        benchmark::DoNotOptimize(target.data().data());
    }
    setBytes<T>(state, state.range(0));
}

template <class T> void BM_AssignMemcpy(benchmark::State &state) {
    std::vector<T> target(static_cast<size_t>(state.range(0))), source(target.size(), T(1));
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), target.size() * sizeof(T));
        benchmark::DoNotOptimize(target.data());
    }
    setBytes<T>(state, state.range(0));
}

template <class T> void BM_Clone(benchmark::State &state) {
    const Tensor<T> source({static_cast<size_t>(state.range(0))}, T(1));
    for (auto _ : state) {
        // A new tensor is made on each iteration, to compare with BM_CloneMemcpy's new vector plus
        // memcpy.
        Tensor<T> copy = source.clone();
        benchmark::DoNotOptimize(copy.data().data());
    }
    setBytes<T>(state, state.range(0));
}

template <class T> void BM_CloneMemcpy(benchmark::State &state) {
    const std::vector<T> source(static_cast<size_t>(state.range(0)), T(1));
    for (auto _ : state) {
        // The vector value-initialises its n elements before the memcpy, so the yardstick also
        // pays a zeroing pass.
        std::vector<T> copy(source.size());
        std::memcpy(copy.data(), source.data(), source.size() * sizeof(T));
        benchmark::DoNotOptimize(copy.data());
    }
    setBytes<T>(state, state.range(0));
}

// bool: n bits, against memset/memcpy of the n / 8 bytes they occupy. The views start at bit 3,
// so every word of the copy is shifted.
void BM_BoolFill(benchmark::State &state) {
    const size_t n = static_cast<size_t>(state.range(0));
    // The store holds n + 3 bits, and the window of n bits starts at bit 3 along the first extent.
    Tensor<bool> store({n + 3}, false);
    Tensor<bool> t(store.rows(3, n, 0));
    bool value = false;
    for (auto _ : state) {
        // The value alternates, starting with true on the first iteration, so every fill changes
        // every bit of the window.
        t.fill(value = !value);
        // The store is what is kept alive, since the window's writes land in it.
        benchmark::DoNotOptimize(store.data().begin());
    }
    // n bits are n / 8 bytes, so kLarge × 8 bits gives kLarge bytes, which is 4 MiB.
    state.SetBytesProcessed(state.iterations() * state.range(0) / 8);
}

void BM_BoolAssign(benchmark::State &state) {
    const size_t n = static_cast<size_t>(state.range(0));
    Tensor<bool> store({n + 3}, false);
    Tensor<bool> target(store.rows(3, n, 0));
    const Tensor<bool> source({n}, true);
    for (auto _ : state) {
        // n true bits are written starting at bit offset 3 of the store.
        target = source;
        benchmark::DoNotOptimize(store.data().begin());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0) / 8);
}

void BM_BoolMemcpy(benchmark::State &state) {
    // n / 8 bytes are copied whole with no bit shift, as the yardstick for BM_BoolAssign and
    // BM_BoolClone.
    std::vector<char> target(static_cast<size_t>(state.range(0)) / 8), source(target.size(), 1);
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), target.size());
        benchmark::DoNotOptimize(target.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0) / 8);
}

void BM_BoolClone(benchmark::State &state) {
    const Tensor<bool> source({static_cast<size_t>(state.range(0))}, true);
    for (auto _ : state) {
        Tensor<bool> copy = source.clone();
        benchmark::DoNotOptimize(copy.data().begin());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0) / 8);
}

// A gathered copy of half the rows along the first dimension (runs of 512 floats) against the
// same runs copied by hand into one vector.
void BM_GatherRows(benchmark::State &state) {
    // With kLarge, blocks = 4096 columns of 1024 floats. rows(256, 512, 0) keeps indices 256..767
    // of the first extent in each column, which is half the elements.
    const size_t blocks = static_cast<size_t>(state.range(0)) / 1024;
    const Tensor<float> source({1024, blocks}, 1.0f);
    for (auto _ : state) {
        Tensor<float> copy = source.rows(256, 512, 0);
        benchmark::DoNotOptimize(copy.data().data());
    }
    setBytes<float>(state, state.range(0) / 2);
}

void BM_GatherRowsMemcpy(benchmark::State &state) {
    const size_t blocks = static_cast<size_t>(state.range(0)) / 1024;
    const std::vector<float> source(blocks * 1024, 1.0f);
    for (auto _ : state) {
        std::vector<float> copy(blocks * 512);
        for (size_t b = 0; b < blocks; ++b)
            std::memcpy(copy.data() + b * 512, source.data() + b * 1024 + 256, 512 * sizeof(float));
        benchmark::DoNotOptimize(copy.data());
    }
    setBytes<float>(state, state.range(0) / 2);
}

void BM_Swap(benchmark::State &state) {
    const size_t n = static_cast<size_t>(state.range(0));
    // Both tensors hold n floats under different extents, {n} and {n / 2, 2}. No bytes figure is
    // set, so only time is reported.
    Tensor<float> a({n}, 1.0f), b({n / 2, 2}, 2.0f);
    for (auto _ : state) {
        a.swap(b);
        benchmark::DoNotOptimize(a.data().data());
    }
}
} // namespace

// Registers each template instance at kSmall and at kLarge elements.
#define VEMO_BLOCK_BENCH(NAME, T) BENCHMARK_TEMPLATE(NAME, T)->Arg(kSmall)->Arg(kLarge);
VEMO_BLOCK_BENCH(BM_Fill, float)
VEMO_BLOCK_BENCH(BM_FillMemset, float)
VEMO_BLOCK_BENCH(BM_Fill, char)
VEMO_BLOCK_BENCH(BM_FillMemset, char)
VEMO_BLOCK_BENCH(BM_Assign, float)
VEMO_BLOCK_BENCH(BM_AssignMemcpy, float)
VEMO_BLOCK_BENCH(BM_Assign, short)
VEMO_BLOCK_BENCH(BM_AssignMemcpy, short)
VEMO_BLOCK_BENCH(BM_Clone, double)
VEMO_BLOCK_BENCH(BM_CloneMemcpy, double)
#undef VEMO_BLOCK_BENCH

BENCHMARK(BM_BoolFill)->Arg(kLarge * 8);
BENCHMARK(BM_BoolAssign)->Arg(kLarge * 8);
BENCHMARK(BM_BoolClone)->Arg(kLarge * 8);
BENCHMARK(BM_BoolMemcpy)->Arg(kLarge * 8);
BENCHMARK(BM_GatherRows)->Arg(kLarge);
BENCHMARK(BM_GatherRowsMemcpy)->Arg(kLarge);
BENCHMARK(BM_Swap)->Arg(kSmall)->Arg(kLarge);
