// Element stores: Vemo::BaseDataTensor and Vemo::DataTensor<T>.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace Vemo {

// Common base of the stores of all element types, so conversion caches can hold any of them.
class BaseDataTensor {
  public:
    virtual ~BaseDataTensor() = default;
};

template <class T> class DataTensor : public BaseDataTensor {
  public:
    explicit DataTensor(const std::vector<T> &values) : pendingSize_(0), values_(values) {}
    // Takes over a vector built for the store, so new elements are written once, not copied.
    explicit DataTensor(std::vector<T> &&values) noexcept
        : pendingSize_(0), values_(std::move(values)) {}
    // A conversion store: no element is allocated until the first access.
    explicit DataTensor(size_t n) : pendingSize_(n) {}
    ~DataTensor() override = default;

    // Every read or write of the elements goes through here, so a pending count takes effect
    // once, at the first access, whichever tensor sharing the store makes it.
    std::vector<T> &elements() {
        if (pendingSize_ != 0) {
            values_.resize(pendingSize_);
            pendingSize_ = 0;
        }
        return values_;
    }

    size_t pendingSize_;
    std::vector<T> values_;
};

} // namespace Vemo
