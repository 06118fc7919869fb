"""First imports that the module meets once per process: NumPy's, which the array constructor
runs when it first needs NumPy's C interface, and its own first import in a sub-interpreter.

Code run by NumPy's first import (an import hook, an audit hook) may build a tensor that needs
that interface again, and another thread may need it meanwhile. Both used to end the process: an
uncaught recursive initialisation, and a wait for the interpreter lock that never ended. A first
import of the module in a sub-interpreter waited for that lock forever too.

Each case runs in a fresh interpreter and prints what it saw: a hang fails as a timeout, an abort
by its exit code.
"""

import subprocess
import textwrap

import pytest

from conftest import needs_numpy, run_isolated

BEING_IMPORTED = (
    "ImportError: NumPy is being imported: the array constructor cannot run until that import "
    "completes"
)
SUB_INTERPRETER_FIRST = (
    "ImportError: libVemo must be imported in the main interpreter before a sub-interpreter "
    "imports it"
)
INCOMPATIBLE = (
    "TypeError: __init__(): incompatible constructor arguments. The following argument types "
    "are supported:"
)

NUMPY_PRELUDE = """
import sys, threading, time
import libVemo
T = libVemo.Tensor_float
NamedLikeAnArray = type("numpy.ndarray", (), {})
# Ways into NumPy's C interface: the array slot (an object of a type named numpy.ndarray) and
# the caster of the array overload (any argument that reaches it).
ROUTES = {
    "slot": lambda: T(NamedLikeAnArray()),
    "overload": lambda: T.__init__(T.__new__(T), object()),
    "list": lambda: list(T([1.5, 2.5])),
}

def outcome(call):
    try:
        return call()
    except Exception as e:
        return "%s: %s" % (type(e).__name__, str(e).splitlines()[0])

def during_first_import(hook, action):
    # action() runs once, while numpy.core.multiarray is imported for the first time.
    fired = []
    def fire(name):
        if name == "numpy.core.multiarray" and not fired:
            fired.append(True)
            action()
    if hook == "finder":
        class Finder:
            def find_spec(self, name, path, target=None):
                fire(name)
        sys.meta_path.insert(0, Finder())
    else:
        sys.addaudithook(lambda event, args: event == "import" and fire(args[0]))
"""

REENTRY = """
during_first_import({hook!r}, lambda: print("inner", outcome(ROUTES[{inner!r}])))
print("outer", outcome(ROUTES[{outer!r}]))
import numpy as np
print("later", list(T(np.arange(3, dtype=np.float32))), outcome(ROUTES[{inner!r}]).split(":")[0])
"""
OUTER_OUTCOMES = {"list": "[1.5, 2.5]", "slot": INCOMPATIBLE}


def reentry(hook, outer, inner):
    return pytest.param(
        NUMPY_PRELUDE + REENTRY.format(hook=hook, outer=outer, inner=inner),
        [
            "inner " + BEING_IMPORTED,
            "outer " + OUTER_OUTCOMES[outer],
            "later [0.0, 1.0, 2.0] TypeError",  # the inner call's usual refusal, once ready
        ],
        marks=needs_numpy,
        id=f"{inner} inside {outer}, from the {hook}",
    )


def script(prelude, body):
    return prelude + textwrap.dedent(body)


SUB_INTERPRETER_PRELUDE = '''
import _xxsubinterpreters as interpreters

USE = """
try:
    import libVemo
except ImportError as e:
    print("sub ImportError:", e, flush=True)
else:
    t = libVemo.Tensor_int([3], 2)
    t[0] = 5
    print("sub", list(t), t.sum(), isinstance(t, libVemo.BaseTensor), flush=True)
"""

def in_sub_interpreter():
    sub = interpreters.create()
    try:
        interpreters.run_string(sub, USE)
    finally:
        interpreters.destroy(sub)

def in_main():
    import libVemo
    t = libVemo.Tensor_int([2], 7)
    print("main", list(t), t.sum(), flush=True)
'''

CASES = [
    reentry("finder", "list", "slot"),
    reentry("finder", "list", "overload"),
    reentry("audit hook", "list", "slot"),
    reentry("audit hook", "slot", "overload"),
    pytest.param(
        script(
            NUMPY_PRELUDE,
            """
            # Another thread that needs the interface meanwhile waits for it.
            other = threading.Thread(target=lambda: print("thread", outcome(ROUTES["list"])))
            def start_and_yield():
                other.start()
                time.sleep(0.2)
            during_first_import("finder", start_and_yield)
            made = outcome(ROUTES["list"])
            other.join()
            print("outer", made)
            """,
        ),
        ["thread [1.5, 2.5]", "outer [1.5, 2.5]"],
        marks=needs_numpy,
        id="another thread during the first import",
    ),
    pytest.param(
        script(
            NUMPY_PRELUDE,
            """
            # NumPy's first import fails twice, once through each route, then succeeds.
            refusals = []
            class Refuser:
                def find_spec(self, name, path, target=None):
                    if name == "numpy.core.multiarray" and len(refusals) < 2:
                        refusals.append(name)
                        raise ImportError("refused by the hook")
            sys.meta_path.insert(0, Refuser())
            for route in ("overload", "slot", "list"):
                try:
                    print(route, ROUTES[route]())
                except ImportError as e:
                    chain = []
                    while e is not None:
                        chain.append(str(e))
                        e = e.__cause__ or e.__context__
                    print(route, "ImportError", any("refused by the hook" in m for m in chain))
            import numpy as np
            print(list(T(np.arange(3, dtype=np.float32))))
            """,
        ),
        [
            "overload ImportError True",
            "slot ImportError True",
            "list [1.5, 2.5]",
            "[0.0, 1.0, 2.0]",
        ],
        marks=needs_numpy,
        id="a failed first import is tried again",
    ),
    pytest.param(
        script(
            SUB_INTERPRETER_PRELUDE,
            """
            in_sub_interpreter()
            in_sub_interpreter()
            in_main()
            in_sub_interpreter()
            """,
        ),
        ["sub " + SUB_INTERPRETER_FIRST] * 2 + ["main [7, 7] 14.0", "sub [5, 2, 2] 9.0 True"],
        id="sub-interpreter first, then main",
    ),
    pytest.param(
        script(
            SUB_INTERPRETER_PRELUDE,
            """
            in_main()
            in_sub_interpreter()
            in_sub_interpreter()
            in_main()
            """,
        ),
        ["main [7, 7] 14.0"] + ["sub [5, 2, 2] 9.0 True"] * 2 + ["main [7, 7] 14.0"],
        id="sub-interpreter after main",
    ),
]


@pytest.mark.parametrize("code, expected", CASES)
def test_first_import_ends_and_later_uses_work(code, expected):
    try:
        result = run_isolated(code)
    except subprocess.TimeoutExpired:
        pytest.fail("the child process hung")
    assert result.returncode == 0, f"exit code {result.returncode}\n{result.stderr[-3000:]}"
    assert result.stdout.splitlines() == expected, result.stderr[-3000:]
