/*
 * Keeps a tensor's extents, element count, slice size and validity flag, which tensors can share.
 * extentProducts derives the slice size (the product of every extent but the last) and the total
 * count, and reports whether both are exact. reshape uses it to accept new extents only when they
 * describe the same count.
 */
#include "../base_tensor.hpp"

#include <algorithm>
#include <sstream>
#include <stdexcept>

namespace Vemo {

BaseTensor::BaseTensor(const std::vector<size_t> &dims,
                       const std::shared_ptr<std::vector<char>> &valid, size_t size,
                       size_t sliceSize)
    : dims_(dims), valid_(valid), size_(size), sliceSize_(sliceSize) {}

BaseTensor::~BaseTensor() = default;

// Example: dims {2,3,4} give sliceSize 6 and size 24. Empty dims give 0 and 0 and count as exact.
// A wrapped product returns false.
bool detail::extentProducts(const std::vector<size_t> &dims, size_t &sliceSize,
                            size_t &size) noexcept {
    if (dims.empty()) {
        sliceSize = 0;
        size = 0;
        return true;
    }
    bool wrapped = false, zero = false;
    size_t product = 1;
    for (size_t k = 0; k + 1 < dims.size(); ++k) {
        wrapped |= __builtin_mul_overflow(product, dims[k], &product);
        zero |= dims[k] == 0;
    }
    sliceSize = product;
    // A zero extent before the last makes both products exactly 0, whatever wrapped before it.
    const bool sliceExact = !wrapped || zero;
    const bool sizeWrapped = __builtin_mul_overflow(product, dims.back(), &size);
    return sliceExact && !sizeWrapped;
}

void BaseTensor::computeSize() { detail::extentProducts(dims_, sliceSize_, size_); }

void BaseTensor::reserve(std::initializer_list<size_t> dims) { reserve(std::vector<size_t>(dims)); }
void BaseTensor::resize(std::initializer_list<size_t> dims) { resize(std::vector<size_t>(dims)); }
void BaseTensor::reshape(std::initializer_list<size_t> dims) { reshape(std::vector<size_t>(dims)); }

void BaseTensor::reshape(const std::vector<size_t> &dims) {
    size_t newSliceSize, newSize;
    const bool fits = detail::extentProducts(dims, newSliceSize, newSize);
    // A wrapped product is refused even if it happens to equal size_. size_ stays unchanged
    // because it already matches.
    if (!fits || newSize != size_) {
        std::stringstream message;
        message << "Tensor<T>::reshape(): new size (";
        for (size_t d : dims)
            message << d << " ";
        message << " = " << newSize << ") does not match current size (";
        for (size_t d : dims_)
            message << d << " ";
        message << " = " << size_ << ")" << std::endl;
        throw std::runtime_error(message.str());
    }
    dims_ = dims;
    sliceSize_ = newSliceSize;
}

// The device argument is ignored: every device reads and writes entry 0 of the shared flag vector.
bool BaseTensor::isValid(int /*dev*/) { return (*valid_)[0] != 0; }
void BaseTensor::setValid(int /*dev*/) { (*valid_)[0] = 1; }
void BaseTensor::clearValid(int /*dev*/) { (*valid_)[0] = 0; }

} // namespace Vemo
