"""Random sequences of calls on the tensor classes: run as a script, with a seed and a step count.

Every call may fail with a Python exception; none may crash the interpreter or trip a sanitizer.
"""
import random, sys, gc
import numpy as np
import libVemo
names = ["float","double","char","unsigned_char","short","int","unsigned_int","long","unsigned_long","long long","unsigned_long_long"]
classes = [getattr(libVemo, "Tensor_" + n) for n in names]
rng = random.Random(int(sys.argv[1]))
def val(cls):
    if cls is classes[2]: return rng.choice(["a", "\x80", b"z", "\0"])
    if cls in classes[:2]: return rng.uniform(-1e3, 1e3)
    return rng.randint(0, 100)
pool = []
views = []
for step in range(int(sys.argv[2])):
    op = rng.randrange(22)
    try:
        if op == 0 or not pool:
            cls = rng.choice(classes)
            pool.append(cls([rng.randint(0, 4) for _ in range(rng.randint(0, 3))], val(cls)))
        t = rng.choice(pool); cls = type(t)
        if op == 1: t.resize([rng.randint(0, 5) for _ in range(rng.randint(0, 3))])
        elif op == 2: t.clear()
        elif op == 3: t[rng.randint(-2, 6)] = val(cls)
        elif op == 4: t[rng.randint(-2, 6)]
        elif op == 5: t[rng.randint(-3, 6):rng.randint(-3, 6):rng.choice([1, 2, -1, -2])]
        elif op == 6:
            s = slice(rng.randint(-3, 6), rng.randint(-3, 6), rng.choice([1, -1, 2]))
            t[s] = rng.choice([t, val(cls), rng.choice(pool)])
        elif op == 7: str(t)
        elif op == 8: views.append(iter(t))
        elif op == 9 and views:
            it = rng.choice(views); next(it, None)
        elif op == 10: list(reversed(t))
        elif op == 11: t.sum(rng.random() < 0.5); t.mean()
        elif op == 12: t.fill(val(cls))
        elif op == 13: t.op_assign(rng.choice(pool))
        elif op == 14: views.append(memoryview(t))
        elif op == 15 and views: views.pop(rng.randrange(len(views)))
        elif op == 16: views.append(np.asarray(t))
        elif op == 17: cls(np.asarray(rng.choice(pool)))
        elif op == 18: t.reshape([rng.randint(0, 6) for _ in range(rng.randint(0, 3))])
        elif op == 19: val(cls) in t; len(t)
        elif op == 20: pool.append(cls.__new__(cls))
        elif op == 21 and len(pool) > 30: pool.pop(rng.randrange(len(pool)))
    except (TypeError, ValueError, IndexError, RuntimeError, BufferError, StopIteration, UnicodeDecodeError, OverflowError, MemoryError):
        pass
    if step % 1000 == 0: gc.collect()
print("ok")
