"""Module start-up: contents, class registration, version refusal, exception translation."""

import glob
import os
import subprocess
import sys

import pytest

import libVemo
from conftest import ELEMENT_TYPES

CLASS_NAMES = ["BaseTensor"] + ["Tensor_" + et.name for et in ELEMENT_TYPES]


def test_module_holds_exactly_the_twelve_classes():
    public = sorted(k for k in vars(libVemo) if not k.startswith("__"))
    assert public == sorted(CLASS_NAMES)
    assert libVemo.__doc__ is None
    for name in CLASS_NAMES:
        cls = getattr(libVemo, name)
        assert isinstance(cls, type)
        assert cls.__name__ == name
        assert cls.__module__ == "libVemo"


def test_typed_classes_derive_from_basetensor(element_type):
    mro = [c.__name__ for c in element_type.cls.__mro__]
    assert mro == ["Tensor_" + element_type.name, "BaseTensor", "pybind11_object", "object"]


def test_long_long_class_is_named_with_a_blank():
    assert not hasattr(libVemo, "Tensor_long_long")
    cls = getattr(libVemo, "Tensor_long long")
    assert cls([2]).getTypeName() == "x"


def _other_interpreters():
    """CPython interpreters of another minor version than this one, found in pyenv."""
    found = {}
    mine = "%d.%d" % sys.version_info[:2]
    root = os.environ.get("PYENV_ROOT", "/root/.pyenv")
    for path in sorted(glob.glob(os.path.join(root, "versions/3.*/bin/python3"))):
        version = path.split("/")[-3]
        minor = ".".join(version.split(".")[:2])
        if minor != mine and os.access(path, os.X_OK):
            found[minor] = path
    return list(found.values())


@pytest.mark.parametrize("interpreter", _other_interpreters() or [None])
def test_other_minor_version_is_refused_with_both_versions_named(interpreter):
    if interpreter is None:
        pytest.skip("no interpreter of another minor version installed")
    folder = os.path.dirname(libVemo.__file__)
    code = (
        "import sys\n"
        "try:\n"
        "    import libVemo\n"
        "except ImportError as e:\n"
        "    print(repr(str(e))); print(repr(sys.version))\n"
        "else:\n"
        "    print('LOADED')\n"
    )
    env = dict(os.environ, PYTHONPATH=folder)
    out = subprocess.run(
        [interpreter, "-c", code], env=env, capture_output=True, text=True, timeout=60
    ).stdout.splitlines()
    assert out and out[0] != "LOADED", "another minor version imported the module"
    message = eval(out[0])
    if "undefined symbol" in message:
        pytest.skip("this interpreter cannot load the module far enough to run its check")
    built = "%d.%d" % sys.version_info[:2]
    assert message == (
        "Python version mismatch: module was compiled for Python %s, "
        "but the interpreter version is incompatible: %s." % (built, eval(out[1]))
    )


# Native failures as Python sees them; texts pass unchanged, a trailing newline included.
TRANSLATIONS = [
    (
        lambda: libVemo.Tensor_float([2, 3]).reshape([4]),
        RuntimeError,
        "Tensor<T>::reshape(): new size (4  = 4) does not match current size (2 3  = 6)\n",
    ),
    (
        lambda: libVemo.Tensor_double([2**62]),
        ValueError,
        "cannot create std::vector larger than max_size()",
    ),
    pytest.param(
        lambda: libVemo.Tensor_unsigned_char([2**50]),
        MemoryError,
        "std::bad_alloc",
        marks=pytest.mark.huge_allocation,
    ),
    (
        lambda: libVemo.Tensor_float([1]).op_assign(libVemo.Tensor_char([1])),
        RuntimeError,
        "tensor_cast(): tensor type not supported!",
    ),
]


@pytest.mark.parametrize("call, error, text", TRANSLATIONS)
def test_native_failures_are_translated(call, error, text):
    with pytest.raises(error) as info:
        call()
    assert str(info.value) == text


def test_refused_arguments_list_every_signature():
    t = libVemo.Tensor_float()
    with pytest.raises(TypeError) as info:
        t.resize("ab")
    assert str(info.value) == (
        "resize(): incompatible function arguments. The following argument types are supported:\n"
        "    1. (self: libVemo.BaseTensor, dims: List[int]) -> None\n"
        "\n"
        "Invoked with: %r, 'ab'" % t
    )


def test_objects_stay_usable_after_a_failure():
    t = libVemo.Tensor_int([2, 3], 4)
    for bad in (lambda: t.reshape([5]), lambda: t.resize([2**40, 2**40]), lambda: t.resize("x")):
        with pytest.raises((RuntimeError, ValueError, TypeError)):
            bad()
    assert t.dims() == [2, 3]
    assert memoryview(t).tolist() == [[4, 4], [4, 4], [4, 4]]
