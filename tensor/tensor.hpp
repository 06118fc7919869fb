// Vemo::Tensor<T>: a typed N-dimensional tensor, a window onto a shared element store.
// This is the one header native callers include.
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

template <class T, bool = false> TensorCastResult<T> tensor_cast(const BaseTensor &source);

template <class T> class Tensor : public virtual BaseTensor {
  public:
    using reference = typename std::vector<T>::reference;
    using const_reference = typename std::vector<T>::const_reference;
    using iterator = typename std::vector<T>::iterator;
    using const_iterator = typename std::vector<T>::const_iterator;

    Tensor();
    Tensor(const Tensor<T> &tensor);
    Tensor(const std::vector<size_t> &dims, const std::shared_ptr<DataTensor<T>> &data,
           const std::shared_ptr<std::vector<char>> &valid, size_t dataOffset, size_t size,
           size_t sliceSize);
    Tensor(const std::vector<size_t> &dims, const std::vector<T> &values);
    Tensor(std::initializer_list<size_t> dims, const T &value);
    Tensor(const std::vector<size_t> &dims, const T &value);
    Tensor(const std::vector<size_t> &dims, T *src);

    // Virtual operations, in slot order.
    void reserve(const std::vector<size_t> &dims) override;
    void resize(const std::vector<size_t> &dims) override;
    virtual void resize(std::initializer_list<size_t> dims, const T &value);
    virtual void resize(const std::vector<size_t> &dims, const T &value);
    virtual void assign(std::initializer_list<size_t> dims, const T &value);
    virtual void assign(const std::vector<size_t> &dims, const T &value);
    virtual void fill(const T &value);
    virtual void push_back(const T &value);
    virtual void push_back(const std::vector<T> &row);
    virtual void push_back(const Tensor<T> &frame);
    virtual void append(const std::vector<T> &values);
    virtual void append(const Tensor<T> &tensor, int towardsDim);
    void clear() override;
    void save(std::ostream &stream) const override;
    void load(std::istream &stream) override;
    void synchronizeToH(BaseTensor &tensor) const override;
    BaseTensor &operator=(const BaseTensor &tensor) override;
    const std::type_info &getType() const override;
    const char *getTypeName() const override;
    ~Tensor() override;

    // The list forms of BaseTensor stay visible beside the overrides above.
    using BaseTensor::reserve;
    using BaseTensor::resize;

    Tensor<T> operator[](size_t i);
    Tensor<T> operator[](size_t i) const;
    Tensor<T> rows(size_t offset, size_t nbRows, int towardsDim);
    Tensor<T> rows(size_t offset, size_t nbRows, int towardsDim) const;

    reference operator()(const Index &index);
    const_reference operator()(const Index &index) const;
    std::vector<T> &data();
    const std::vector<T> &data() const;
    iterator begin();
    const_iterator begin() const;
    iterator end();
    const_iterator end() const;

    Tensor<T> &operator=(const Tensor<T> &other);
    Tensor<T> clone() const;
    void swap(Tensor<T> &other);
    bool operator==(const Tensor<T> &other) const;
    bool operator!=(const Tensor<T> &other) const;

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

    std::shared_ptr<DataTensor<T>> data_;
    size_t dataOffset_;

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
