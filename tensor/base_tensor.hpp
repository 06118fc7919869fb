// Vemo::BaseTensor: the element-type-erased base of every tensor. Code that does not know a
// tensor's element type queries, reshapes, resizes, clears, saves, loads, assigns and identifies
// it through a BaseTensor&; Vemo::Tensor<T> (tensor.hpp) defines the pure operations.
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
        // The subscripts are copied; the index keeps no reference to its argument.
        Index(std::initializer_list<size_t> subscripts) {
            assign(subscripts.begin(), subscripts.size());
        }
        Index(const std::vector<size_t> &subscripts) {
            assign(subscripts.data(), subscripts.size());
        }

        // The subscripts as held. Element access reads as many of them as the tensor has extents
        // and never consults size().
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

    // New extents, with capacity for their element count in the whole store (Tensor<T>::reserve).
    // The list form copies the list and calls the vector form through virtual dispatch.
    virtual void reserve(std::initializer_list<size_t> dims);
    virtual void reserve(const std::vector<size_t> &dims) = 0;
    // New extents, with the whole store resized to their element count from its first element,
    // whatever the offset (Tensor<T>::resize). The list form calls the vector form.
    virtual void resize(std::initializer_list<size_t> dims);
    virtual void resize(const std::vector<size_t> &dims) = 0;
    // New extents over the same elements: store, offset and window stay, so a view reshapes
    // within its own window. Extents that do not describe size() elements throw
    // std::runtime_error "Tensor<T>::reshape(): new size (4 2  = 8) does not match current size
    // (2 3  = 6)\n" (every extent followed by a blank), leaving the tensor as it was.
    virtual void reshape(std::initializer_list<size_t> dims);
    virtual void reshape(const std::vector<size_t> &dims);
    // No extents and an empty whole store (Tensor<T>::clear).
    virtual void clear() = 0;
    // One binary record of the window, written or read at the stream's position; load gives the
    // tensor the record's extents and elements (Tensor<T>::save, load).
    virtual void save(std::ostream &stream) const = 0;
    virtual void load(std::istream &stream) = 0;
    // Host/device synchronisation hooks: this library keeps every tensor on the host, so they do
    // nothing.
    virtual void synchronizeDToH() {}
    virtual void synchronizeHToD() {}
    // Four more hooks of the same kind, which do nothing either.
    virtual void synchronizeDToHBased() {}
    virtual void synchronizeHBasedToD() {}
    virtual void synchronizeDBasedToH() {}
    virtual void synchronizeHToDBased() {}
    // Gives the target this tensor's extents through its resize, then this tensor's elements,
    // converted to its element type, through its operator= (Tensor<T>::synchronizeToH).
    virtual void synchronizeToH(BaseTensor &tensor) const = 0;
    // Copies the source's window, converted to this tensor's element type, over this window from
    // its start; the extents never change (Tensor<T>::operator=).
    virtual BaseTensor &operator=(const BaseTensor &tensor) = 0;
    // The validity flag, 0 when a tensor is built and shared by its copies, views, clones and
    // conversion results; dev is ignored. Nothing in the library reads or sets it.
    virtual bool isValid(int dev = -1);
    virtual void setValid(int dev = -1);
    virtual void clearValid(int dev = -1);
    // typeid of the element type, one object per type (compare addresses), and its name(): the
    // compiler's code, such as "f" for float.
    virtual const std::type_info &getType() const = 0;
    virtual const char *getTypeName() const = 0;
    // Virtual, so deleting a tensor through a BaseTensor* destroys it whole.
    virtual ~BaseTensor();

    // True when the window holds no element, also with extents such as {3, 0}.
    bool empty() const noexcept { return size_ == 0; }
    // The first, second and third extent; 0 when there are fewer.
    size_t dimX() const noexcept { return dims_.size() > 0 ? dims_[0] : 0; }
    size_t dimY() const noexcept { return dims_.size() > 1 ? dims_[1] : 0; }
    size_t dimD() const noexcept { return dims_.size() > 2 ? dims_[2] : 0; }
    // Not one fixed index: the extent before the last from four extents on, the third (the last)
    // with three, the first with two, 0 with fewer.
    size_t dimZ() const noexcept {
        const size_t n = dims_.size();
        return n >= 4 ? dims_[n - 2] : n == 3 ? dims_[2] : n == 2 ? dims_[0] : 0;
    }
    // The last, outermost extent; 0 without extents.
    size_t dimB() const noexcept { return dims_.empty() ? 0 : dims_.back(); }
    // dims() is a reference to the extents; size() counts the window's elements, their product
    // (0 without extents), while the store may hold more or, once another tensor shrank it, fewer.
    size_t nbDims() const noexcept { return dims_.size(); }
    const std::vector<size_t> &dims() const noexcept { return dims_; }
    size_t size() const noexcept { return size_; }

  protected:
    // Stores the counts as given; the typed constructors apply computeSize where they set extents.
    BaseTensor(const std::vector<size_t> &dims, const std::shared_ptr<std::vector<char>> &valid,
               size_t size, size_t sliceSize);
    // Never copied as a whole: a copy would carry castCache_ along.
    BaseTensor(const BaseTensor &) = delete;

    // The size rule: sliceSize_ is the product of all extents but the last, size_ that times the
    // last extent; both 0 without extents.
    void computeSize();

    // A new validity flag holder: one char, 0.
    static std::shared_ptr<std::vector<char>> newValidityFlag() {
        return std::make_shared<std::vector<char>>(1, char(0));
    }

    std::vector<size_t> dims_;                 // the extents, the first varying fastest
    std::shared_ptr<std::vector<char>> valid_; // the validity flag, shared
    size_t size_;                              // the window's element count
    size_t sliceSize_;                         // elements in one outermost slab
    // Per target element type, the store tensor_cast last converted this tensor into; shared
    // with the results, never copied to another tensor, changed by const casts.
    mutable std::map<const std::type_info *, std::shared_ptr<BaseDataTensor>> castCache_;
};

} // namespace Vemo
