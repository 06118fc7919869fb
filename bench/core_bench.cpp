// Construction and element access against the std::vector operations they should cost.
#include <benchmark/benchmark.h>

#include <vector>

#include "tensor/tensor.hpp"

namespace {
// 2^22 = 4,194,304 elements, which is 16 MiB as float.
constexpr size_t kCount = size_t(1) << 22;

void ValueConstructionFloat(benchmark::State &state) {
    for (auto _ : state) {
        // Each tensor construction is paired with the std::vector operation after it: the value
        // fill here with vector(count, value), and the buffer construction below with the vector
        // copy constructor.
        Vemo::Tensor<float> t({kCount}, 1.5f);
        benchmark::DoNotOptimize(t.data().data());
    }
    state.SetBytesProcessed(state.iterations() * kCount * sizeof(float));
}
void VectorFillConstructionFloat(benchmark::State &state) {
    for (auto _ : state) {
        std::vector<float> v(kCount, 1.5f);
        benchmark::DoNotOptimize(v.data());
    }
    state.SetBytesProcessed(state.iterations() * kCount * sizeof(float));
}
void BufferConstructionFloat(benchmark::State &state) {
    std::vector<float> source(kCount, 2.0f);
    for (auto _ : state) {
        Vemo::Tensor<float> t({kCount}, source.data());
        benchmark::DoNotOptimize(t.data().data());
    }
    state.SetBytesProcessed(state.iterations() * kCount * sizeof(float));
}
void VectorCopyFloat(benchmark::State &state) {
    std::vector<float> source(kCount, 2.0f);
    for (auto _ : state) {
        std::vector<float> v(source);
        benchmark::DoNotOptimize(v.data());
    }
    state.SetBytesProcessed(state.iterations() * kCount * sizeof(float));
}
void BufferConstructionBool(benchmark::State &state) {
    std::vector<unsigned char> source(kCount, 1);
    for (auto _ : state) {
        // The bytes of an unsigned char buffer, each holding 1, are handed over as bool elements.
        // The bytes figure counts one byte per element.
        Vemo::Tensor<bool> t(std::vector<size_t>{kCount}, reinterpret_cast<bool *>(source.data()));
        // The address of the tensor itself is what is kept alive here, not a data pointer.
        benchmark::DoNotOptimize(&t);
    }
    state.SetBytesProcessed(state.iterations() * kCount);
}
void IndexedAccess2D(benchmark::State &state) {
    const size_t side = 1024;
    Vemo::Tensor<float> t({side, side}, 1.0f);
    for (auto _ : state) {
        float sum = 0;
        // j is the outer loop and i the inner one, so the first index varies fastest. With the
        // first extent innermost, consecutive reads touch neighbouring elements.
        for (size_t j = 0; j < side; ++j)
            for (size_t i = 0; i < side; ++i)
                sum += t({i, j});
        benchmark::DoNotOptimize(sum);
    }
    // 1024 × 1024 = 1,048,576 element reads per iteration.
    state.SetItemsProcessed(state.iterations() * side * side);
}
} // namespace

BENCHMARK(ValueConstructionFloat);
BENCHMARK(VectorFillConstructionFloat);
BENCHMARK(BufferConstructionFloat);
BENCHMARK(VectorCopyFloat);
BENCHMARK(BufferConstructionBool);
BENCHMARK(IndexedAccess2D);
