// Direct type slots for len(t), t[i] and t[i] = v with an int index, and t[a:b:c].
//
// pybind11 reaches every special method through its generic dispatcher, which costs more than a
// hundred nanoseconds per call, several times NumPy's own len() and indexing. These slots answer
// the common cases directly and hand every other call (other key types, negative or huge indices,
// values that need more than a direct conversion, deletion, instances whose tensor was never
// constructed) to the slot pybind11 installed, so results, errors and messages stay those of the
// registered methods.
#pragma once

#include <limits>
#include <type_traits>

#include <pybind11/pybind11.h>

#include "../tensor/tensor.hpp"
#include "bind_slice.hpp"
#include "instance_tensor.hpp"

namespace Vemo {
namespace python {

template <class T> struct FastSlots {
    static inline lenfunc sequenceLength = nullptr;
    static inline lenfunc mappingLength = nullptr;
    static inline binaryfunc subscript = nullptr;

    static inline objobjargproc assignSubscript = nullptr;

    static Py_ssize_t length(PyObject *self, lenfunc fallback) {
        const Tensor<T> *t = constructedTensor<T>(self);
        if (t == nullptr || t->size() > static_cast<size_t>(PY_SSIZE_T_MAX))
            return fallback(self);
        return static_cast<Py_ssize_t>(t->size());
    }
    static Py_ssize_t lengthOfSequence(PyObject *self) { return length(self, sequenceLength); }
    static Py_ssize_t lengthOfMapping(PyObject *self) { return length(self, mappingLength); }

    // t[a:b:c]: the registered slice overload's result, without the dispatcher.
    static PyObject *slice(PyObject *self, PyObject *key) {
        Tensor<T> *t = constructedTensor<T>(self);
        if (t == nullptr)
            return subscript(self, key);
        try {
            return newTensorObject(detail::sliceOf(*t, detail::selectSlice(key, *t)));
        } catch (...) {
            setPythonErrorFromCurrentException();
            return nullptr;
        }
    }

    static PyObject *item(PyObject *self, PyObject *key) {
        if (PySlice_Check(key))
            return slice(self, key);
        const Tensor<T> *t = PyLong_CheckExact(key) ? constructedTensor<T>(self) : nullptr;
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

    // The values the registered overload takes in its first pass without any conversion step: an
    // exact float for the floating classes, an exact int in range for the integer classes. The
    // result is the registered conversion's (a double narrowed for float).
    static bool directValue(PyObject *value, T &element) {
        if constexpr (std::is_floating_point<T>::value) {
            if (!PyFloat_CheckExact(value))
                return false;
            element = static_cast<T>(PyFloat_AS_DOUBLE(value));
            return true;
        } else if constexpr (std::is_same<T, char>::value) {
            return false; // characters take the registered checks and messages
        } else {
            if (!PyLong_CheckExact(value))
                return false;
            int overflow = 0;
            const long long v = PyLong_AsLongLongAndOverflow(value, &overflow);
            if (overflow == 0 && v == -1 && PyErr_Occurred()) {
                PyErr_Clear();
                return false;
            }
            if (overflow == 0) {
                if constexpr (std::is_signed<T>::value) {
                    if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max())
                        return false;
                } else if (v < 0 ||
                           static_cast<unsigned long long>(v) > std::numeric_limits<T>::max()) {
                    return false;
                }
                element = static_cast<T>(v);
                return true;
            }
            if constexpr (std::is_unsigned<T>::value && sizeof(T) == sizeof(unsigned long long)) {
                if (overflow > 0) { // 2**63 and above
                    const unsigned long long u = PyLong_AsUnsignedLongLong(value);
                    if (u == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
                        PyErr_Clear();
                        return false;
                    }
                    element = static_cast<T>(u);
                    return true;
                }
            }
            return false;
        }
    }

    static int assign(PyObject *self, PyObject *key, PyObject *value) {
        T element;
        Tensor<T> *t =
            value != nullptr && PyLong_CheckExact(key) ? constructedTensor<T>(self) : nullptr;
        // The value first, as the registered overload converts it before the index is compared.
        if (t != nullptr && directValue(value, element)) {
            const size_t index = PyLong_AsSize_t(key);
            if (index != static_cast<size_t>(-1) || !PyErr_Occurred()) {
                if (index >= t->size()) {
                    PyErr_SetString(PyExc_IndexError, "");
                    return -1;
                }
                t->begin()[static_cast<std::ptrdiff_t>(index)] = element;
                return 0;
            }
            PyErr_Clear(); // negative or too large: the registered overloads decide
        }
        return assignSubscript(self, key, value);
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
        if (type->tp_as_mapping != nullptr && type->tp_as_mapping->mp_ass_subscript != nullptr) {
            assignSubscript = type->tp_as_mapping->mp_ass_subscript;
            type->tp_as_mapping->mp_ass_subscript = &assign;
        }
        PyType_Modified(type);
    }
};

} // namespace python
} // namespace Vemo
