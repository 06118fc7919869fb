"""A first tour of libVemo from Python.

Run it with the build folder on the module path, under the interpreter the module was built for
(by default Debian's own, which python3-numpy serves; scripts/example.sh builds build-example):
    PYTHONPATH=build /usr/bin/python3 examples/example.py
"""

import numpy as np

import libVemo
from libVemo import Tensor_float, Tensor_int

# A tensor from extents and a fill value. The first extent varies fastest: [3, 2] is two rows of
# three elements.
t = Tensor_float([3, 2], 1.5)
print("extents", t.dims(), "elements", t.size(), "class", type(t).__name__)

# Flat indexing reads and writes one element; len() is the element count.
t[4] = 2.5
print("t[4] =", t[4], "len =", len(t))

# A slice is a new tensor holding a copy of those elements.
part = t[2:5]
print("t[2:5] has extents", part.dims(), "and elements", list(part))

# The text form: one line per row.
print("text form:")
print(t, end="")  # the text ends with a newline

# NumPy sees the elements in place, with the extents in reverse order (rows first).
a = np.asarray(t)
print("as NumPy: shape", a.shape, "dtype", a.dtype)
a[0, 0] = 9.0  # writes the tensor's first element
print("t[0] after writing through NumPy:", t[0])
del a  # while an export lives, resize() and clear() refuse

# And back: a tensor made from an array copies its elements in C order and takes the array's
# shape as its extents in the same order, so NumPy sees that tensor with the shape reversed.
b = np.arange(6, dtype=np.int32).reshape(2, 3)
m = Tensor_int(b)
print("from a NumPy array of shape", b.shape, "-> extents", m.dims(), "elements", list(m))
print("that tensor as NumPy: shape", np.asarray(m).shape, "(the flat elements of b)")

# Convert between element types: op_assign writes the other tensor's elements, converted, into
# this one (its extents stay).
f = Tensor_float([6])
f.op_assign(m)
print("int -> float:", list(f))

# Reductions return Python floats; sum(True) adds the elements' magnitudes.
print("sum of f", f.sum(), "mean of f", f.mean())
negative = Tensor_float([2], -1.5)
print(f"sum of {list(negative)}: {negative.sum()}, of their magnitudes (sum(True)): "
      f"{negative.sum(True)}")

# The class for long long has a blank in its name.
LongLong = getattr(libVemo, "Tensor_long long")
print("Tensor_long long([2], 7) as text:", LongLong([2], 7), end="")
