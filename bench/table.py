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
Python jobs here; NumPy in a process of its own that does not load this library, as a NumPy
user's process is (the module's mappings would move where NumPy's arrays land, and with it how
many page faults they take). Only the operation is timed on both sides: inputs are made before
the clock starts and results are dropped after it stops. Per-call jobs give the time of one call
(the mean over a loop of calls). ratio = this library's time / NumPy's: lower is better. After the
timed runs, one more run of each job counts its page faults and read calls; the faults of the
jobs that make a new store are printed under the table.
A second table sets native jobs against the floor of their own work, timed by table_native in
the same run: the sums against a bare in-order loop, load against one read of the record into a
fresh huge-page buffer, op_assign against one bare pass that writes the cache and the target.
The read calls per record of the loads and their floors follow it.
"""

import argparse
import array
import datetime
import gc
import io
import json
import os
import resource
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


# Native jobs: table_native's job name, the row's label and the NumPy call.
NATIVE_ROWS = (
    ("construct", "value construction", "np.full(n, 1.5, dtype=np.float32)"),
    ("fill", "fill", "a.fill(2.5)"),
    ("clone", "clone", "a.copy()"),
    ("cast_first", "first tensor_cast<double> (new cache store)", "a.astype(np.float64)"),
    ("cast_repeat", "repeated tensor_cast<double>", "np.copyto(out, a, casting='unsafe')"),
    ("op_assign", "op_assign float64 <- int32", "np.copyto(out, a, casting='unsafe')"),
    ("sum_float32", "sum, float", "a.sum(dtype=np.float64)"),
    ("sum_float64", "sum, double", "a.sum()"),
    ("sum_int64", "sum, long", "a.sum()"),
    ("sum_int32", "sum, int", "a.sum()"),
    ("sum_uint8", "sum, unsigned char", "a.sum()"),
    ("sum_bool", "sum, bool", "np.count_nonzero(a)"),
    ("save", "save to a file", "a.tofile(path)"),
    ("load", "load from a file into an empty tensor", "np.fromfile(path, dtype=np.float32)"),
    ("load_string", "load from a string stream into an empty tensor",
     "np.frombuffer(record, np.float32, offset=24).copy()"),
    ("push_back_rows", "push_back of 1024-float rows", "list of rows + one np.concatenate(rows)"),
    ("concat_inner", "append along the innermost extent", "np.concatenate((a, b), axis=2)"),
)


# The NumPy side of the native jobs at a size in bytes, with files under path: job -> callable.
def numpy_runs(n_bytes, path):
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

    return {
        "construct": lambda: np.full(n, 1.5, dtype=np.float32),
        "fill": lambda: a.fill(2.5),
        "clone": a.copy,
        "cast_first": lambda: a.astype(np.float64),
        "cast_repeat": lambda: np.copyto(out64, a, casting="unsafe"),
        "op_assign": lambda: np.copyto(out64, i32, casting="unsafe"),
        "sum_float32": lambda: a.sum(dtype=np.float64),
        "sum_float64": typed["float64"].sum,
        "sum_int64": typed["int64"].sum,
        "sum_int32": i32.sum,
        "sum_uint8": typed["uint8"].sum,
        "sum_bool": lambda: np.count_nonzero(bools),
        "save": lambda: a.tofile(path + "_save.bin"),
        "load": lambda: np.fromfile(load_path, dtype=np.float32),
        "load_string": lambda: np.frombuffer(record, np.float32, offset=24).copy(),
        "push_back_rows": grow_rows,
        "concat_inner": lambda: np.concatenate((half_a, half_b), axis=2),
    }


# Python jobs: the row's label, the NumPy (or other peer) call, and whether it is timed per call.
PYTHON_ROWS = (
    ("array constructor", "np.array(a, copy=True)", False),
    ("slice t[1:n-1]", "a[1:n-1].copy()", False),
    ("list(t)", "list(a)", False),
    ("str(t), rows of 1024", "np.savetxt(StringIO, a, fmt='%g')", False),
    ("t[i] reads, loop over t", "the same loop over a", False),
    ("t[i] = v, loop over t", "the same loop over a", False),
    ("len(t)", "len(a)", True),
    ("memoryview(t)", "memoryview(array.array('f'))", True),
    ("numpy.asarray(t)", "np.asarray(array.array('f'))", True),
)

# The jobs whose run makes a new store on both sides (native job names and Python labels): their
# page faults are printed under the table.
NEW_STORE_JOBS = ("construct", "clone", "cast_first", "load", "load_string", "push_back_rows",
                  "concat_inner", "array constructor", "slice t[1:n-1]")


def python_input(n_bytes):
    n = max(2, n_bytes // 4)
    return n, ramp(n) * np.float32(0.25), min(n, 1024)


def read_loop(x):
    for i in range(len(x)):
        x[i]


def write_loop(x):
    for i in range(len(x)):
        x[i] = 1.5


# Each side of the Python jobs: label -> callable, or a statement for per-call jobs (run in the
# namespace returned).
def python_library_side(libVemo, n_bytes):
    n, a, width = python_input(n_bytes)
    t = libVemo.Tensor_float(a)
    text_t = libVemo.Tensor_float([width, n // width], 0.0)
    text_t.op_assign(libVemo.Tensor_float(a[: width * (n // width)]))
    return {
        "array constructor": lambda: libVemo.Tensor_float(a),
        "slice t[1:n-1]": lambda: t[1 : n - 1],
        "list(t)": lambda: list(t),
        "str(t), rows of 1024": lambda: str(text_t),
        "t[i] reads, loop over t": lambda: read_loop(t),
        "t[i] = v, loop over t": lambda: write_loop(t),
        # Per-call jobs are statements, timed without a function call around them.
        "len(t)": "len(t)",
        "memoryview(t)": "memoryview(t)",
        "numpy.asarray(t)": "np.asarray(t)",
    }, {"t": t, "np": np}


def python_numpy_side(n_bytes):
    n, a, width = python_input(n_bytes)
    text_a = a[: width * (n // width)].reshape(n // width, width)
    peer = array.array("f", bytes(4 * n))

    def savetxt():
        out = io.StringIO()
        np.savetxt(out, text_a, fmt="%g")
        return out.getvalue()

    return {
        "array constructor": lambda: np.array(a, copy=True),
        "slice t[1:n-1]": lambda: a[1 : n - 1].copy(),
        "list(t)": lambda: list(a),
        "str(t), rows of 1024": savetxt,
        "t[i] reads, loop over t": lambda: read_loop(a),
        "t[i] = v, loop over t": lambda: write_loop(a),
        "len(t)": "len(a)",
        "memoryview(t)": "memoryview(peer)",
        "numpy.asarray(t)": "np.asarray(peer)",
    }, {"a": a, "peer": peer, "np": np}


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


def minor_faults():
    return resource.getrusage(resource.RUSAGE_SELF).ru_minflt


def read_calls():
    """The process's read(2) calls so far, from /proc/self/io; -1 where it is not there."""
    try:
        fd = os.open("/proc/self/io", os.O_RDONLY)
    except OSError:
        return -1
    try:
        text = os.read(fd, 1024).decode()
    finally:
        os.close(fd)
    for line in text.splitlines():
        if line.startswith("syscr:"):
            return int(line.split()[1])
    return -1


def best_of(run, repeats):
    """Best wall time of one call of run after a warm-up, then the page faults and read calls
    of one more call, which is not timed; results are dropped untimed."""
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
        # The read that takes the count before the run is itself counted after it.
        before = read_calls()
        own = read_calls() - before
        reads, faults = read_calls(), minor_faults()
        result = run()
        faults = minor_faults() - faults
        reads = -1 if reads < 0 else read_calls() - reads - own
        del result
    finally:
        if enabled:
            gc.enable()
    return best, faults, reads


def best_per_call(statement, namespace, repeats, smoke):
    """Best mean time of one statement over a loop of them, after a warm-up loop."""
    timer = timeit.Timer(statement, globals=namespace)
    number = 100 if smoke else max(1000, timer.autorange()[0])
    timer.timeit(number)
    return min(timer.repeat(repeat=repeats, number=number)) / number, None, None


def measure(job, namespace, per_call, repeats, smoke):
    if per_call:
        return best_per_call(job, namespace, repeats, smoke)
    return best_of(job, repeats)


def numpy_side(n_bytes, repeats, folder, smoke):
    """The NumPy side of every row at one size, in this process: job or label -> (seconds,
    faults, reads)."""
    runs = numpy_runs(n_bytes, os.path.join(folder, "numpy"))
    times = {job: best_of(runs[job], repeats) for job, _, _ in NATIVE_ROWS}
    jobs, namespace = python_numpy_side(n_bytes)
    for label, _, per_call in PYTHON_ROWS:
        times[label] = measure(jobs[label], namespace, per_call, repeats, smoke)
    return times


def numpy_times(n_bytes, repeats, folder, smoke):
    """numpy_side in a new process that imports NumPy and not this library."""
    command = [sys.executable, os.path.abspath(__file__), "--numpy-side", str(n_bytes),
               "--repeats", str(repeats), "--folder", folder] + (["--smoke"] if smoke else [])
    done = subprocess.run(command, capture_output=True, text=True)
    if done.returncode != 0:
        fail(f"the NumPy side failed (exit status {done.returncode}):\n{done.stderr.strip()}")
    return {key: tuple(value) for key, value in json.loads(done.stdout).items()}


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
        name, seconds, faults, reads = line.split()
        times[name] = (float(seconds), int(faults), int(reads))
    return times


def size_text(n_bytes):
    return f"{n_bytes // MIB} MiB" if n_bytes >= MIB else f"{n_bytes // KIB} KiB"


def time_text(seconds):
    for unit, scale in (("s", 1.0), ("ms", 1e-3), ("us", 1e-6)):
        if seconds >= scale:
            return f"{seconds / scale:.3g} {unit}"
    return f"{seconds / 1e-9:.3g} ns"


def count_text(count):
    return "n/a" if count is None or count < 0 else f"{count:,}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", default=os.path.join(os.path.dirname(__file__), "..", "build"))
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--smoke", action="store_true")
    parser.add_argument("--markdown", action="store_true")
    # The NumPy side at one size, run by this script in a process of its own: JSON on stdout.
    parser.add_argument("--numpy-side", type=int, metavar="BYTES", help=argparse.SUPPRESS)
    parser.add_argument("--folder", help=argparse.SUPPRESS)
    options = parser.parse_args()
    repeats = 1 if options.smoke else max(1, options.repeats)
    if options.numpy_side is not None:
        print(json.dumps(numpy_side(options.numpy_side, repeats, options.folder, options.smoke)))
        return
    build = os.path.abspath(options.build_dir)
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
    # Each row: label, size, this library's and the other side's (seconds, faults, reads), the
    # other side's call, a note, and the job's key.
    rows = []
    floors = []
    # Files on a tmpfs where there is one, so disk write-back blurs neither side.
    base = "/dev/shm" if os.path.isdir("/dev/shm") else None
    with tempfile.TemporaryDirectory(dir=base) as folder:
        for n_bytes in sizes:
            ours = native_times(program, n_bytes, repeats, folder)
            theirs = numpy_times(n_bytes, repeats, folder, options.smoke)
            for job, label, call in NATIVE_ROWS:
                if job not in ours:
                    fail(f"{program} has no job {job}: rebuild it ({hint})")
                rows.append((label, n_bytes, ours[job], theirs[job], call, "", job))
            for label, job, floor_job, floor in FLOORS:
                floors.append((label, n_bytes, ours[job], ours[floor_job], floor, "", job))
            jobs, namespace = python_library_side(libVemo, n_bytes)
            for label, call, per_call in PYTHON_ROWS:
                mine = measure(jobs[label], namespace, per_call, repeats, options.smoke)
                rows.append((label, n_bytes, mine, theirs[label], call,
                             "per call" if per_call else "", label))

    def print_table(head, cells):
        if options.markdown:
            print("| " + " | ".join(head) + " |")
            print("|" + "|".join("---" if k in (0, len(head) - 1) else "--:"
                                 for k in range(len(head))) + "|")
            for cell in cells:
                print("| " + " | ".join(cell) + " |")
        else:
            widths = [max(len(row[k]) for row in [head] + cells) for k in range(len(head) - 1)]
            line = "  ".join([f"{{:{widths[0]}}}"] + [f"{{:>{w}}}" for w in widths[1:]] + ["{}"])
            print(line.format(*head))
            for cell in cells:
                print(line.format(*cell))

    # Grouped by job, small size first.
    def in_order(rows):
        order = {}
        for row in rows:
            order.setdefault(row[0], len(order))
        return sorted(rows, key=lambda row: (order[row[0]], row[1]))

    def table(rows, head):
        print_table(head, [(label, size_text(n_bytes), time_text(mine[0]), time_text(theirs[0]),
                            f"{mine[0] / theirs[0]:.2f}", call + (f" ({note})" if note else ""))
                           for label, n_bytes, mine, theirs, call, note, _ in in_order(rows)])

    table(rows, ("job", "size", "this library", "NumPy", "ratio", "NumPy call"))
    print()
    largest = sizes[-1]
    huge = f", {largest // (2 * MIB) + 1} on whole 2 MiB pages" if largest >= 4 * MIB else ""
    print(f"Page faults of one run at {size_text(largest)} of the jobs that make a new store, NumPy "
          f"in a process that does not load this library (filling a new {size_text(largest)} "
          f"store takes {largest // (4 * KIB):,} faults on 4 KiB pages{huge}):")
    if options.markdown:
        print()
    print_table(("job", "this library", "NumPy", "NumPy call"),
                [(label, count_text(mine[1]), count_text(theirs[1]), call)
                 for label, n_bytes, mine, theirs, call, _, key in in_order(rows)
                 if key in NEW_STORE_JOBS and n_bytes == largest])
    print()
    print("Against the floor of the same work, timed in the same run (1.00 = as fast):")
    if options.markdown:
        print()
    table(floors, ("job", "size", "this library", "floor", "ratio", "floor"))
    print()
    print("Read calls per record: read(2) calls from a file, reads of the stream buffer from a "
          "string stream:")
    if options.markdown:
        print()
    fromfile = {n_bytes: theirs[2] for _, n_bytes, _, theirs, _, _, key in rows if key == "load"}
    for label, job, _, _ in FLOORS:
        if not job.startswith("load"):
            continue
        counts = [(n_bytes, mine[2], floor[2])
                  for _, n_bytes, mine, floor, _, _, key in floors if key == job]
        text = ", ".join(f"{count_text(mine)} at {size_text(n_bytes)}" for n_bytes, mine, _ in counts)
        text += "; its floor " + " and ".join(count_text(floor) for _, _, floor in counts)
        if job == "load":
            text += "; np.fromfile " + " and ".join(count_text(fromfile[n]) for n, _, _ in counts)
        print(("- " if options.markdown else "  ") + f"{label}: {text}")
    if options.smoke:
        print(f"smoke: {len(rows)} rows timed at tiny sizes, no timing checked")


if __name__ == "__main__":
    main()
