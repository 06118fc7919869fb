// iter(t): pybind11's iterator over the window, with a direct next() slot in front of its
// dispatcher.
#pragma once

#include <cstddef>
#include <vector>

#include <pybind11/pybind11.h>

#include "../tensor/tensor.hpp"
#include "class_assignment.hpp"
#include "instance_tensor.hpp"
#include "tensor_caster.hpp"

namespace Vemo {
namespace python {
namespace detail {

// A position in a tensor's window, read from the store when it is reached. Once the store changed
// since iter(t) (its change count moved: a resize, a clear, a regrow, a load, a swap, even back to
// the old count and the same buffer) or the position left the store, the cursor compares equal to
// the end for good, so the iteration stops instead of reading positions that may be gone. A tensor
// never changes its store object, and the iterator keeps the tensor alive.
template <class T> class WindowCursor {
  public:
    WindowCursor(const Tensor<T> &t, size_t position)
        : store_(&Vemo::detail::StoreAccess::of(t)), position_(position) {
        const std::vector<T> &values = t.data(); // applies a pending store size first
        offset_ = static_cast<size_t>(t.begin() - values.begin());
        changes_ = store_->changes_;
    }

    WindowCursor &operator++() {
        ++position_;
        return *this;
    }

    T operator*() const { return store_->values_[offset_ + position_]; }

    bool operator==(const WindowCursor &other) const {
        return position_ == other.position_ || store_->changes_ != changes_ ||
               offset_ + position_ >= store_->values_.size();
    }
    bool operator!=(const WindowCursor &other) const { return !(*this == other); }

  private:
    const DataTensor<T> *store_;
    size_t position_;
    size_t offset_;
    size_t changes_;
};

template <class T>
using IteratorState =
    pybind11::detail::iterator_state<pybind11::detail::iterator_access<WindowCursor<T>>,
                                     pybind11::return_value_policy::reference_internal,
                                     WindowCursor<T>, WindowCursor<T>, T>;

} // namespace detail
} // namespace python
} // namespace Vemo

PYBIND11_NAMESPACE_BEGIN(PYBIND11_NAMESPACE)
PYBIND11_NAMESPACE_BEGIN(detail)
// The iterator's methods refuse an instance made by type(it).__new__ alone, whose state was never
// built, instead of reading the raw storage pybind11 would hand them.
template <class T>
class type_caster<Vemo::python::detail::IteratorState<T>>
    : public constructed_tensor_caster<Vemo::python::detail::IteratorState<T>> {};
PYBIND11_NAMESPACE_END(detail)
PYBIND11_NAMESPACE_END(PYBIND11_NAMESPACE)

namespace Vemo {
namespace python {
namespace detail {

// next(it) without the dispatcher: the same steps as the registered __next__ (which stays for
// it.__next__()), on the same state. Instances whose state was never built, or whose storage does
// not hold it, go to the registered slot, which refuses them.
template <class T> struct IteratorSlot {
    using State = IteratorState<T>;
    static inline iternextfunc registered = nullptr;
    static inline const pybind11::detail::type_info *stateType = nullptr;

    static PyObject *next(PyObject *self) {
        State *held = constructedValue<State>(self, stateType);
        if (held == nullptr)
            return registered(self);
        State &s = *held;
        if (!s.first_or_done)
            ++s.it;
        else
            s.first_or_done = false;
        if (s.it == s.end) {
            s.first_or_done = true;
            return nullptr; // StopIteration, without building the exception
        }
        try {
            return pybind11::detail::make_caster<T>::cast(
                       *s.it, pybind11::return_value_policy::reference_internal, self)
                .ptr();
        } catch (...) {
            setPythonErrorFromCurrentException();
            return nullptr;
        }
    }

    // Once, when the first iterator of T made the iterator class (it must hold State): a later
    // assignment to the class's __next__ then wins, as for any Python class.
    static void install(PyTypeObject *type) {
        if (registered != nullptr)
            return;
        const pybind11::detail::type_info *info = pybind11::detail::get_type_info(type);
        if (info == nullptr || *info->cpptype != typeid(State))
            return;
        registered = type->tp_iternext;
        type->tp_iternext = &next;
        stateType = info;
        PyType_Modified(type);
        // pybind11's iterator classes share one deallocator, which lets CPython move an iterator
        // to the class of another element type.
        OwnDeallocator<State>::install(reinterpret_cast<PyObject *>(type));
    }
};

} // namespace detail

// iter(t): walks the window in flat order and keeps the tensor alive while the iterator lives.
template <class T, class Class> void bindIteration(Class &cls) {
    namespace py = pybind11;
    cls.def(
        "__iter__",
        [](const Tensor<T> &t) {
            const detail::WindowCursor<T> last(t, t.size());
            const detail::WindowCursor<T> first(t, 0);
            py::iterator it = py::make_iterator(first, last);
            detail::IteratorSlot<T>::install(Py_TYPE(it.ptr()));
            return it;
        },
        py::keep_alive<0, 1>());
}

} // namespace python
} // namespace Vemo
