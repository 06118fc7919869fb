// Vemo::BaseTensor: the element-type-erased base of every tensor.
#pragma once

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <iosfwd>
#include <map>
#include <memory>
#include <typeinfo>
#include <vector>

#include "data_tensor.hpp"

namespace Vemo {

namespace detail {
// The products of the size rule for any extents, in size_t arithmetic (wrapping). Returns false
// when the exact products do not fit in size_t, so callers can refuse such extents before any
// change.
bool extentProducts(const std::vector<size_t> &dims, size_t &sliceSize, size_t &size) noexcept;
} // namespace detail

class BaseTensor {
  public:
    // A multi-dimensional index, the first subscript for the first (fastest) extent. Up to
    // inlineCapacity subscripts are held without allocating, so element access stays cheap.
    class Index {
      public:
        Index(std::initializer_list<size_t> subscripts) {
            assign(subscripts.begin(), subscripts.size());
        }
        Index(const std::vector<size_t> &subscripts) {
            assign(subscripts.data(), subscripts.size());
        }

        size_t size() const noexcept { return count_; }
        const size_t *data() const noexcept {
            return count_ <= inlineCapacity ? inline_ : heap_.data();
        }
        size_t operator[](size_t k) const noexcept { return data()[k]; }

      private:
        static constexpr size_t inlineCapacity = 8;
        void assign(const size_t *first, size_t count) {
            count_ = count;
            if (count <= inlineCapacity)
                std::copy(first, first + count, inline_);
            else
                heap_.assign(first, first + count);
        }

        size_t inline_[inlineCapacity] = {};
        std::vector<size_t> heap_;
        size_t count_ = 0;
    };

    virtual void reserve(std::initializer_list<size_t> dims);
    virtual void reserve(const std::vector<size_t> &dims) = 0;
    virtual void resize(std::initializer_list<size_t> dims);
    virtual void resize(const std::vector<size_t> &dims) = 0;
    virtual void reshape(std::initializer_list<size_t> dims);
    virtual void reshape(const std::vector<size_t> &dims);
    virtual void clear() = 0;
    virtual void save(std::ostream &stream) const = 0;
    virtual void load(std::istream &stream) = 0;
    // Host/device synchronisation hooks: this library keeps every tensor on the host.
    virtual void synchronizeDToH() {}
    virtual void synchronizeHToD() {}
    virtual void synchronizeDToHBased() {}
    virtual void synchronizeHBasedToD() {}
    virtual void synchronizeDBasedToH() {}
    virtual void synchronizeHToDBased() {}
    virtual void synchronizeToH(BaseTensor &tensor) const = 0;
    virtual BaseTensor &operator=(const BaseTensor &tensor) = 0;
    virtual bool isValid(int dev = -1);
    virtual void setValid(int dev = -1);
    virtual void clearValid(int dev = -1);
    virtual const std::type_info &getType() const = 0;
    virtual const char *getTypeName() const = 0;
    virtual ~BaseTensor();

    bool empty() const noexcept { return size_ == 0; }
    size_t dimX() const noexcept { return dims_.size() > 0 ? dims_[0] : 0; }
    size_t dimY() const noexcept { return dims_.size() > 1 ? dims_[1] : 0; }
    size_t dimD() const noexcept { return dims_.size() > 2 ? dims_[2] : 0; }
    size_t dimZ() const noexcept {
        const size_t n = dims_.size();
        return n >= 4 ? dims_[n - 2] : n == 3 ? dims_[2] : n == 2 ? dims_[0] : 0;
    }
    size_t dimB() const noexcept { return dims_.empty() ? 0 : dims_.back(); }
    size_t nbDims() const noexcept { return dims_.size(); }
    const std::vector<size_t> &dims() const noexcept { return dims_; }
    size_t size() const noexcept { return size_; }

  protected:
    BaseTensor(const std::vector<size_t> &dims, const std::shared_ptr<std::vector<char>> &valid,
               size_t size, size_t sliceSize);
    // Never copied as a whole: a copy would carry castCache_ along.
    BaseTensor(const BaseTensor &) = delete;

    // The size rule: sliceSize_ is the product of all extents but the last, size_ that times the
    // last extent; both 0 without extents.
    void computeSize();

    static std::shared_ptr<std::vector<char>> newValidityFlag() {
        return std::make_shared<std::vector<char>>(1, char(0));
    }

    std::vector<size_t> dims_;
    std::shared_ptr<std::vector<char>> valid_;
    size_t size_;
    size_t sliceSize_;
    mutable std::map<const std::type_info *, std::shared_ptr<BaseDataTensor>> castCache_;
};

} // namespace Vemo
