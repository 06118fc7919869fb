// The extension module libVemo: BaseTensor, then one typed class per Python-bound element type.
// The entry point checks the interpreter version (pybind11's check) before anything else runs.
#include "tensor_caster.hpp" // first: every binding below must see the checking casters

#include <exception>
#include <new>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "../tensor/tensor.hpp"
#include "bind_buffer.hpp"
#include "bound_types.hpp"
#include "class_assignment.hpp"
#include "declare_tensor.hpp"

namespace py = pybind11;

namespace {
constexpr bool sameText(const char *a, const char *b) {
    return *a == *b && (*a == '\0' || sameText(a + 1, b + 1));
}

// pybind11's common instance base throws a C++ exception through its tp_new when a type with no
// bound class below it is instantiated (the base itself, a Python subclass of it, copyreg's
// protocol 0/1 reduction), which ends the process. Our classes and every type made after this
// module's import inherit this guard instead, which turns that into a Python exception.
//
// The guard pins the bound types of the class before its first object is laid out
// (bound_types.hpp), installs the check of class changes (class_assignment.hpp) before the first
// object of a class other than a bound one, such as a Python subclass, is made, and refuses
// objects of classes of two or more bound bases where that check could not be installed.
newfunc pybindObjectNew = nullptr;

PyObject *guardedObjectNew(PyTypeObject *type, PyObject *args, PyObject *kwargs) {
    try {
        const auto &types = Vemo::python::fixedBoundTypes(type);
        if (types.empty()) {
            PyErr_SetString(PyExc_TypeError, "instance allocation failed: new instance has no "
                                             "pybind11-registered base types");
            return nullptr;
        }
        if (!(types.size() == 1 && types.front()->type == type) &&
            !Vemo::python::classAssignmentChecked() && types.size() > 1) {
            PyErr_Format(PyExc_TypeError,
                         "instance allocation failed: '%s' derives from %zu bound C++ types, and "
                         "an audit hook added earlier refused the check that keeps its objects "
                         "from changing to classes of other C++ types",
                         type->tp_name, types.size());
            return nullptr;
        }
        return pybindObjectNew(type, args, kwargs);
    } catch (py::error_already_set &e) {
        e.restore();
    } catch (const std::bad_alloc &) {
        PyErr_NoMemory();
    } catch (const std::exception &e) {
        PyErr_SetString(PyExc_TypeError, e.what());
    }
    return nullptr;
}

// The base and every class already made below it that still has the base's own slot.
void guardClassesBelow(PyTypeObject *type) {
    if (type->tp_new == pybindObjectNew) {
        type->tp_new = &guardedObjectNew;
        PyType_Modified(type);
    }
    py::list below = py::reinterpret_steal<py::list>(
        PyObject_CallMethod(reinterpret_cast<PyObject *>(type), "__subclasses__", nullptr));
    if (!below)
        throw py::error_already_set();
    for (py::handle sub : below)
        guardClassesBelow(reinterpret_cast<PyTypeObject *>(sub.ptr()));
}

void guardInstanceBase() {
    auto *base = reinterpret_cast<PyTypeObject *>(py::detail::get_internals().instance_base);
    if (base->tp_new == &guardedObjectNew)
        return;
    // Classes of another module made before this one copied the unguarded slot: they, and the
    // Python classes below them, get the guard too. Their objects made before now may belong to
    // Python subclasses already, so the check of __class__ assignments goes in at once.
    if (!py::detail::get_internals().registered_types_py.empty())
        Vemo::python::classAssignmentChecked();
    pybindObjectNew = base->tp_new;
    guardClassesBelow(base);
}
} // namespace

// The version refusal names the headers' version: it must be the interpreter chosen at configure
// time.
static_assert(sameText(VEMO_PYTHON_VERSION,
                       PYBIND11_TOSTRING(PY_MAJOR_VERSION) "." PYBIND11_TOSTRING(PY_MINOR_VERSION)),
              "Python headers and the configured interpreter differ in version");

static void defineModule(py::module_ &m);
static py::module_::module_def moduleDef;

// PYBIND11_MODULE's entry point, with one refusal before pybind11's registry is made: that takes
// the interpreter lock through PyGILState_Ensure, which in a sub-interpreter waits for the lock
// its own thread holds. Made in the main interpreter first, the module is then copied into
// sub-interpreters without coming here.
extern "C" PYBIND11_EXPORT PyObject *PyInit_libVemo() {
    PYBIND11_CHECK_PYTHON_VERSION
    if (PyInterpreterState_Get() != PyInterpreterState_Main()) {
        PyErr_SetString(PyExc_ImportError,
                        "libVemo must be imported in the main interpreter before a "
                        "sub-interpreter imports it");
        return nullptr;
    }
    PYBIND11_ENSURE_INTERNALS_READY
    auto m = py::module_::create_extension_module("libVemo", nullptr, &moduleDef);
    try {
        defineModule(m);
        return m.ptr();
    }
    PYBIND11_CATCH_INIT_EXCEPTIONS
}

void defineModule(py::module_ &m) {
    guardInstanceBase(); // before any class is made: they copy the slot
    using Vemo::BaseTensor;
    using Vemo::python::refuseWhileExported;
    py::class_<BaseTensor> base(m, "BaseTensor");
    Vemo::python::OwnDeallocator<BaseTensor>::install(base);
    base.def("empty", &BaseTensor::empty)
        .def("dimX", &BaseTensor::dimX)
        .def("dimY", &BaseTensor::dimY)
        .def("dimD", &BaseTensor::dimD)
        .def("dimZ", &BaseTensor::dimZ)
        .def("dimB", &BaseTensor::dimB)
        .def("size", &BaseTensor::size)
        .def(
            "resize",
            [](BaseTensor &self, const std::vector<size_t> &dims) {
                refuseWhileExported(self); // a live export may point at the old elements
                self.resize(dims);
            },
            py::arg("dims"))
        .def(
            "reshape",
            [](BaseTensor &self, const std::vector<size_t> &dims) { self.reshape(dims); },
            py::arg("dims"))
        .def("clear",
             [](BaseTensor &self) {
                 refuseWhileExported(self);
                 self.clear();
             })
        .def("synchronizeDToH", &BaseTensor::synchronizeDToH)
        .def("synchronizeHToD", &BaseTensor::synchronizeHToD)
        .def("synchronizeDToHBased", &BaseTensor::synchronizeDToHBased)
        .def("synchronizeHBasedToD", &BaseTensor::synchronizeHBasedToD)
        .def("synchronizeDBasedToH", &BaseTensor::synchronizeDBasedToH)
        .def("synchronizeHToDBased", &BaseTensor::synchronizeHToDBased)
        .def("op_assign",
             static_cast<BaseTensor &(BaseTensor::*)(const BaseTensor &)>(&BaseTensor::operator=))
        .def("nbDims", &BaseTensor::nbDims)
        // Returned as a copy: building the list can run a garbage collection whose finalisers
        // resize the tensor, and the list must not be filled from extents changed under it.
        .def("dims", [](const BaseTensor &self) { return std::vector<size_t>(self.dims()); })
        .def("isValid", &BaseTensor::isValid, py::arg("dev") = -1)
        .def("setValid", &BaseTensor::setValid, py::arg("dev") = -1)
        .def("getType", &BaseTensor::getType)
        .def("getTypeName", &BaseTensor::getTypeName)
        // Pickling is refused at every protocol with the TypeError that protocols 2 and above
        // give. Below 2 the default reduction would call pybind11's base class for a state
        // object, and that allocation throws through a C slot (std::terminate).
        .def("__reduce__", [](py::handle self) {
            throw py::type_error(std::string("cannot pickle '") + Py_TYPE(self.ptr())->tp_name +
                                 "' object");
        });

#define VEMO_DECLARE_CLASS(T, NAME) Vemo::python::declareTensorClass<T>(m, NAME);
    VEMO_FOR_EACH_PYTHON_TYPE(VEMO_DECLARE_CLASS)
#undef VEMO_DECLARE_CLASS
    Vemo::python::pinBoundTypeLists();
}
