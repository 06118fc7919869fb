"""Per-call cost of tensor operations from Python, side by side with NumPy on an ndarray.

Run with the module's folder on the path, built in Release:
    PYTHONPATH=build python3 bench/python_vs_numpy.py
Prints nanoseconds per call for both and the ratio tensor / NumPy.
"""

import os
import sys
import timeit

if os.environ.get("VEMO_MODULE_DIR"):
    sys.path.insert(0, os.environ["VEMO_MODULE_DIR"])

import numpy as np

import libVemo


def per_call(statement, namespace, repeat=7, target_seconds=0.2):
    """Best per-call time in nanoseconds."""
    timer = timeit.Timer(statement, globals=namespace)
    number, _ = timer.autorange()
    number = max(number, int(number * target_seconds / 0.2))
    return min(timer.repeat(repeat=repeat, number=number)) / number * 1e9


def main():
    n = 1000
    t = libVemo.Tensor_float([n], 1.5)
    a = np.full(n, 1.5, dtype=np.float32)
    big = np.arange(1 << 22, dtype=np.float32)  # 16 MiB
    namespace = {"t": t, "a": a, "np": np, "big": big, "Tensor": libVemo.Tensor_float,
                 "memoryview": memoryview, "len": len}

    rows = [
        ("t[i]", "t[500]", "a[500]"),
        ("len(t)", "len(t)", "len(a)"),
        ("memoryview(t)", "memoryview(t)", "memoryview(a)"),
        ("numpy.asarray(t)", "np.asarray(t)", "np.asarray(a)"),
        ("numpy.asarray(t) vs asarray of a buffer", "np.asarray(t)", "np.asarray(memoryview(a))"),
    ]
    print(f"{'operation':42} {'tensor ns':>10} {'numpy ns':>10} {'ratio':>7}")
    for label, ours, theirs in rows:
        mine = per_call(ours, namespace)
        base = per_call(theirs, namespace)
        print(f"{label:42} {mine:10.1f} {base:10.1f} {mine / base:7.2f}")

    view = np.asarray(t)
    print("numpy.asarray(t) shares memory:", np.shares_memory(view, np.asarray(t)))
    del view

    # Construction copies the array once into a new store; NumPy's copy allocates anew too (with
    # huge pages where the kernel allows), copyto writes into memory already mapped.
    namespace["dst"] = np.empty_like(big)
    gib = big.nbytes / 2**30
    mine = per_call("Tensor(big)", namespace, repeat=5)
    for label, theirs in [("big.copy()", "big.copy()"), ("np.copyto(dst, big)", "np.copyto(dst, big)")]:
        base = per_call(theirs, namespace, repeat=5)
        print(f"{'construct from 16 MiB array vs ' + label:42} {mine / 1e3:8.1f}us {base / 1e3:8.1f}us"
              f" {mine / base:7.2f}   ({gib / (mine * 1e-9):.1f} vs {gib / (base * 1e-9):.1f} GiB/s)")


if __name__ == "__main__":
    main()
