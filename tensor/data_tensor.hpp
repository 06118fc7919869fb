// Element stores: Vemo::BaseDataTensor and Vemo::DataTensor<T>. A store holds elements only;
// which of them a tensor shows (its window) is the tensor's business. Stores are made with
// std::make_shared, held through std::shared_ptr by every tensor and cache entry that shows them,
// and never copied: copies and views of a tensor share one store.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <utility>
#include <vector>

namespace Vemo {

namespace detail {
// The refusal of a change to a store that Python's buffer exports point into.
[[noreturn]] inline void refuseExportedStore() {
    throw std::runtime_error("Existing exports of data: object cannot be re-sized");
}
} // namespace detail

// Common base of the stores of all element types, so conversion caches can hold any of them.
class BaseDataTensor {
  public:
    // Virtual, so a cache entry releases its store as the DataTensor<T> it is.
    virtual ~BaseDataTensor() = default;
};

template <class T> class DataTensor : public BaseDataTensor {
  public:
    // A store of its own copy of values (inner vectors copied deeply).
    explicit DataTensor(const std::vector<T> &values) : pendingSize_(0), values_(values) {}
    // Takes over a vector built for the store, so new elements are written once, not copied.
    explicit DataTensor(std::vector<T> &&values) noexcept
        : pendingSize_(0), values_(std::move(values)) {}
    // A conversion store of n elements, allocated and value-initialised at the first access.
    explicit DataTensor(size_t n) : pendingSize_(n) {}
    // Frees the elements; it runs when the last holder lets the store go.
    ~DataTensor() override = default;

    // Every read or write of the elements goes through here, so a pending count takes effect
    // once, at the first access, whichever tensor sharing the store makes it.
    std::vector<T> &elements() {
        if (pendingSize_ != 0) {
            values_.resize(pendingSize_);
            pendingSize_ = 0;
            ++changes_;
        }
        return values_;
    }

    // The access of every operation that may move, free or re-count the elements (shape changes,
    // clear, growth, load, swap): refused while a buffer export points into them, and counted as
    // a change, which live Python iterators compare against the count they started from.
    std::vector<T> &elementsToChange() {
        if (exports_ != 0)
            detail::refuseExportedStore();
        ++changes_;
        return elements();
    }

    size_t pendingSize_;    // an element count still to be applied, 0 when there is none
    std::vector<T> values_; // the elements, bit-packed for bool
    size_t exports_ = 0;    // live buffer exports (Python consumers) pointing into values_
    size_t changes_ = 0;    // calls that moved, freed or re-counted values_, or may have
};

} // namespace Vemo
