// The value argument of the bindings that take one element from Python (t[i] = v, t[a:b] = v,
// v in t, fill(v), the constructor's value): T itself, except for char.
//
// pybind11's char caster reads a bytes or bytearray object as the UTF-8 form of a str, so
// b'\xc3\xa9' became the byte 0xE9 and b'\xe2\x82\xac' a code point refusal. A bytes-like value is
// raw bytes: one byte is stored as it is, any other length is refused with the messages that a str
// of that length gets. A str, None and everything else still go through pybind11's own caster.
#pragma once

#include <type_traits>

#include <pybind11/pybind11.h>

namespace Vemo {
namespace python {

struct CharValue {
    char byte;
    operator char() const { return byte; }
};

template <class T> using ValueArg = std::conditional_t<std::is_same<T, char>::value, CharValue, T>;

} // namespace python
} // namespace Vemo

PYBIND11_NAMESPACE_BEGIN(PYBIND11_NAMESPACE)
PYBIND11_NAMESPACE_BEGIN(detail)

template <> class type_caster<Vemo::python::CharValue> {
  public:
    static constexpr auto name = make_caster<char>::name;
    template <typename> using cast_op_type = Vemo::python::CharValue;

    // Accepted in both passes, as pybind11 accepts bytes for a char (subclasses included). The
    // length and first byte are read now: the refusal comes when the binding's arguments are
    // handed over, so it is a ValueError of this call, not a refused overload.
    bool load(handle src, bool convert) {
        PyObject *obj = src.ptr();
        if (obj != nullptr && PyBytes_Check(obj)) {
            setBytes(PyBytes_AS_STRING(obj), PyBytes_GET_SIZE(obj));
            return true;
        }
        if (obj != nullptr && PyByteArray_Check(obj)) {
            setBytes(PyByteArray_AS_STRING(obj), PyByteArray_GET_SIZE(obj));
            return true;
        }
        return text_.load(src, convert);
    }

    operator Vemo::python::CharValue() {
        if (bytesLength_ < 0)
            return {static_cast<char &>(text_)}; // pybind11's checks and messages for a str
        if (bytesLength_ == 0)
            throw value_error("Cannot convert empty string to a character");
        if (bytesLength_ > 1)
            throw value_error("Expected a character, but multi-character string found");
        return {firstByte_};
    }

  private:
    void setBytes(const char *bytes, Py_ssize_t length) {
        bytesLength_ = length;
        firstByte_ = length > 0 ? bytes[0] : '\0';
    }

    make_caster<char> text_;
    Py_ssize_t bytesLength_ = -1; // -1: the value went to text_
    char firstByte_ = '\0';
};

PYBIND11_NAMESPACE_END(detail)
PYBIND11_NAMESPACE_END(PYBIND11_NAMESPACE)
