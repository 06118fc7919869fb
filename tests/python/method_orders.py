"""Metaclasses whose mro() rewrites a class's method resolution order, for the tests of methods
reached through such an order (test_method_order.py, and the hostile module's class changes)."""

import libVemo

PYBIND11_OBJECT = libVemo.BaseTensor.__bases__[0]


def inserting(name, extra, when=lambda: True):
    """A metaclass whose mro() puts `extra` second in the order of the class called `name`."""

    class Inserting(type(libVemo.BaseTensor)):
        def mro(cls):
            order = super().mro()
            if cls.__name__ == name and when():
                order.insert(1, extra)
            return order

    return Inserting


def without_pybind11_object(when=lambda: True):
    """A metaclass whose mro() leaves pybind11's instance base out of every order it makes."""

    class NoInstanceBase(type(libVemo.BaseTensor)):
        def mro(cls):
            order = super().mro()
            return [k for k in order if k is not PYBIND11_OBJECT] if when() else order

    return NoInstanceBase
