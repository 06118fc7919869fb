// Vemo::Tensor<T>: a typed N-dimensional tensor, a window onto a shared element store.
// This is the one header native callers include.
//
// A tensor shows size() consecutive elements of a reference-counted store, starting at an offset
// into it: its window. The first extent varies fastest, so element (i0, i1, i2, ...) is window
// element i0 + d0 * (i1 + d1 * (i2 + ...)). Copies and views share the store and the validity
// flag and copy no element; clone() is the deep copy. Each comment below says whether a member
// works on the window or on the whole store (every element, from the first, whatever the offset).
//
// Failures are exceptions: std::runtime_error with the texts quoted below, and the standard
// library's std::length_error and std::bad_alloc. Members marked "window checked" throw
// std::runtime_error "Tensor<T>::NAME(): window outside the element store" before they read or
// write an element when their window does not lie inside its store (after a reserve, or after
// another tensor sharing the store shrank it). An empty window lies inside every store, wherever
// its offset: it reads and writes nothing. Members that may move or free elements (shape
// changes, clear, growth, load, swap, and a cast that regrows its cache store) throw
// std::runtime_error "Existing exports of data: object cannot be re-sized", changing nothing,
// while Python holds a buffer export of the store. No member takes a lock: tensors that share a
// store are used from one thread at a time.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <iosfwd>
#include <memory>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "base_tensor.hpp"
#include "data_tensor.hpp"
#include "element_types.hpp"
#include "half.hpp"

namespace Vemo {

template <class T> class Tensor;

namespace detail {
struct StoreAccess;
struct CastAccess;
} // namespace detail

// The result type of tensor_cast: it exists for every T that float, half or double converts to.
template <class T>
using TensorCastResult =
    typename std::enable_if<(std::is_convertible<float, T>::value ||
                             std::is_convertible<half_float::half, T>::value) ||
                                std::is_convertible<double, T>::value,
                            Tensor<T>>::type;

// The source's window as a Tensor<T> that shares the source's validity flag (the library exports
// the instances whose second parameter is false). A source of element type T gives a view of its
// store; a source of float, half, double, signed char, unsigned char, short, unsigned short, int,
// unsigned int, long or unsigned long is converted (window checked) into a store it keeps for T in
// its cache, changed through the const reference, and every later cast of it to T, or assignment
// from it, converts into that store again, changing the earlier results too. Any other source
// throws std::runtime_error "tensor_cast(): tensor type not supported!".
template <class T, bool = false> TensorCastResult<T> tensor_cast(const BaseTensor &source);

template <class T> class Tensor : public virtual BaseTensor {
  public:
    // The store vector's own types: for bool a bit proxy and bit iterators, for
    // std::vector<unsigned int> the inner vectors themselves.
    using reference = typename std::vector<T>::reference;
    using const_reference = typename std::vector<T>::const_reference;
    using iterator = typename std::vector<T>::iterator;
    using const_iterator = typename std::vector<T>::const_iterator;

    // No extents, over a new empty store, with a validity flag of its own at 0.
    Tensor();
    // The same window under the same extents, sharing the store and the validity flag; no element
    // is copied and the conversion cache starts empty. There is no move constructor: moving a
    // tensor copies it this way.
    Tensor(const Tensor<T> &tensor);
    // A view over data from dataOffset, sharing data and valid, with the extents and counts
    // stored as given. Nothing is checked: the window must lie inside the store, size must be the
    // product of dims and sliceSize the product of all of them but the last.
    Tensor(const std::vector<size_t> &dims, const std::shared_ptr<DataTensor<T>> &data,
           const std::shared_ptr<std::vector<char>> &valid, size_t dataOffset, size_t size,
           size_t sliceSize);
    // Owns a new store holding a copy of values. Throws std::runtime_error "Invalid size." when
    // the product of dims is not values.size() (with no extents, values must be empty).
    Tensor(const std::vector<size_t> &dims, const std::vector<T> &values);
    // Owns a new store of as many copies of value as the product of dims (none without extents).
    // Throws std::length_error "cannot create std::vector larger than max_size()" when no vector
    // of T holds that count, or the product overflows.
    Tensor(std::initializer_list<size_t> dims, const T &value);
    Tensor(const std::vector<size_t> &dims, const T &value);
    // Owns a new store holding a copy of the first product-of-dims elements at src, which is
    // neither kept nor written (for bool each element is read as a byte, non-zero being true).
    // src must hold that many elements and may be null when there are none; throws as above.
    // For bool pass the extents as a std::vector<size_t>: with braced extents, Tensor<bool>({3},
    // src) is ambiguous in ISO C++, as the pointer converts to bool for the value constructor.
    // clang and g++ -pedantic-errors refuse it; plain g++ warns and calls the value constructor
    // (three true elements).
    Tensor(const std::vector<size_t> &dims, T *src);

    // Virtual operations, in slot order.

    // New extents, and capacity for their element count in the whole store; no element is added
    // or removed, so the window may reach past the store's elements until a resize or assign.
    // Throws std::length_error for a count no vector of T holds, leaving the tensor as it was.
    void reserve(const std::vector<size_t> &dims) override;
    // New extents, and the whole store resized to their element count, counted from its first
    // element whatever the offset: kept elements stay at their flat positions, added ones are
    // value-initialised. Through a view this resizes the store it shares with other tensors,
    // which keep their extents, so their windows (and the view's own, at a non-zero offset) may
    // end up outside it. Failures leave the tensor as it was.
    void resize(const std::vector<size_t> &dims) override;
    // As resize(dims), but added elements are copies of value.
    virtual void resize(std::initializer_list<size_t> dims, const T &value);
    virtual void resize(const std::vector<size_t> &dims, const T &value);
    // New extents, and the whole store refilled from its first element with exactly their element
    // count of copies of value; through a view this changes the shared store as resize does.
    virtual void assign(std::initializer_list<size_t> dims, const T &value);
    virtual void assign(const std::vector<size_t> &dims, const T &value);
    // Every element of the window becomes a copy of value; the rest of the store is untouched.
    // Window checked.
    virtual void fill(const T &value);

    // Growth (push_back, append) copies its operand into the store, after its last element but
    // for append along an inner extent, and may move the elements: iterators and element
    // references dangle. It needs a tensor whose window is its whole store: a view, or a copy whose
    // store another tensor grew, is refused with "Tensor<T>::push_back(): tensor must span its
    // whole element store to grow, ..." (or "Tensor<T>::append(): ..."), while a tensor without
    // extents or with all extents 0 is empty for growth and takes its shape from the operand. A
    // tensor operand must hold the elements of its extents, in a window inside its own store:
    // else "Tensor<T>::push_back(): tensor to push back must hold the elements of its dimension
    // ... inside its element store" (or "Tensor<T>::append(): tensor to append must hold ...").
    // Every refusal is a std::runtime_error whose message ends in a newline, and leaves the
    // tensor as it was. The messages name the tensor's extents, but for three: an operand's
    // refusal names the operand's extents, an out-of-range towardsDim only the number of extents,
    // and a frame without extents none when the tensor is empty for growth or one-dimensional
    // (into any other tensor the refusal of its rank names the tensor's extents).

    // Adds value to a one-dimensional tensor: {m} becomes {m + 1}, one empty for growth {1}. Other
    // shapes are refused with "Tensor<T>::push_back(): tensor must be 1D to push back a single
    // value, ...".
    virtual void push_back(const T &value);
    // Adds row as a new outermost row: {n, r} becomes {n, r + 1} when n is row.size(), and a
    // tensor empty for growth becomes {n, 1}. Refused with "Tensor<T>::push_back(): tensor must be
    // 2D to push back a vector, ..." or "... tensor first dimension must match the vector size".
    virtual void push_back(const std::vector<T> &row);
    // Adds frame's window as a new outermost slice: the tensor needs one extent more than frame,
    // the others equal to frame's, and one empty for growth takes frame's extents followed by 1.
    // frame may be a view, even of this tensor; a frame without extents is refused.
    virtual void push_back(const Tensor<T> &frame);
    // Adds the values to a one-dimensional tensor: {m} becomes {m + n}, one empty for growth {n}.
    // Other shapes are refused with "Tensor<T>::append(): tensor must be 1D to append a vector,
    // ...".
    virtual void append(const std::vector<T> &values);
    // Joins tensor's window along extent towardsDim (a negative one counts from the end, -1 being
    // the outermost): both need as many extents, equal but at towardsDim, and an empty-for-growth
    // tensor takes tensor's extents. Along the outermost extent the elements are added at the
    // end; along any other the store is rebuilt interleaved, so other tensors sharing it see the
    // new layout under their old extents. A towardsDim outside [-nbDims(), nbDims()) is refused
    // (outside [-tensor.nbDims(), tensor.nbDims()) for a tensor empty for growth).
    virtual void append(const Tensor<T> &tensor, int towardsDim);

    // Removes every extent and every element of the whole store (its capacity stays); the
    // offset, the validity flag and the cache stay. Tensors sharing the store see it empty under
    // their own extents, so their windows then lie outside it.
    void clear() override;
    // Writes one record at the stream's position: the number of extents, each extent and the
    // element count as native 64-bit integers, then the window's elements in their native bytes
    // (bool as one byte, pairs zero-padded, a std::vector<unsigned int> element as its length and
    // values). No magic or type tag; the stream's state is left to the caller. Window checked.
    void save(std::ostream &stream) const override;
    // Reads one record that save wrote for the same element type (the record does not say which);
    // a count that is not the product of the extents throws std::runtime_error "Tensor<T>::load():
    // mismatch in tensor size!" after the tensor took the extents. A tensor whose window is its
    // whole store reads the elements into a new buffer and, once the record is complete,
    // exchanges it with the store's contents, so a record cut short leaves it as it was (and the
    // stream failed). The store object stays: copies sharing it see the loaded elements under
    // their own old extents, their windows perhaps outside it. Any other tensor (a view)
    // first takes the record's extents through resize when they differ, which sizes the shared
    // store to the new count from its first element, then reads into its window in place (window
    // checked). When the extents differ, a view at a non-zero offset is refused with
    // std::runtime_error "Tensor<T>::load(): window outside the element store" before anything
    // changes: that resize counts from the store's first element, not from the view's.
    void load(std::istream &stream) override;
    // Resizes the target to this tensor's extents through its virtual resize (a view target sizes
    // its shared store), then assigns this tensor to it as operator=(const BaseTensor &) does.
    // When that assignment throws, the target stays resized.
    void synchronizeToH(BaseTensor &tensor) const override;
    // Copies the source's window, converted to T by tensor_cast (which refreshes the cache of a
    // source of another type), over this window from its start: only elements change, at most
    // size() of them; both windows checked, this one before a source of another type is
    // converted, so a refused call leaves that source's cache and its earlier casts as they were.
    // The errors are tensor_cast's, but for the element types it does not produce
    // (std::vector<unsigned int> and the pairs) a source of another type throws
    // std::runtime_error "tensor_cast(): tensor type not supported (not assignable)!".
    BaseTensor &operator=(const BaseTensor &tensor) override;
    // typeid(T), one object per type, so types compare by address; getTypeName() is its name(),
    // the compiler's code ("f" for float, "N10half_float4halfE" for half).
    const std::type_info &getType() const override;
    const char *getTypeName() const override;
    // The store and the validity flag live on while another tensor or a cache holds them.
    ~Tensor() override;

    // The list forms of BaseTensor stay visible beside the overrides above.
    using BaseTensor::reserve;
    using BaseTensor::resize;

    // Slab i, the elements at index i of the last extent, as a view with all extents but the
    // last, sharing the store and the validity flag. Throws std::out_of_range when the tensor has
    // fewer than two extents or i is not below the last extent.
    Tensor<T> operator[](size_t i);
    Tensor<T> operator[](size_t i) const;
    // nbRows rows from row offset along extent towardsDim (negative counts from the end), with the
    // extents unchanged but nbRows there. Along the outermost extent this is a view sharing the
    // store and the validity flag; along any other the rows are gathered into a new store with a
    // flag of its own (window checked). Unchecked: the tensor needs an extent, towardsDim must lie
    // in [-nbDims(), nbDims()) and offset + nbRows within that extent.
    Tensor<T> rows(size_t offset, size_t nbRows, int towardsDim);
    Tensor<T> rows(size_t offset, size_t nbRows, int towardsDim) const;

    // The element at index, one subscript per extent, the first for the fastest: a reference into
    // the store (for bool a bit proxy, or the bit's value from the const form). Nothing is
    // checked: not the subscripts against the extents, nor the window against the store.
    reference operator()(const Index &index);
    const_reference operator()(const Index &index) const;
    // The whole store vector, not the window: a view's elements start at its offset, and its
    // length may differ from size(). It is the store's own, the same object while the store lives.
    std::vector<T> &data();
    const std::vector<T> &data() const;
    // The window, in store order. Iterators and element references dangle after anything that
    // resizes or frees the store through any tensor sharing it (shape changes, clear, growth,
    // load); after swap they point at the same elements, now in the other store.
    iterator begin();
    const_iterator begin() const;
    iterator end();
    const_iterator end() const;

    // Copies other's window over this window from its start: unlike the copy constructor it
    // shares nothing, and only elements change, at most size() of them (as if the source were
    // copied out first when the windows overlap). Nothing is copied when both show one store from
    // one offset; otherwise both windows checked.
    Tensor<T> &operator=(const Tensor<T> &other);
    // The window copied into a new store of exactly size() elements, at offset 0, with the same
    // extents. The clone shares the validity flag with this tensor. Window checked.
    Tensor<T> clone() const;
    // Exchanges extents, counts, validity flag values, caches and store contents with other; each
    // keeps its own store object and offset, so copies and views of either show the other's
    // elements. Throws std::runtime_error "Tensor<T>::swap(): window outside the element store",
    // changing nothing, when the offsets differ and either window would not fit its new store.
    void swap(Tensor<T> &other);
    // Equal extents and equal window elements, floats by value (NaN equals nothing, -0 equals
    // +0). Tensors showing one store from one offset are equal without a read, NaN or not;
    // otherwise both windows checked.
    bool operator==(const Tensor<T> &other) const;
    bool operator!=(const Tensor<T> &other) const;

    // Sum, mean and population standard deviation of the whole store, not the window (a view
    // gives the results of the tensor it came from), as doubles; valAbs takes absolute values and
    // bool counts true elements. An empty store gives a sum of 0 and a NaN mean and deviation; a
    // store of complex, vector or pair elements throws std::runtime_error "Can't convert value,
    // types are incompatibles.".
    double sum(bool valAbs = false) const;
    double mean(bool valAbs = false) const;
    double std() const;

  protected:
    // The store's elements, after its pending count.
    std::vector<T> &storeElements() const { return data_->elements(); }
    // The store's elements for an operation that may move or free them: refused while exported.
    std::vector<T> &storeToChange() const { return data_->elementsToChange(); }
    // Throws "Tensor<T>::NAME(): window outside the element store" when the window does not lie
    // inside the store. Bulk operations call it once before they read or write anything.
    void checkWindow(const char *name) const;

    // The store this tensor shows, and the index of its window's first element there.
    std::shared_ptr<DataTensor<T>> data_;
    size_t dataOffset_;

    // The conversions and the Python module reach stores and windows of any tensor directly.
    template <class U> friend class Tensor;
    friend struct detail::StoreAccess;
    friend struct detail::CastAccess;
    template <class U, bool B> friend TensorCastResult<U> tensor_cast(const BaseTensor &source);
};

namespace detail {
// The element store behind a tensor, for the Python module: its buffer exports are counted on the
// store, and its iterators compare the store's change count.
struct StoreAccess {
    template <class T> static DataTensor<T> &of(const Tensor<T> &t) { return *t.data_; }
};
} // namespace detail

// Every member is compiled once, in the library, for each element type and each cast target:
// callers instantiate none of them.
#define VEMO_EXTERN_TEMPLATE(T)                                                                    \
    extern template class DataTensor<T>;                                                           \
    extern template class Tensor<T>;
VEMO_FOR_EACH_ELEMENT_TYPE(VEMO_EXTERN_TEMPLATE)
#undef VEMO_EXTERN_TEMPLATE

#define VEMO_EXTERN_TENSOR_CAST(T)                                                                 \
    extern template TensorCastResult<T> tensor_cast<T, false>(const BaseTensor &);
VEMO_FOR_EACH_CAST_TARGET_TYPE(VEMO_EXTERN_TENSOR_CAST)
#undef VEMO_EXTERN_TENSOR_CAST

} // namespace Vemo

#include "element_access.hpp"
