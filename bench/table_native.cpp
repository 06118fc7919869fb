// The native side of the benchmark table (bench/table.py runs it and times NumPy beside it).
//
// Usage: table_native BYTES REPEATS FOLDER [JOB ...]
// Runs each job (all of them when none is named) on tensors of BYTES bytes of elements: one
// warm-up, then REPEATS timed runs and one counted run, and prints one line
// "JOB SECONDS FAULTS READS": the best time, and the page faults and read calls of the counted
// run. READS counts the read(2) calls (-1 where the system does not tell), or for a job on a
// string stream the reads of its stream buffer. Only the operation itself is timed and counted: its
// inputs are made before and its result is destroyed after the clock stops, as bench/table.py does
// for NumPy. Files go to FOLDER.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <numeric>
#include <optional>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "tensor/tensor.hpp"

using Vemo::Tensor;

namespace {

volatile double sink; // keeps results alive to the optimiser

struct Settings {
    size_t bytes;
    int repeats;
    std::string folder;
};

// One timed run: prepare() is untimed, run() is timed, the state it leaves is destroyed untimed.
struct Run {
    std::function<void()> run;
    std::function<void()> after = [] {};
    // Reads of the run's stream buffer, for a run that counts them; the others count read(2).
    std::shared_ptr<long> streamReads;
};
using Job = std::function<Run()>;

long minorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// The process's read(2) calls so far, from /proc/self/io; -1 where it is not there.
long readCalls() {
    const int fd = ::open("/proc/self/io", O_RDONLY);
    if (fd < 0)
        return -1;
    char text[1024];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0)
        return -1;
    text[n] = '\0';
    const char *field = std::strstr(text, "syscr:");
    return field ? std::atol(field + 6) : -1;
}

struct Result {
    double seconds = 1e300;
    long faults = 0, reads = 0;
};

// The timed runs come first and take no count: a system call right before the clock would start
// them with a cold TLB on hosts that flush it on every call. One more run is counted.
Result bestOf(const Job &job, int repeats) {
    using Clock = std::chrono::steady_clock;
    Result best;
    for (int r = -1; r < repeats; ++r) { // r = -1 is the warm-up
        Run run = job();
        const auto start = Clock::now();
        run.run();
        const std::chrono::duration<double> took = Clock::now() - start;
        run.after();
        if (r >= 0)
            best.seconds = std::min(best.seconds, took.count());
    }
    Run run = job();
    // The read that takes the count before the run is itself counted after it.
    const long before = readCalls(), ownReads = readCalls() - before;
    const long reads = readCalls(), faults = minorFaults();
    run.run();
    best.faults = minorFaults() - faults;
    best.reads = run.streamReads ? *run.streamReads
                 : reads < 0     ? -1
                                 : readCalls() - reads - ownReads;
    run.after();
    return best;
}

template <class T> size_t countOf(size_t bytes) { return std::max<size_t>(1, bytes / sizeof(T)); }

template <class T> Tensor<T> ramp(size_t n) {
    std::vector<T> values(n);
    for (size_t k = 0; k < n; ++k)
        values[k] = static_cast<T>(k % 251);
    return Tensor<T>({n}, values);
}

Tensor<bool> bits(size_t n) {
    Tensor<bool> t({n}, false);
    for (size_t k = 0; k < n; k += 3)
        t.data()[k] = true;
    return t;
}

std::string fileIn(const Settings &s, const char *name) {
    return s.folder + "/vemo_table_" + std::to_string(::getpid()) + "_" + name + ".bin";
}

// A file name shared by the runs of one job; the file goes with the job's last copy.
std::shared_ptr<const std::string> removedAtEnd(const std::string &path) {
    return std::shared_ptr<const std::string>(new std::string(path), [](const std::string *p) {
        std::remove(p->c_str());
        delete p;
    });
}

// A job whose timed run keeps one result object, destroyed after the clock stops.
template <class Result, class Make> Job keeping(Make make) {
    return [make] {
        auto result = std::make_shared<std::optional<Result>>();
        return Run{[result, make] { result->emplace(make()); }, [result] { result->reset(); }};
    };
}

template <class T> Job sumJob(size_t n) {
    auto t = std::make_shared<Tensor<T>>(ramp<T>(n));
    return [t] { return Run{[t] { sink = t->sum(); }}; };
}

// One double running sum in store order, written out: the chain's lower bound.
template <class T> Job bareSumJob(size_t n) {
    auto t = std::make_shared<Tensor<T>>(ramp<T>(n));
    return [t] {
        return Run{[t] {
            const std::vector<T> &v = t->data();
            double acc = 0.0;
            for (size_t k = 0; k < v.size(); ++k)
                acc += static_cast<double>(v[k]);
            sink = acc;
        }};
    };
}

// Each int converted once into a, and each converted block copied on into b while it is in the
// first-level cache: one pass over the source, built for the vectors the library's conversion
// loops use.
__attribute__((target_clones("avx2", "default"))) void
convertTwice(const int *__restrict in, double *__restrict a, double *__restrict b, size_t n) {
    constexpr size_t block = 8192 / sizeof(double);
    for (size_t first = 0; first < n; first += block) {
        const size_t end = std::min(n, first + block);
        for (size_t k = first; k < end; ++k)
            a[k] = in[k];
        std::memcpy(b + first, a + first, (end - first) * sizeof(double));
    }
}

// A fresh buffer for one record, as good as a new store can get: from 4 MiB on a mapping of its
// own, aligned by the kernel and advised for huge pages with no header in front; below, the
// allocator's memory. Untouched until the read writes it.
class FreshBuffer {
  public:
    explicit FreshBuffer(size_t bytes) : bytes_(bytes) {
        if (bytes >= (size_t(4) << 20)) {
            mapped_ = (bytes + (size_t(2) << 20) - 1) & ~((size_t(2) << 20) - 1);
            void *p =
                mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (p == MAP_FAILED)
                throw std::bad_alloc();
            madvise(p, mapped_, MADV_HUGEPAGE);
            data_ = static_cast<char *>(p);
        } else {
            data_ = static_cast<char *>(std::malloc(bytes));
            if (data_ == nullptr)
                throw std::bad_alloc();
        }
    }
    FreshBuffer(const FreshBuffer &) = delete;
    FreshBuffer &operator=(const FreshBuffer &) = delete;
    ~FreshBuffer() {
        if (mapped_ != 0)
            munmap(data_, mapped_);
        else
            std::free(data_);
    }
    char *data() { return data_; }
    size_t size() const { return bytes_; }

  private:
    size_t bytes_, mapped_ = 0;
    char *data_;
};

// The record of a float ramp of the job's size, as save writes it.
std::string floatRecord(const Settings &s) {
    std::ostringstream out;
    ramp<float>(countOf<float>(s.bytes)).save(out);
    return out.str();
}

// A string stream's buffer that counts the reads made of it.
class CountingStringBuf : public std::stringbuf {
  public:
    explicit CountingStringBuf(const std::string &bytes)
        : std::stringbuf(bytes, std::ios::in), reads(std::make_shared<long>(0)) {}
    std::shared_ptr<long> reads;

  protected:
    std::streamsize xsgetn(char *to, std::streamsize n) override {
        ++*reads;
        return std::stringbuf::xsgetn(to, n);
    }
};

// A job reading from one string stream over the record, put back to its start before each run.
template <class Read> Job fromStringStream(const Settings &s, Read read) {
    struct Source {
        explicit Source(const std::string &bytes) : buffer(bytes), in(&buffer) {}
        CountingStringBuf buffer;
        std::istream in;
    };
    const std::string record = floatRecord(s);
    auto source = std::make_shared<Source>(record);
    const size_t bytes = record.size();
    return [source, bytes, read] {
        source->in.clear();
        source->in.seekg(0);
        *source->buffer.reads = 0;
        Run run = read(source->in, bytes);
        run.streamReads = source->buffer.reads;
        return run;
    };
}

// The same from a file holding the record, opened by the timed run.
template <class Read> Job fromFile(const Settings &s, const char *name, Read read) {
    const std::string path = fileIn(s, name);
    const std::string record = floatRecord(s);
    std::ofstream(path, std::ios::binary) << record;
    auto file = removedAtEnd(path);
    const size_t bytes = record.size();
    return [file, bytes, read] { return read(*file, bytes); };
}

// A load into an empty tensor, destroyed after the clock stops.
Run loadInto(std::function<void(Tensor<float> &)> load) {
    auto t = std::make_shared<std::optional<Tensor<float>>>(std::in_place);
    return Run{[t, load] { load(**t); }, [t] { t->reset(); }};
}

// One read of the record into a fresh buffer, released after the clock stops.
Run readInto(std::function<void(char *, size_t)> read, size_t bytes) {
    auto buffer = std::make_shared<std::unique_ptr<FreshBuffer>>();
    return Run{[buffer, read, bytes] {
                   *buffer = std::make_unique<FreshBuffer>(bytes);
                   read((*buffer)->data(), bytes);
               },
               [buffer] { buffer->reset(); }};
}

std::vector<std::pair<std::string, std::function<Job(const Settings &)>>> jobs() {
    return {
        {"construct",
         [](const Settings &s) {
             const size_t n = countOf<float>(s.bytes);
             return keeping<Tensor<float>>([n] { return Tensor<float>({n}, 1.5f); });
         }},
        {"fill",
         [](const Settings &s) {
             auto t = std::make_shared<Tensor<float>>(ramp<float>(countOf<float>(s.bytes)));
             return Job([t] { return Run{[t] { t->fill(2.5f); }}; });
         }},
        {"clone",
         [](const Settings &s) {
             auto t = std::make_shared<Tensor<float>>(ramp<float>(countOf<float>(s.bytes)));
             return keeping<Tensor<float>>([t] { return t->clone(); });
         }},
        {"cast_first",
         [](const Settings &s) {
             auto base = std::make_shared<Tensor<float>>(ramp<float>(countOf<float>(s.bytes)));
             // A new source for every run: its conversion cache starts empty.
             return Job([base] {
                 auto source = std::make_shared<Tensor<float>>(base->clone());
                 auto result = std::make_shared<std::optional<Tensor<double>>>();
                 return Run{
                     [source, result] { result->emplace(Vemo::tensor_cast<double>(*source)); },
                     [source, result] { result->reset(); }};
             });
         }},
        {"cast_repeat",
         [](const Settings &s) {
             auto t = std::make_shared<Tensor<float>>(ramp<float>(countOf<float>(s.bytes)));
             sink = Vemo::tensor_cast<double>(*t).size(); // the cache store exists from here on
             return keeping<Tensor<double>>([t] { return Vemo::tensor_cast<double>(*t); });
         }},
        {"op_assign",
         [](const Settings &s) {
             const size_t n = countOf<int>(s.bytes);
             auto source = std::make_shared<Tensor<int>>(ramp<int>(n));
             auto target = std::make_shared<Tensor<double>>(std::vector<size_t>{n}, 0.0);
             return Job([source, target] {
                 return Run{[source, target] {
                     static_cast<Vemo::BaseTensor &>(*target) =
                         static_cast<const Vemo::BaseTensor &>(*source);
                 }};
             });
         }},
        {"bare_op_assign",
         [](const Settings &s) {
             // The converting assignment's own work: each element converted once and written to
             // the conversion cache and to the target, in one pass.
             const size_t n = countOf<int>(s.bytes);
             auto source = std::make_shared<Tensor<int>>(ramp<int>(n));
             // Both outputs are stores of the library, so their pages are of the same kind.
             auto cache = std::make_shared<Tensor<double>>(std::vector<size_t>{n}, 0.0);
             auto target = std::make_shared<Tensor<double>>(std::vector<size_t>{n}, 0.0);
             return Job([source, cache, target] {
                 return Run{[source, cache, target] {
                     convertTwice(source->data().data(), cache->data().data(),
                                  target->data().data(), cache->size());
                     sink = target->data().back();
                 }};
             });
         }},
        {"sum_float32", [](const Settings &s) { return sumJob<float>(countOf<float>(s.bytes)); }},
        {"sum_float64", [](const Settings &s) { return sumJob<double>(countOf<double>(s.bytes)); }},
        {"sum_int64", [](const Settings &s) { return sumJob<long>(countOf<long>(s.bytes)); }},
        {"sum_int32", [](const Settings &s) { return sumJob<int>(countOf<int>(s.bytes)); }},
        {"sum_uint8",
         [](const Settings &s) { return sumJob<unsigned char>(countOf<unsigned char>(s.bytes)); }},
        {"sum_bool",
         [](const Settings &s) {
             // As many elements as NumPy's bool array of the same bytes holds.
             auto t = std::make_shared<Tensor<bool>>(bits(s.bytes));
             return Job([t] { return Run{[t] { sink = t->sum(); }}; });
         }},
        {"bare_sum_float32",
         [](const Settings &s) { return bareSumJob<float>(countOf<float>(s.bytes)); }},
        {"bare_sum_float64",
         [](const Settings &s) { return bareSumJob<double>(countOf<double>(s.bytes)); }},
        {"bare_sum_int64",
         [](const Settings &s) { return bareSumJob<long>(countOf<long>(s.bytes)); }},
        {"save",
         [](const Settings &s) {
             auto t = std::make_shared<Tensor<float>>(ramp<float>(countOf<float>(s.bytes)));
             // Every run truncates the file of the run before, as a.tofile does.
             auto file = removedAtEnd(fileIn(s, "save"));
             return Job([t, file] {
                 return Run{[t, file] {
                     std::ofstream out(*file, std::ios::binary | std::ios::trunc);
                     t->save(out);
                 }};
             });
         }},
        {"load",
         [](const Settings &s) {
             return fromFile(s, "load", [](const std::string &path, size_t) {
                 return loadInto([path](Tensor<float> &t) {
                     std::ifstream in(path, std::ios::binary);
                     t.load(in);
                 });
             });
         }},
        {"load_string",
         [](const Settings &s) {
             return fromStringStream(s, [](std::istream &in, size_t) {
                 return loadInto([&in](Tensor<float> &t) { t.load(in); });
             });
         }},
        {"floor_load_string",
         [](const Settings &s) {
             return fromStringStream(s, [](std::istream &in, size_t bytes) {
                 return readInto(
                     [&in](char *to, size_t n) { in.read(to, static_cast<std::streamsize>(n)); },
                     bytes);
             });
         }},
        {"floor_load_file",
         [](const Settings &s) {
             return fromFile(s, "floor", [](const std::string &path, size_t bytes) {
                 return readInto(
                     [path](char *to, size_t n) {
                         std::ifstream in(path, std::ios::binary);
                         in.read(to, static_cast<std::streamsize>(n));
                     },
                     bytes);
             });
         }},
        {"push_back_rows",
         [](const Settings &s) {
             const size_t length = 1024,
                          count = std::max<size_t>(1, countOf<float>(s.bytes) / length);
             auto rows = std::make_shared<std::vector<std::vector<float>>>();
             for (size_t r = 0; r < count; ++r) {
                 std::vector<float> row(length);
                 std::iota(row.begin(), row.end(), static_cast<float>(r));
                 rows->push_back(std::move(row));
             }
             return keeping<Tensor<float>>([rows] {
                 Tensor<float> t;
                 for (const auto &row : *rows)
                     t.push_back(row);
                 return t;
             });
         }},
        {"concat_inner",
         [](const Settings &s) {
             // Two halves of extents {256, 64, depth}, joined along the first (innermost) extent.
             const size_t x = 256, y = 64;
             const size_t depth = std::max<size_t>(1, countOf<float>(s.bytes) / 2 / (x * y));
             auto own = std::make_shared<Tensor<float>>(ramp<float>(x * y * depth));
             auto other = std::make_shared<Tensor<float>>(ramp<float>(x * y * depth));
             own->reshape({x, y, depth});
             other->reshape({x, y, depth});
             return Job([own, other] {
                 auto t = std::make_shared<std::optional<Tensor<float>>>(own->clone());
                 return Run{[t, other] { (*t)->append(*other, 0); }, [t] { t->reset(); }};
             });
         }},
    };
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 4) {
        std::cerr << "usage: " << argv[0] << " BYTES REPEATS FOLDER [JOB ...]\n";
        return 2;
    }
    const Settings settings{std::strtoull(argv[1], nullptr, 10), std::atoi(argv[2]), argv[3]};
    const std::vector<std::string> wanted(argv + 4, argv + argc);
    int status = 0;
    for (const auto &[name, make] : jobs()) {
        if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), name) == wanted.end())
            continue;
        try {
            const Result best = bestOf(make(settings), std::max(1, settings.repeats));
            std::cout << name << ' ' << best.seconds << ' ' << best.faults << ' ' << best.reads
                      << std::endl;
        } catch (const std::exception &e) {
            std::cerr << name << ": " << e.what() << '\n';
            status = 1;
        }
    }
    return status;
}
