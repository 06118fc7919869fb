// save and load of one record through a file, and the one-call-per-element form they replace.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "tensor/tensor.hpp"

namespace {

// 2^22 = 4,194,304 elements per record.
constexpr size_t elementCount = size_t(1) << 22;

// In VEMO_BENCH_DIR when set (a tmpfs such as /dev/shm keeps disk write-back out of the figures).
std::string benchFile() {
    const char *folder = std::getenv("VEMO_BENCH_DIR");
    // Without the variable, files go to /tmp. The process id in the name keeps concurrent runs
    // from sharing one file.
    return std::string(folder ? folder : "/tmp") + "/vemo_stream_bench_" +
           std::to_string(::getpid()) + ".bin";
}

template <class T> Vemo::Tensor<T> filledTensor() {
    std::vector<T> values(elementCount);
    for (size_t k = 0; k < elementCount; ++k)
        values[k] = static_cast<T>(k % 251);
    return Vemo::Tensor<T>({elementCount}, values);
}

template <class T> std::string recordFile(const Vemo::Tensor<T> &t) {
    const std::string path = benchFile();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    t.save(out);
    // out is closed when this function returns, so the record is complete before any load opens
    // the file.
    return path;
}

template <class T> void finish(benchmark::State &state, const std::string &path) {
    std::remove(path.c_str());
    // The figure counts element bytes only, not any header, so save and load are compared on
    // payload.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * elementCount * sizeof(T)));
}

template <class T> void BM_Save(benchmark::State &state) {
    const Vemo::Tensor<T> t = filledTensor<T>();
    const std::string path = benchFile();
    for (auto _ : state) {
        // Opening with trunc happens inside the timed loop, so each iteration pays for the open
        // and the truncation.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        t.save(out);
    }
    finish<T>(state, path);
}

template <class T> void BM_Load(benchmark::State &state) {
    Vemo::Tensor<T> t = filledTensor<T>();
    const std::string path = recordFile(t);
    for (auto _ : state) {
        std::ifstream in(path, std::ios::binary);
        // Each iteration loads into the same tensor from a fresh stream positioned at the start of
        // the file.
        t.load(in);
        benchmark::DoNotOptimize(t.size());
        benchmark::ClobberMemory();
    }
    finish<T>(state, path);
}

// The same record written and read with one stream call per element.
template <class T> void BM_SavePerElement(benchmark::State &state) {
    const Vemo::Tensor<T> t = filledTensor<T>();
    const std::string path = benchFile();
    for (auto _ : state) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        // Three 8-byte fields, 24 bytes in all, are written with one call each before the
        // elements.
        const std::uint64_t header[3] = {1, elementCount, elementCount};
        for (std::uint64_t field : header)
            out.write(reinterpret_cast<const char *>(&field), sizeof field);
        for (const T &x : t)
            out.write(reinterpret_cast<const char *>(&x), sizeof x);
    }
    finish<T>(state, path);
}

template <class T> void BM_LoadPerElement(benchmark::State &state) {
    Vemo::Tensor<T> t = filledTensor<T>();
    const std::string path = recordFile(t);
    for (auto _ : state) {
        std::ifstream in(path, std::ios::binary);
        std::uint64_t header[3];
        // The header is read in one call and discarded. Each element then takes its own read into
        // a temporary.
        in.read(reinterpret_cast<char *>(header), sizeof header);
        for (T &x : t) {
            T value;
            in.read(reinterpret_cast<char *>(&value), sizeof value);
            x = value;
        }
        // The size is kept alive and memory is clobbered so that the per-element stores into t are
        // not dropped.
        benchmark::DoNotOptimize(t.size());
        benchmark::ClobberMemory();
    }
    finish<T>(state, path);
}

} // namespace

BENCHMARK(BM_Save<float>)->Name("save/float32")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load<float>)->Name("load/float32")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Save<double>)->Name("save/float64")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load<double>)->Name("load/float64")->Unit(benchmark::kMillisecond);
// For bool records the bytes figure is elements × sizeof(bool), as for the other types.
BENCHMARK(BM_Save<bool>)->Name("save/bool")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load<bool>)->Name("load/bool")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SavePerElement<float>)
    ->Name("save_per_element/float32")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadPerElement<float>)
    ->Name("load_per_element/float32")
    ->Unit(benchmark::kMillisecond);
