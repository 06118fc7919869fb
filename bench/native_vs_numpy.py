#!/usr/bin/python3
"""Times conversions, sums and stream records of Vemo beside the same work in NumPy.

Usage: /usr/bin/python3 bench/native_vs_numpy.py BUILD_DIR

BUILD_DIR is a build configured with -DVEMO_BUILD_BENCH=ON (cast_bench, reduce_bench and
stream_bench built). Each native figure is the fastest of several Google Benchmark repetitions,
each NumPy figure the fastest of several timeit repeats, on arrays of the same size and type.
The ratio is NumPy's time over Vemo's: above 1 Vemo is faster.
"""

import json
import os
import subprocess
import sys
import tempfile
import timeit

import numpy as np

CAST_COUNT = 1 << 20
REDUCE_COUNT = 1 << 22
STREAM_COUNT = 1 << 22


def native_times(build_dir, program, folder=None):
    """Fastest real time in seconds of each benchmark of one program, by name."""
    env = dict(os.environ)
    if folder:
        env["VEMO_BENCH_DIR"] = folder
    out = subprocess.run(
        [os.path.join(build_dir, "bench", program), "--benchmark_format=json",
         "--benchmark_repetitions=7"],
        check=True, capture_output=True, text=True, env=env).stdout
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
    best = {}
    for run in json.loads(out)["benchmarks"]:
        if run.get("run_type") != "iteration":
            continue
        seconds = run["real_time"] * scale[run["time_unit"]]
        name = run["run_name"]
        best[name] = min(best.get(name, seconds), seconds)
    return best


def numpy_time(statement, setup_globals):
    timer = timeit.Timer(statement, globals=setup_globals)
    number, _ = timer.autorange()
    return min(timer.repeat(repeat=7, number=number)) / number


def cast_cases():
    def pair(src, dst, name, target=None):
        values = (np.arange(CAST_COUNT) % 1000 * 0.75 - 300.0).astype(src)
        out = np.empty(CAST_COUNT, dtype=dst)
        env = {"np": np, "a": values, "out": out}
        return name, target, numpy_time("np.copyto(out, a, casting='unsafe')", env)

    return [
        pair(np.float32, np.float64, "cast/float32_to_float64", 0.8),
        pair(np.int32, np.float32, "cast/int32_to_float32", 0.8),
        pair(np.float64, np.int32, "cast/float64_to_int32"),
        pair(np.float64, np.float32, "cast/float64_to_float32"),
        pair(np.int64, np.float64, "cast/int64_to_float64"),
        pair(np.float32, np.uint8, "cast/float32_to_uint8"),
    ]


def reduce_cases():
    rng = np.random.default_rng(1)

    def case(dtype, name, target=None):
        if np.issubdtype(dtype, np.floating):
            a = (rng.integers(0, 2001, REDUCE_COUNT) / 1000.0 - 1.0).astype(dtype)
        elif dtype == np.bool_:
            a = rng.integers(0, 2, REDUCE_COUNT).astype(np.bool_)
        else:
            info = np.iinfo(dtype)
            a = rng.integers(info.min, info.max, REDUCE_COUNT, dtype=dtype, endpoint=True)
        statement = "np.sum(np.abs(a), dtype=np.float64)" if name.startswith("sum_abs") \
            else "np.sum(a, dtype=np.float64)"
        return name, target, numpy_time(statement, {"np": np, "a": a})

    return [
        case(np.float64, "sum/float64"),
        case(np.float32, "sum/float32"),
        case(np.int64, "sum/int64"),
        case(np.int32, "sum/int32", 1.0),
        case(np.int32, "sum_abs/int32", 1.0),
        case(np.uint32, "sum/uint32", 1.0),
        case(np.int16, "sum/int16", 1.0),
        case(np.uint8, "sum/uint8", 1.0),
        case(np.bool_, "sum/bool", 1.0),
    ]


def stream_cases(folder):
    path = os.path.join(folder, "numpy_record.bin")

    def case(dtype, kind, name, target=None):
        a = (np.arange(STREAM_COUNT) % 251).astype(dtype)
        a.tofile(path)
        statement = "a.tofile(path)" if kind == "save" else "np.fromfile(path, dtype=a.dtype)"
        return name, target, numpy_time(statement, {"np": np, "a": a, "path": path})

    return [
        case(np.float32, "save", "save/float32", 0.5),
        case(np.float32, "load", "load/float32", 0.5),
        case(np.float64, "save", "save/float64", 0.5),
        case(np.float64, "load", "load/float64", 0.5),
        case(np.bool_, "save", "save/bool"),
        case(np.bool_, "load", "load/bool"),
    ]


def report(title, cases, native):
    print(f"\n{title}")
    print(f"{'work':28} {'Vemo':>12} {'NumPy':>12} {'ratio':>7}  target")
    for name, target, numpy_seconds in cases:
        seconds = native[name]
        ratio = numpy_seconds / seconds
        verdict = "" if target is None else (f">= {target}: " + ("met" if ratio >= target else "MISSED"))
        print(f"{name:28} {seconds * 1e6:10.1f}us {numpy_seconds * 1e6:10.1f}us {ratio:7.2f}  {verdict}")


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    build_dir = sys.argv[1]
    print(f"NumPy {np.__version__}; ratio = NumPy time / Vemo time")

    report("tensor_cast (repeated) vs np.copyto(out, a, casting='unsafe'), "
           f"{CAST_COUNT} elements", cast_cases(), native_times(build_dir, "cast_bench"))

    native = native_times(build_dir, "reduce_bench")
    report(f"sum vs np.sum(a, dtype=np.float64), {REDUCE_COUNT} elements", reduce_cases(), native)
    print("in-order chain against a bare in-order loop (1.00 = as fast):")
    for kind in ("float64", "float32", "int64"):
        print(f"  sum/{kind}: {native['bare_loop/' + kind] / native['sum/' + kind]:.2f}")

    # Files on a tmpfs where there is one, so disk write-back does not blur either side.
    base = "/dev/shm" if os.path.isdir("/dev/shm") else None
    with tempfile.TemporaryDirectory(dir=base) as folder:
        cases = stream_cases(folder)
        native = native_times(build_dir, "stream_bench", folder)
    report(f"save/load through a file in {base or '/tmp'} vs tofile/fromfile, {STREAM_COUNT} elements",
           cases, native)
    for kind in ("save", "load"):
        slow = native[f"{kind}_per_element/float32"]
        bulk = native[f"{kind}/float32"]
        print(f"  {kind}/float32 bulk is {slow / bulk:.1f}x the one-call-per-element form "
              f"({STREAM_COUNT * 4 / slow / 1e9:.2f} GB/s)")


if __name__ == "__main__":
    main()
