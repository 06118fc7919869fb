// Repeated tensor_cast of one tensor: a conversion loop over the cached store, no allocation.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "tensor/tensor.hpp"

namespace {

// 2^20 = 1,048,576 elements in each source tensor.
constexpr size_t elementCount = size_t(1) << 20;

template <class S> Vemo::Tensor<S> sourceTensor() {
    std::vector<S> values(elementCount);
    for (size_t k = 0; k < elementCount; ++k)
        values[k] = static_cast<S>(static_cast<float>(k % 1000) * 0.75f - 300.0f);
    return Vemo::Tensor<S>({elementCount}, values);
}

template <class T, class S> void BM_Cast(benchmark::State &state) {
    const Vemo::Tensor<S> source = sourceTensor<S>();
    // This call is made before the loop, so the timed iterations see only the repeated conversion.
    benchmark::DoNotOptimize(Vemo::tensor_cast<T>(source)); // the first call makes the store
    for (auto _ : state) {
        Vemo::Tensor<T> result = Vemo::tensor_cast<T>(source);
        benchmark::DoNotOptimize(result.data().data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * elementCount));
    // The bytes count both the source read and the result written. For example, float to double is
    // 4 + 8 = 12 bytes per element.
    state.SetBytesProcessed(
        static_cast<int64_t>(state.iterations() * elementCount * (sizeof(S) + sizeof(T))));
}

} // namespace

BENCHMARK(BM_Cast<double, float>)->Name("cast/float32_to_float64");
BENCHMARK(BM_Cast<float, int>)->Name("cast/int32_to_float32");
BENCHMARK(BM_Cast<int, double>)->Name("cast/float64_to_int32");
BENCHMARK(BM_Cast<float, double>)->Name("cast/float64_to_float32");
BENCHMARK(BM_Cast<double, long>)->Name("cast/int64_to_float64");
BENCHMARK(BM_Cast<unsigned char, float>)->Name("cast/float32_to_uint8");
