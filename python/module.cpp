#include <pybind11/pybind11.h>

#include "../tensor/tensor.hpp"
#include "declare_tensor.hpp"

namespace py = pybind11;

PYBIND11_MODULE(libVemo, m) {
    py::class_<Vemo::BaseTensor>(m, "BaseTensor");
#define VEMO_DECLARE_CLASS(T, NAME) Vemo::python::declareTensorClass<T>(m, NAME);
    VEMO_FOR_EACH_PYTHON_TYPE(VEMO_DECLARE_CLASS)
#undef VEMO_DECLARE_CLASS
}
