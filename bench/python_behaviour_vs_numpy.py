"""Side by side with NumPy: text form, iteration, t[i] loops and slice reads.

Run with the module's folder on the path, e.g.
    PYTHONPATH=build /usr/bin/python3 bench/python_behaviour_vs_numpy.py
Prints the best of several runs for each and the ratio Vemo / NumPy (below 1 is faster)."""

import timeit

import numpy as np

import libVemo

N_TEXT = 1_000_000
N_LOOP = 1_000_000
SLICE_SIZES = (1_000_000, 4_000_000, 10_000_000)


def best(stmt, number=1, repeat=5):
    return min(timeit.repeat(stmt, number=number, repeat=repeat)) / number


def row(label, vemo, numpy_time):
    print(f"{label:<44} {vemo * 1e3:10.2f} ms {numpy_time * 1e3:10.2f} ms {vemo / numpy_time:8.2f}")


def main():
    rng = np.random.default_rng(1)
    a = rng.standard_normal(N_TEXT).astype(np.float32)
    t = libVemo.Tensor_float(a)
    print(f"{'':<44} {'Vemo':>13} {'NumPy':>13} {'ratio':>8}")
    row("str(t), 1e6 floats vs ' '.join(map(str, tolist))",
        best(lambda: str(t)), best(lambda: " ".join(map(str, a.tolist()))))

    a = np.arange(N_LOOP, dtype=np.float32)
    t = libVemo.Tensor_float(a)

    def iterate(x):
        s = 0.0
        for v in x:
            s += v
        return s

    def index(x, n=N_LOOP):
        s = 0.0
        for i in range(n):
            s += x[i]
        return s

    row("for v in t (1e6 floats)", best(lambda: iterate(t), repeat=3), best(lambda: iterate(a), repeat=3))
    row("for i in range(n): t[i] (1e6 floats)", best(lambda: index(t), repeat=3), best(lambda: index(a), repeat=3))

    # NumPy slices are views: .copy() makes the comparison a copy against a copy. Large results
    # are fresh mappings whose first-touch page faults dominate; NumPy asks for huge pages there.
    for n in SLICE_SIZES:
        a = np.arange(n, dtype=np.float32)
        t = libVemo.Tensor_float(a)
        row(f"t[1:-1] ({n:.0e} floats) vs a[1:-1].copy()",
            best(lambda: t[1:-1], repeat=7), best(lambda: a[1:-1].copy(), repeat=7))
        row(f"t[::3] ({n:.0e} floats) vs a[::3].copy()",
            best(lambda: t[::3], repeat=7), best(lambda: a[::3].copy(), repeat=7))

if __name__ == "__main__":
    main()
