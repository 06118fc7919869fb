#!/usr/bin/env python3
"""Growth benchmarks beside NumPy's nearest equivalents, in one run.

Runs the native growth_bench program (Google Benchmark, JSON output), times the same shapes
with NumPy, and prints both with their ratio. Usage:

    python3 bench/growth_vs_numpy.py [path/to/growth_bench] [--repetitions N]

Each side reports its best repetition. Our extents list the fastest-varying extent first, so
our dims (d0, d1, d2) are NumPy's shape (d2, d1, d0) and our extent k is NumPy's axis 2 - k.
"""
import argparse
import json
import os
import subprocess
import sys
import timeit

# Older OpenBLAS builds need these on some processors; they only slow a current NumPy, and none
# of the timings here calls BLAS. Dropped before NumPy loads OpenBLAS.
for name in ("OPENBLAS_CORETYPE", "OPENBLAS_L2_SIZE"):
    os.environ.pop(name, None)

import numpy as np  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))


def run_native(binary, repetitions):
    out = subprocess.run(
        [binary, "--benchmark_format=json", f"--benchmark_repetitions={repetitions}"],
        check=True, capture_output=True, text=True).stdout
    best = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("run_type") != "iteration":
            continue
        name = b["run_name"].replace("/real_time", "")
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
        ms = b["real_time"] * scale
        best[name] = min(ms, best.get(name, float("inf")))
    return best


def best_ms(fn, repetitions):
    fn()  # warm-up: first-touch costs of the inputs are not the operation's
    return min(timeit.repeat(fn, number=1, repeat=repetitions)) * 1e3


def one_at_a_time(items, finish):
    """Python's way of growing: a list that takes one item per call, then one NumPy call."""
    def build():
        built = []
        for item in items:
            built.append(item)
        return finish(built)
    return build


def numpy_rows(count, length, repetitions):
    rows = [np.arange(length, dtype=np.float32) + r for r in range(count)]
    concatenated = one_at_a_time(rows, lambda b: np.concatenate(b).reshape(count, length))
    stacked = one_at_a_time(rows, np.stack)
    return min(best_ms(concatenated, repetitions), best_ms(stacked, repetitions))


def numpy_runs(count, length, repetitions):
    runs = [np.arange(length, dtype=np.float32) + r for r in range(count)]
    return best_ms(one_at_a_time(runs, np.concatenate), repetitions)


def numpy_values(count, repetitions):
    values = [k + 0.5 for k in range(count)]
    listed = one_at_a_time(values, lambda b: np.array(b, dtype=np.float32))

    def with_fromiter():
        return np.fromiter(iter(values), dtype=np.float32, count=count)

    return min(best_ms(listed, repetitions), best_ms(with_fromiter, repetitions))


def numpy_frames(count, repetitions):
    frames = [np.arange(256 * 256, dtype=np.float32).reshape(256, 256) + k for k in range(count)]
    return best_ms(one_at_a_time(frames, np.stack), repetitions)


def numpy_concatenate(d0, d1, d2, k, repetitions):
    n = d0 * d1 * d2
    a = np.arange(n, dtype=np.float32).reshape(d2, d1, d0)
    b = (np.arange(n, dtype=np.float32) + 1).reshape(d2, d1, d0)
    return best_ms(lambda: np.concatenate((a, b), axis=2 - k), repetitions)


def numpy_time(name, repetitions):
    kind, *args = name.split("/")
    args = [int(a) for a in args]
    if kind == "PushBackRows":
        return numpy_rows(*args, repetitions), "list of rows + one concatenate/stack"
    if kind == "AppendRuns":
        return numpy_runs(*args, repetitions), "list of runs + one concatenate"
    if kind == "PushBackValues":
        return numpy_values(*args, repetitions), "list of floats + array, or fromiter"
    if kind == "PushBackFrames":
        return numpy_frames(*args, repetitions), "list of frames + one stack"
    if kind == "Concatenate":
        return numpy_concatenate(*args, repetitions), f"concatenate(axis={2 - args[3]})"
    return None, ""


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("binary", nargs="?",
                        default=os.path.join(HERE, "..", "build", "bench", "growth_bench"))
    parser.add_argument("--repetitions", type=int, default=5)
    options = parser.parse_args()
    if not os.path.exists(options.binary):
        sys.exit(f"no benchmark program at {options.binary}: configure with -DVEMO_BUILD_BENCH=ON")

    native = run_native(options.binary, options.repetitions)
    print(f"{'case':34} {'Vemo ms':>9} {'NumPy ms':>9} {'NumPy/Vemo':>10}  NumPy equivalent")
    for name, ours in native.items():
        theirs, how = numpy_time(name, options.repetitions)
        if theirs is None:
            print(f"{name:34} {ours:9.2f} {'-':>9} {'-':>10}")
            continue
        print(f"{name:34} {ours:9.2f} {theirs:9.2f} {theirs / ours:10.2f}  {how}")
    print("NumPy/Vemo above 1 means Vemo is faster.")


if __name__ == "__main__":
    main()
