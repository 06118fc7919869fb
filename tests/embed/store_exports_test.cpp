// Buffer exports made in an embedded interpreter are counted on the element store: a tensor that
// C++ code holds, sharing the store of a Python object, cannot move or free the elements while a
// NumPy array points into them, and a second Python object sharing that store cannot either.
#include <pybind11/embed.h>
#include <pybind11/stl.h>

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tensor/tensor.hpp"
#include "test_support.hpp"

namespace py = pybind11;
using Vemo::Tensor;
using vemo_test::sample;

namespace {

constexpr const char *refusal = "Existing exports of data: object cannot be re-sized";

#define VEMO_COMMA_TYPE(T, NAME) , T
using PythonTypes = vemo_test::ToGTest<
    Vemo::detail::DropFirst<void VEMO_FOR_EACH_PYTHON_TYPE(VEMO_COMMA_TYPE)>::type>::type;
#undef VEMO_COMMA_TYPE

// Nothing Python is kept in statics: they would outlive the interpreter.
bool haveNumpy() {
    static const bool found = [] {
        try {
            py::module_::import("numpy");
            return true;
        } catch (py::error_already_set &) {
            return false; // not installed for this interpreter: the tests skip
        }
    }();
    return found;
}

py::module_ numpy() { return py::module_::import("numpy"); }

// The bytes the consumer reads, through its own pointer into the store.
std::string seenBy(const py::object &array) { return array.attr("tobytes")().cast<std::string>(); }

template <class T> std::string bytesOf(const std::vector<T> &values) {
    return std::string(reinterpret_cast<const char *>(values.data()), values.size() * sizeof(T));
}

template <class T> std::string recordOf(const Tensor<T> &t) {
    std::ostringstream out;
    t.save(out);
    return out.str();
}

template <class T> class StoreExports : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!haveNumpy())
            GTEST_SKIP() << "NumPy is not installed for this interpreter";
    }
};
TYPED_TEST_SUITE(StoreExports, PythonTypes);

// Every native change that may move or free the elements, on a tensor sharing an exported store.
TYPED_TEST(StoreExports, NativeChangesRefusedWhileNumpyHoldsThePointer) {
    using T = TypeParam;
    const T v = sample<T>(7);
    struct Case {
        const char *name;
        std::vector<size_t> dims;
        std::function<void(Tensor<T> &)> change;
    };
    const std::vector<Case> cases = {
        {"push_back x1000",
         {4},
         [&](Tensor<T> &t) {
             for (int k = 0; k < 1000; ++k)
                 t.push_back(v);
         }},
        {"push_back row", {2, 2}, [&](Tensor<T> &t) { t.push_back(std::vector<T>(2, v)); }},
        {"push_back frame", {2, 2}, [&](Tensor<T> &t) { t.push_back(Tensor<T>({2}, v)); }},
        {"append values", {4}, [&](Tensor<T> &t) { t.append(std::vector<T>(3, v)); }},
        {"append tensor",
         {2, 2},
         [&](Tensor<T> &t) {
             t.append(Tensor<T>({1, 2}, v), 0);
         }},
        {"resize", {4}, [](Tensor<T> &t) { t.resize({1000}); }},
        {"resize with value", {4}, [&](Tensor<T> &t) { t.resize({1000}, v); }},
        {"reserve", {4}, [](Tensor<T> &t) { t.reserve({1000}); }},
        {"assign", {4}, [&](Tensor<T> &t) { t.assign({1000}, v); }},
        {"clear", {4}, [](Tensor<T> &t) { t.clear(); }},
        {"load",
         {4},
         [&](Tensor<T> &t) {
             std::istringstream in(recordOf(Tensor<T>({1000}, v)));
             t.load(in);
         }},
        {"swap",
         {4},
         [&](Tensor<T> &t) {
             Tensor<T> other({1000}, v);
             t.swap(other);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Tensor<T> held(c.dims, T());
        for (size_t k = 0; k < held.size(); ++k)
            held.begin()[k] = sample<T>(static_cast<unsigned>(k));
        const std::vector<T> before(held.begin(), held.end());
        const T *elements = held.data().data();

        py::object shared = py::cast(held); // a Python object whose tensor shares held's store
        py::object array = numpy().attr("asarray")(shared);
        EXPECT_THROW_MSG(c.change(held), std::runtime_error, refusal);
        EXPECT_EQ(held.dims(), c.dims);
        EXPECT_EQ(held.data().data(), elements);
        EXPECT_EQ(seenBy(array), bytesOf(before));

        array = py::object(); // the last export ends with the array
        EXPECT_NO_THROW(c.change(held));
    }
}

// Python's own refusal (BufferError) holds for every Python object on the store, not only the
// exporting one.
TYPED_TEST(StoreExports, AnotherPythonObjectOnTheStoreRefusesToo) {
    using T = TypeParam;
    Tensor<T> held({4}, sample<T>(1));
    py::object exporter = py::cast(held), other = py::cast(held);
    py::object view = py::module_::import("builtins").attr("memoryview")(exporter);
    py::object second = py::module_::import("builtins").attr("memoryview")(exporter);
    for (const char *method : {"resize", "clear"}) {
        SCOPED_TRACE(method);
        try {
            if (std::string(method) == "resize")
                other.attr("resize")(std::vector<size_t>{100});
            else
                other.attr("clear")();
            ADD_FAILURE() << "expected BufferError";
        } catch (py::error_already_set &e) {
            EXPECT_TRUE(e.matches(PyExc_BufferError));
            EXPECT_EQ(py::str(e.value()).cast<std::string>(), refusal);
        }
    }
    EXPECT_EQ(held.dims(), std::vector<size_t>{4});
    view.attr("release")();
    EXPECT_THROW_MSG(held.push_back(sample<T>(2)), std::runtime_error, refusal); // one left
    second.attr("release")();
    other.attr("resize")(std::vector<size_t>{100});
    EXPECT_EQ(held.data().size(), 100u);
}

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The interpreter the module was built for, so its own paths (and NumPy) are found.
    PyConfig config;
    PyConfig_InitPythonConfig(&config);
    PyConfig_SetBytesString(&config, &config.program_name, VEMO_PYTHON_EXECUTABLE);
    py::scoped_interpreter interpreter(&config);
    py::module_::import("sys").attr("path").attr("insert")(0, VEMO_MODULE_DIR);
    py::module_::import("libVemo");
    return RUN_ALL_TESTS();
}
