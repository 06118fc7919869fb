"""Random sequences of calls on the tensor classes, run as a script: call_sequences.py SEED STEPS.

Every call may fail with a Python exception; none may crash the interpreter or trip a sanitizer.
Extents and values stay small, so no call allocates more than a few kilobytes. Arrays handed to a
constructor are cast to the class's own dtype first: the overload rules take a one-dimensional
integer array of another dtype as a list of extents.
"""

import gc
import random
import sys

import numpy as np

import libVemo

DTYPES = {
    "float": np.float32,
    "double": np.float64,
    "char": np.int8,
    "unsigned_char": np.uint8,
    "short": np.int16,
    "int": np.int32,
    "unsigned_int": np.uint32,
    "long": np.int64,
    "unsigned_long": np.uint64,
    "long long": np.int64,
    "unsigned_long_long": np.uint64,
}
CLASSES = {getattr(libVemo, "Tensor_" + name): dtype for name, dtype in DTYPES.items()}
FLOATING = (libVemo.Tensor_float, libVemo.Tensor_double)

# What a call may raise: refusals of arguments, of exported stores, of ended iterators and of
# bytes that are not UTF-8 in the text form.
EXPECTED = (
    TypeError,
    ValueError,
    IndexError,
    RuntimeError,
    BufferError,
    StopIteration,
    UnicodeDecodeError,
)


class CallSequence:
    def __init__(self, seed):
        self.rng = random.Random(seed)
        self.tensors = []
        self.held = []  # iterators, memoryviews and arrays kept across later calls
        self.operations = [
            self.construct,
            self.resize,
            self.reshape,
            self.clear,
            self.set_item,
            self.get_item,
            self.get_slice,
            self.set_slice,
            self.text,
            self.hold_iterator,
            self.advance_iterator,
            self.reverse,
            self.reduce,
            self.fill,
            self.op_assign,
            self.hold_memoryview,
            self.hold_array,
            self.release,
            self.construct_from_array,
            self.search,
            self.construct_unconstructed,
            self.forget,
        ]

    # Arguments, all small.
    def value(self, cls):
        if cls is libVemo.Tensor_char:
            return self.rng.choice(["a", "\x80", b"z", "\0"])
        if cls in FLOATING:
            return self.rng.uniform(-1e3, 1e3)
        return self.rng.randint(0, 100)

    def extents(self):
        return [self.rng.randint(0, 5) for _ in range(self.rng.randint(0, 3))]

    def index(self):
        return self.rng.randint(-2, 6)

    def slice(self):
        bound = lambda: self.rng.randint(-3, 6)  # noqa: E731
        return slice(bound(), bound(), self.rng.choice([1, 2, -1, -2]))

    def tensor(self):
        return self.rng.choice(self.tensors)

    # Operations on a tensor t of the pool.
    def construct(self, t):
        cls = self.rng.choice(list(CLASSES))
        self.tensors.append(cls(self.extents(), self.value(cls)))

    def resize(self, t):
        t.resize(self.extents())

    def reshape(self, t):
        t.reshape(self.extents())

    def clear(self, t):
        t.clear()

    def set_item(self, t):
        t[self.index()] = self.value(type(t))

    def get_item(self, t):
        t[self.index()]

    def get_slice(self, t):
        t[self.slice()]

    def set_slice(self, t):
        t[self.slice()] = self.rng.choice([t, self.value(type(t)), self.tensor()])

    def text(self, t):
        str(t)

    def hold_iterator(self, t):
        self.held.append(iter(t))

    def advance_iterator(self, t):
        iterators = [h for h in self.held if hasattr(h, "__next__")]
        if iterators:
            next(self.rng.choice(iterators), None)

    def reverse(self, t):
        list(reversed(t))

    def reduce(self, t):
        t.sum(self.rng.random() < 0.5)
        t.mean()

    def fill(self, t):
        t.fill(self.value(type(t)))

    def op_assign(self, t):
        t.op_assign(self.tensor())

    def hold_memoryview(self, t):
        self.held.append(memoryview(t))

    def hold_array(self, t):
        self.held.append(np.asarray(t))

    def release(self, t):
        if self.held:
            self.held.pop(self.rng.randrange(len(self.held)))

    def construct_from_array(self, t):
        cls = type(t)
        cls(np.asarray(self.tensor()).astype(CLASSES[cls]))

    def search(self, t):
        self.value(type(t)) in t
        len(t)

    def construct_unconstructed(self, t):
        cls = type(t)
        self.tensors.append(cls.__new__(cls))

    def forget(self, t):
        if len(self.tensors) > 30:
            self.tensors.pop(self.rng.randrange(len(self.tensors)))

    def run(self, steps):
        # New tensors three times as often as any other call, so that most of the pool holds a
        # constructed tensor.
        weights = [3 if op == self.construct else 1 for op in self.operations]
        for step in range(steps):
            operation = self.rng.choices(self.operations, weights)[0]
            try:
                if not self.tensors:
                    self.construct(None)
                operation(self.tensor())
            except EXPECTED:
                pass
            if step % 1000 == 0:
                gc.collect()


if __name__ == "__main__":
    CallSequence(int(sys.argv[1])).run(int(sys.argv[2]))
    print("ok")
