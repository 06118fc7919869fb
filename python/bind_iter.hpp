#pragma once

#include <cstddef>
#include <vector>

#include <pybind11/pybind11.h>

#include "../tensor/tensor.hpp"

namespace Vemo {
namespace python {
namespace detail {

// A position in a tensor's window that reads through the tensor at every step. The store seen at
// iter(t) (its vector, its buffer and its element count) is checked before each read: once any of
// them changed (a resize, a clear, a regrow, even back to the old count) the cursor compares equal
// to the end for good, so the iteration stops instead of reading positions that may be gone.
template <class T> class WindowCursor {
  public:
    WindowCursor(const Tensor<T> &t, size_t position) : tensor_(&t), position_(position) {
        const std::vector<T> &store = t.data();
        store_ = &store;
        buffer_ = store.data();
        storeCount_ = store.size();
        offset_ = static_cast<size_t>(t.begin() - store.begin());
    }

    WindowCursor &operator++() {
        ++position_;
        return *this;
    }

    T operator*() const { return buffer_[offset_ + position_]; }

    bool operator==(const WindowCursor &other) const {
        return position_ == other.position_ || !storeUnchanged();
    }
    bool operator!=(const WindowCursor &other) const { return !(*this == other); }

  private:
    bool storeUnchanged() const {
        if (detached_)
            return false;
        const std::vector<T> &store = tensor_->data();
        if (&store != store_ || store.data() != buffer_ || store.size() != storeCount_)
            detached_ = true;
        return !detached_;
    }

    const Tensor<T> *tensor_;
    size_t position_;
    const std::vector<T> *store_;
    const T *buffer_;
    size_t storeCount_;
    size_t offset_;
    mutable bool detached_ = false;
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
            return py::make_iterator(first, last);
        },
        py::keep_alive<0, 1>());
}

} // namespace python
} // namespace Vemo
