#!/usr/bin/python3
"""The benchmark table: this library beside NumPy, job by job, in one run.

Usage:
    bash scripts/bench.sh [options]                  installs, builds, then runs this script
    /usr/bin/python3 bench/table.py [options]        with a build that has the benchmarks

Options: --build-dir DIR (default build: a Release build configured with -DVEMO_BUILD_BENCH=ON,
with libVemo.so and bench/table_native built), --repeats N (default 5), --smoke (tiny sizes,
one timed run: checks that every job still runs; its figures mean nothing), --markdown (the table
as Markdown, as the README shows it).

Every job runs at a small size (128 KiB of elements) and at 64 MiB: one warm-up, then the best of
the timed runs, for each side in the same run. Native jobs are timed in C++ by table_native,
Python jobs here; NumPy always here. Only the operation is timed on both sides: inputs are made
before the clock starts and results are dropped after it stops. Per-call jobs give the time of
one call (the mean over a loop of calls). ratio = this library's time / NumPy's: lower is better.
A second table sets native jobs against the floor of their own work, timed by table_native in
the same run: the sums against a bare in-order loop, load against one read of the record into a
fresh huge-page buffer, op_assign against one bare pass that writes the cache and the target.
"""

import argparse
import array
import datetime
import gc
import io
import os
import struct
import subprocess
import sys
import tempfile
import time
import timeit

KIB = 1024
MIB = 1024 * KIB
SIZES = (128 * KIB, 64 * MIB)
SMOKE_SIZES = (4 * KIB, 64 * KIB)
ROW_LENGTH = 1024  # floats per pushed row


def fail(message):
    sys.exit("bench/table.py: " + message)


try:
    import numpy as np
except ImportError:
    fail("NumPy does not import under %s; run the script with /usr/bin/python3, the "
         "interpreter Debian's python3-numpy serves" % sys.executable)


def ramp(n, dtype=np.float32):
    return (np.arange(n) % 251).astype(dtype)


# Native jobs: table_native's job name, the row's label, the NumPy call, and the NumPy side as
# a function of the size in bytes and the file folder that returns a callable to time.
def numpy_rows(n_bytes, path):
    n = max(1, n_bytes // 4)
    a = ramp(n)
    out64 = np.empty(n, dtype=np.float64)
    i32 = ramp(n, np.int32)
    rows = [ramp(ROW_LENGTH) + r for r in range(max(1, n // ROW_LENGTH))]
    depth = max(1, n // 2 // (256 * 64))
    half_a = ramp(256 * 64 * depth).reshape(depth, 64, 256)
    half_b = ramp(256 * 64 * depth).reshape(depth, 64, 256)
    typed = {name: ramp(max(1, n_bytes // np.dtype(dtype).itemsize), dtype)
             for name, dtype in (("float64", np.float64), ("int64", np.int64),
                                 ("uint8", np.uint8))}
    bools = (np.arange(n_bytes) % 3) == 0
    load_path = path + "_load.bin"
    a.tofile(load_path)
    record = struct.pack("=3Q", 1, n, n) + a.tobytes()  # as save writes the tensor

    def grow_rows():
        built = []
        for row in rows:
            built.append(row)
        return np.concatenate(built)

    return [
        ("construct", "value construction", "np.full(n, 1.5, dtype=np.float32)",
         lambda: np.full(n, 1.5, dtype=np.float32)),
        ("fill", "fill", "a.fill(2.5)", lambda: a.fill(2.5)),
        ("clone", "clone", "a.copy()", a.copy),
        ("cast_first", "first tensor_cast<double> (new cache store)", "a.astype(np.float64)",
         lambda: a.astype(np.float64)),
        ("cast_repeat", "repeated tensor_cast<double>", "np.copyto(out, a, casting='unsafe')",
         lambda: np.copyto(out64, a, casting="unsafe")),
        ("op_assign", "op_assign float64 <- int32", "np.copyto(out, a, casting='unsafe')",
         lambda: np.copyto(out64, i32, casting="unsafe")),
        ("sum_float32", "sum, float", "a.sum(dtype=np.float64)",
         lambda: a.sum(dtype=np.float64)),
        ("sum_float64", "sum, double", "a.sum()", typed["float64"].sum),
        ("sum_int64", "sum, long", "a.sum()", typed["int64"].sum),
        ("sum_int32", "sum, int", "a.sum()", i32.sum),
        ("sum_uint8", "sum, unsigned char", "a.sum()", typed["uint8"].sum),
        ("sum_bool", "sum, bool", "np.count_nonzero(a)", lambda: np.count_nonzero(bools)),
        ("save", "save to a file", "a.tofile(path)", lambda: a.tofile(path + "_save.bin")),
        ("load", "load from a file into an empty tensor", "np.fromfile(path, dtype=np.float32)",
         lambda: np.fromfile(load_path, dtype=np.float32)),
        ("load_string", "load from a string stream into an empty tensor",
         "np.frombuffer(record, np.float32, offset=24).copy()",
         lambda: np.frombuffer(record, np.float32, offset=24).copy()),
        ("push_back_rows", "push_back of 1024-float rows",
         "list of rows + one np.concatenate(rows)", grow_rows),
        ("concat_inner", "append along the innermost extent",
         "np.concatenate((a, b), axis=2)", lambda: np.concatenate((half_a, half_b), axis=2)),
    ]


# Python jobs: the row's label, the NumPy (or other peer) call, whether it is timed per call, and
# both sides as callables to time (statements for per-call jobs, run in the namespace returned).
def python_rows(libVemo, n_bytes):
    n = max(2, n_bytes // 4)
    a = ramp(n) * np.float32(0.25)
    t = libVemo.Tensor_float(a)
    width = min(n, 1024)
    text_t = libVemo.Tensor_float([width, n // width], 0.0)
    text_t.op_assign(libVemo.Tensor_float(a[: width * (n // width)]))
    text_a = a[: width * (n // width)].reshape(n // width, width)
    peer = array.array("f", bytes(4 * n))

    def read_loop(x):
        for i in range(n):
            x[i]

    def write_loop(x):
        for i in range(n):
            x[i] = 1.5

    def savetxt():
        out = io.StringIO()
        np.savetxt(out, text_a, fmt="%g")
        return out.getvalue()

    return [
        ("array constructor", "np.array(a, copy=True)", False,
         lambda: libVemo.Tensor_float(a), lambda: np.array(a, copy=True)),
        ("slice t[1:n-1]", "a[1:n-1].copy()", False,
         lambda: t[1 : n - 1], lambda: a[1 : n - 1].copy()),
        ("list(t)", "list(a)", False, lambda: list(t), lambda: list(a)),
        ("str(t), rows of 1024", "np.savetxt(StringIO, a, fmt='%g')", False,
         lambda: str(text_t), savetxt),
        ("t[i] reads, loop over t", "the same loop over a", False,
         lambda: read_loop(t), lambda: read_loop(a)),
        ("t[i] = v, loop over t", "the same loop over a", False,
         lambda: write_loop(t), lambda: write_loop(a)),
        # Per-call jobs are statements, timed without a function call around them.
        ("len(t)", "len(a)", True, "len(t)", "len(a)"),
        ("memoryview(t)", "memoryview(array.array('f'))", True, "memoryview(t)",
         "memoryview(peer)"),
        ("numpy.asarray(t)", "np.asarray(array.array('f'))", True, "np.asarray(t)",
         "np.asarray(peer)"),
    ], {"t": t, "a": a, "peer": peer, "np": np}


# Native jobs against the floor of their own work, in the same run: the row's label, the job, the
# floor's job and what the floor does.
FLOORS = (
    ("sum, float", "sum_float32", "bare_sum_float32",
     "a bare in-order loop of the same additions"),
    ("sum, double", "sum_float64", "bare_sum_float64",
     "a bare in-order loop of the same additions"),
    ("sum, long", "sum_int64", "bare_sum_int64", "a bare in-order loop of the same additions"),
    ("load from a string stream into an empty tensor", "load_string", "floor_load_string",
     "one read of the record into a fresh buffer (huge pages from 4 MiB)"),
    ("load from a file into an empty tensor", "load", "floor_load_file",
     "one read of the record from the file into a fresh buffer (huge pages from 4 MiB)"),
    ("op_assign float64 <- int32", "op_assign", "bare_op_assign",
     "one bare pass converting each element into the cache and the target"),
)


def best_of(run, repeats):
    """Best wall time of one call of run, after a warm-up; its result is dropped untimed."""
    best = float("inf")
    enabled = gc.isenabled()
    gc.disable()
    try:
        for r in range(repeats + 1):
            start = time.perf_counter()
            result = run()
            took = time.perf_counter() - start
            del result
            if r:
                best = min(best, took)
    finally:
        if enabled:
            gc.enable()
    return best


def best_per_call(statement, namespace, repeats, smoke):
    """Best mean time of one statement over a loop of them, after a warm-up loop."""
    timer = timeit.Timer(statement, globals=namespace)
    number = 100 if smoke else max(1000, timer.autorange()[0])
    timer.timeit(number)
    return min(timer.repeat(repeat=repeats, number=number)) / number


def native_times(program, n_bytes, repeats, folder):
    try:
        done = subprocess.run([program, str(n_bytes), str(repeats), folder],
                              capture_output=True, text=True)
    except OSError as e:
        fail(f"cannot run {program}: {e.strerror}")
    if done.returncode != 0:
        fail(f"{program} failed (exit status {done.returncode}):\n{done.stderr.strip()}")
    times = {}
    for line in done.stdout.splitlines():
        name, seconds = line.split()
        times[name] = float(seconds)
    return times


def size_text(n_bytes):
    return f"{n_bytes // MIB} MiB" if n_bytes >= MIB else f"{n_bytes // KIB} KiB"


def time_text(seconds):
    for unit, scale in (("s", 1.0), ("ms", 1e-3), ("us", 1e-6)):
        if seconds >= scale:
            return f"{seconds / scale:.3g} {unit}"
    return f"{seconds / 1e-9:.3g} ns"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", default=os.path.join(os.path.dirname(__file__), "..", "build"))
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--smoke", action="store_true")
    parser.add_argument("--markdown", action="store_true")
    options = parser.parse_args()
    build = os.path.abspath(options.build_dir)
    repeats = 1 if options.smoke else max(1, options.repeats)
    sizes = SMOKE_SIZES if options.smoke else SIZES

    hint = ("build it with `bash scripts/bench.sh`, or: cmake -S . -B build -DVEMO_BUILD_BENCH=ON "
            "&& cmake --build build --target Vemo table_native")
    program = os.path.join(build, "bench", "table_native")
    if not os.path.exists(os.path.join(build, "libVemo.so")):
        fail(f"no module {build}/libVemo.so: {hint}")
    if not os.access(program, os.X_OK):
        fail(f"no program {program}: {hint}")
    sys.path.insert(0, build)
    try:
        import libVemo
    except ImportError as e:
        fail(f"{build}/libVemo.so does not import under {sys.executable}: {e}")

    print(f"{os.cpu_count()} cores, NumPy {np.__version__}, Python {sys.version.split()[0]}, "
          f"{datetime.date.today()}; best of {repeats} after a warm-up"
          + (" (smoke: tiny sizes, figures mean nothing)" if options.smoke else ""))
    print("ratio = this library / NumPy: below 1 this library is faster")
    rows = []
    floors = []
    # Files on a tmpfs where there is one, so disk write-back blurs neither side.
    base = "/dev/shm" if os.path.isdir("/dev/shm") else None
    with tempfile.TemporaryDirectory(dir=base) as folder:
        for n_bytes in sizes:
            ours = native_times(program, n_bytes, repeats, folder)
            for job, label, call, numpy_run in numpy_rows(n_bytes, os.path.join(folder, "numpy")):
                if job not in ours:
                    fail(f"{program} has no job {job}: rebuild it ({hint})")
                rows.append((label, n_bytes, ours[job], best_of(numpy_run, repeats), call, ""))
            for label, job, floor_job, floor in FLOORS:
                floors.append((label, n_bytes, ours[job], ours[floor_job], floor, ""))
            jobs, namespace = python_rows(libVemo, n_bytes)
            for label, call, per_call, mine, theirs in jobs:
                if per_call:
                    rows.append((label, n_bytes,
                                 best_per_call(mine, namespace, repeats, options.smoke),
                                 best_per_call(theirs, namespace, repeats, options.smoke), call,
                                 "per call"))
                else:
                    rows.append((label, n_bytes, best_of(mine, repeats), best_of(theirs, repeats),
                                 call, ""))

    # Grouped by job, small size first.
    def table(rows, head):
        order = {}
        for row in rows:
            order.setdefault(row[0], len(order))
        rows = sorted(rows, key=lambda row: (order[row[0]], row[1]))
        cells = [(label, size_text(n_bytes), time_text(mine), time_text(theirs),
                  f"{mine / theirs:.2f}", call + (f" ({note})" if note else ""))
                 for label, n_bytes, mine, theirs, call, note in rows]
        if options.markdown:
            print("| " + " | ".join(head) + " |")
            print("|---|--:|--:|--:|--:|---|")
            for cell in cells:
                print("| " + " | ".join(cell) + " |")
        else:
            width = max(len(cell[0]) for cell in cells)
            line = f"{{:{width}}}  {{:>7}}  {{:>12}}  {{:>10}}  {{:>6}}  {{}}"
            print(line.format(*head))
            for cell in cells:
                print(line.format(*cell))

    table(rows, ("job", "size", "this library", "NumPy", "ratio", "NumPy call"))
    print()
    print("Against the floor of the same work, timed in the same run (1.00 = as fast):")
    if options.markdown:
        print()
    table(floors, ("job", "size", "this library", "floor", "ratio", "floor"))
    if options.smoke:
        print(f"smoke: {len(rows)} rows timed at tiny sizes, no timing checked")


if __name__ == "__main__":
    main()
