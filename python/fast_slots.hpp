// Direct type slots for len(t) and t[i] with an int index.
//
// pybind11 reaches every special method through its generic dispatcher, which costs more than a
// hundred nanoseconds per call, several times NumPy's own len() and indexing. These slots answer
// the common cases directly and hand every other call (slices, other key types, negative or huge
// indices, instances whose tensor was never constructed) to the slot pybind11 installed, so
// results, errors and messages stay those of the registered methods.
#pragma once

#include <pybind11/pybind11.h>

#include "../tensor/tensor.hpp"

namespace Vemo {
namespace python {

template <class T> struct FastSlots {
    static inline lenfunc sequenceLength = nullptr;
    static inline lenfunc mappingLength = nullptr;
    static inline binaryfunc subscript = nullptr;

    // The tensor of an instance in pybind11's simple layout; null for anything else.
    static const Tensor<T> *tensorOf(PyObject *self) {
        auto *inst = reinterpret_cast<pybind11::detail::instance *>(self);
        if (!inst->simple_layout || !inst->simple_holder_constructed)
            return nullptr;
        return static_cast<const Tensor<T> *>(inst->simple_value_holder[0]);
    }

    static Py_ssize_t length(PyObject *self, lenfunc fallback) {
        const Tensor<T> *t = tensorOf(self);
        if (t == nullptr || t->size() > static_cast<size_t>(PY_SSIZE_T_MAX))
            return fallback(self);
        return static_cast<Py_ssize_t>(t->size());
    }
    static Py_ssize_t lengthOfSequence(PyObject *self) { return length(self, sequenceLength); }
    static Py_ssize_t lengthOfMapping(PyObject *self) { return length(self, mappingLength); }

    static PyObject *item(PyObject *self, PyObject *key) {
        const Tensor<T> *t = PyLong_CheckExact(key) ? tensorOf(self) : nullptr;
        if (t != nullptr) {
            const size_t index = PyLong_AsSize_t(key);
            if (index != static_cast<size_t>(-1) || !PyErr_Occurred()) {
                if (index >= t->size()) {
                    PyErr_SetString(PyExc_IndexError, "");
                    return nullptr;
                }
                try {
                    return pybind11::cast(t->begin()[static_cast<std::ptrdiff_t>(index)])
                        .release()
                        .ptr();
                } catch (pybind11::error_already_set &e) {
                    e.restore();
                    return nullptr;
                }
            }
            PyErr_Clear(); // negative or too large: the registered overloads decide
        }
        return subscript(self, key);
    }

    template <class Class> static void install(Class &cls) {
        auto *type = reinterpret_cast<PyTypeObject *>(cls.ptr());
        if (type->tp_as_sequence != nullptr && type->tp_as_sequence->sq_length != nullptr) {
            sequenceLength = type->tp_as_sequence->sq_length;
            type->tp_as_sequence->sq_length = &lengthOfSequence;
        }
        if (type->tp_as_mapping != nullptr && type->tp_as_mapping->mp_length != nullptr) {
            mappingLength = type->tp_as_mapping->mp_length;
            type->tp_as_mapping->mp_length = &lengthOfMapping;
        }
        if (type->tp_as_mapping != nullptr && type->tp_as_mapping->mp_subscript != nullptr) {
            subscript = type->tp_as_mapping->mp_subscript;
            type->tp_as_mapping->mp_subscript = &item;
        }
        PyType_Modified(type);
    }
};

} // namespace python
} // namespace Vemo
