// obj.__class__ = C between the module's classes.
//
// CPython allows the assignment between classes of one memory layout, and every pybind11 class has
// the layout of pybind11's instance base. But an instance's storage holds the C++ object of its own
// class: through another class a Tensor<float> would be read as a Tensor<double>, or as a
// BaseTensor without the offset of its virtual base. CPython refuses the assignment between
// classes whose deallocators differ, so each class of the module frees its instances through a
// function of its own. (Python subclasses get CPython's own deallocator; its layout check refuses
// subclasses of two different classes.)
#pragma once

#include <pybind11/pybind11.h>

namespace Vemo {
namespace python {

template <class Bound> struct OwnDeallocator {
    static inline freefunc inherited = nullptr;
    static void free(void *self) { inherited(self); }

    static void install(pybind11::handle cls) {
        auto *type = reinterpret_cast<PyTypeObject *>(cls.ptr());
        inherited = type->tp_free;
        type->tp_free = &free;
        PyType_Modified(type);
    }
};

} // namespace python
} // namespace Vemo
