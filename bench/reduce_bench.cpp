// sum over the whole store: the in-order chain for floating and 64-bit types, exact fast paths
// for bool and narrow integers; a bare in-order loop as the yardstick of the chain.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "tensor/tensor.hpp"

namespace {

constexpr size_t elementCount = size_t(1) << 22;

template <class T> Vemo::Tensor<T> randomTensor() {
    std::mt19937_64 random(1);
    std::vector<T> values(elementCount);
    for (size_t k = 0; k < elementCount; ++k) {
        if constexpr (std::is_floating_point<T>::value)
            values[k] = static_cast<T>(static_cast<double>(random() % 2001) / 1000.0 - 1.0);
        else
            values[k] = static_cast<T>(random());
    }
    return Vemo::Tensor<T>({elementCount}, values);
}

template <class T, bool valAbs = false> void BM_Sum(benchmark::State &state) {
    const Vemo::Tensor<T> t = randomTensor<T>();
    for (auto _ : state)
        benchmark::DoNotOptimize(t.sum(valAbs));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * elementCount));
}

// One double running sum in order, written out: the chain's lower bound.
template <class T> void BM_BareLoop(benchmark::State &state) {
    const Vemo::Tensor<T> t = randomTensor<T>();
    const std::vector<T> &values = t.data();
    for (auto _ : state) {
        double acc = 0.0;
        for (size_t k = 0; k < values.size(); ++k)
            acc += static_cast<double>(values[k]);
        benchmark::DoNotOptimize(acc);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * elementCount));
}

} // namespace

BENCHMARK(BM_Sum<double>)->Name("sum/float64");
BENCHMARK(BM_Sum<float>)->Name("sum/float32");
BENCHMARK(BM_Sum<long>)->Name("sum/int64");
BENCHMARK(BM_Sum<int>)->Name("sum/int32");
BENCHMARK(BM_Sum<int, true>)->Name("sum_abs/int32");
BENCHMARK(BM_Sum<unsigned int>)->Name("sum/uint32");
BENCHMARK(BM_Sum<short>)->Name("sum/int16");
BENCHMARK(BM_Sum<unsigned char>)->Name("sum/uint8");
BENCHMARK(BM_Sum<bool>)->Name("sum/bool");
BENCHMARK(BM_BareLoop<double>)->Name("bare_loop/float64");
BENCHMARK(BM_BareLoop<float>)->Name("bare_loop/float32");
BENCHMARK(BM_BareLoop<long>)->Name("bare_loop/int64");
