// Growth: building tensors value by value, row by row and run by run, and concatenation along
// the outermost and inner extents.
#include <benchmark/benchmark.h>

#include <memory>
#include <numeric>
#include <vector>

#include "tensor/tensor.hpp"

using Vemo::Tensor;

namespace {

std::vector<float> ramp(size_t n, float first) {
    std::vector<float> v(n);
    std::iota(v.begin(), v.end(), first);
    return v;
}

// Distinct rows, so every row is read from memory as NumPy reads its list of rows.
std::vector<std::vector<float>> rowsOf(size_t count, size_t length) {
    std::vector<std::vector<float>> rows;
    rows.reserve(count);
    for (size_t r = 0; r < count; ++r)
        rows.push_back(ramp(length, static_cast<float>(r)));
    return rows;
}

// Builds a tensor from distinct runs of floats, one growth call per run.
template <class Grow> void buildFromRuns(benchmark::State &state, Grow grow) {
    const size_t count = state.range(0), length = state.range(1);
    const auto runs = rowsOf(count, length);
    for (auto _ : state) {
        Tensor<float> t;
        for (const auto &run : runs)
            grow(t, run);
        benchmark::DoNotOptimize(t.data().data());
    }
    state.SetBytesProcessed(state.iterations() * count * length * sizeof(float));
}

void PushBackRows(benchmark::State &state) {
    buildFromRuns(state, [](Tensor<float> &t, const std::vector<float> &row) { t.push_back(row); });
}
BENCHMARK(PushBackRows)->Args({16384, 1024})->Args({65536, 16})->Unit(benchmark::kMillisecond);

void AppendRuns(benchmark::State &state) {
    buildFromRuns(state, [](Tensor<float> &t, const std::vector<float> &run) { t.append(run); });
}
BENCHMARK(AppendRuns)->Args({16384, 1024})->Unit(benchmark::kMillisecond);

void PushBackValues(benchmark::State &state) {
    const size_t count = state.range(0);
    const auto values = ramp(count, 0.5f);
    for (auto _ : state) {
        Tensor<float> t;
        for (float v : values)
            t.push_back(v);
        benchmark::DoNotOptimize(t.data().data());
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(PushBackValues)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void PushBackFrames(benchmark::State &state) {
    const size_t count = state.range(0);
    std::vector<Tensor<float>> frames;
    for (size_t k = 0; k < count; ++k)
        frames.emplace_back(std::vector<size_t>{256, 256}, ramp(256 * 256, static_cast<float>(k)));
    for (auto _ : state) {
        Tensor<float> t;
        for (const auto &frame : frames)
            t.push_back(frame);
        benchmark::DoNotOptimize(t.data().data());
    }
    state.SetBytesProcessed(state.iterations() * count * 256 * 256 * sizeof(float));
}
BENCHMARK(PushBackFrames)->Arg(256)->Unit(benchmark::kMillisecond);

// Joins two tensors of the same extents along one of them. Rebuilding the grown tensor for the
// next iteration is not timed.
void Concatenate(benchmark::State &state) {
    const std::vector<size_t> dims{static_cast<size_t>(state.range(0)),
                                   static_cast<size_t>(state.range(1)),
                                   static_cast<size_t>(state.range(2))};
    const int towardsDim = static_cast<int>(state.range(3));
    const size_t n = dims[0] * dims[1] * dims[2];
    const std::vector<float> own = ramp(n, 0.0f);
    const Tensor<float> other(dims, ramp(n, 1.0f));
    std::unique_ptr<Tensor<float>> t;
    for (auto _ : state) {
        state.PauseTiming();
        t.reset();
        t = std::make_unique<Tensor<float>>(dims, own);
        state.ResumeTiming();
        t->append(other, towardsDim);
        benchmark::DoNotOptimize(t->data().data());
    }
    state.SetBytesProcessed(state.iterations() * 2 * n * sizeof(float));
}
BENCHMARK(Concatenate)
    ->Args({1024, 64, 64, 0})
    ->Args({1024, 64, 64, 1})
    ->Args({1024, 64, 64, 2})
    ->Args({16, 1024, 64, 0})
    ->Args({4, 4096, 64, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
