// pybind11's NumPy interface (npy_api::get()) is made ready in a function-local static whose
// initialiser imports numpy.core.multiarray. Python code run by that import (an import hook, an
// instrumentation tool) that reaches the static again re-enters its initialisation, which ends
// the process (__gnu_cxx::recursive_init_error, thrown where nothing catches it); another thread
// that reaches it meanwhile waits holding the interpreter lock, which the import needs back. So
// every use of that interface, the array_t casters and dtype included, comes after
// numpyInterface(): it makes the interface ready once, refuses re-entry from the thread making it
// ready, and lets other threads wait with the interpreter lock released.
#pragma once

#include <chrono>
#include <optional>
#include <thread>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

namespace Vemo {
namespace python {

namespace detail {

constexpr const char *numpyBeingImported =
    "NumPy is being imported: the array constructor cannot run until that import completes";

enum class NumpyState { absent, importing, ready };

// Read and written with the interpreter lock held.
inline NumpyState numpyState = NumpyState::absent;
inline std::thread::id numpyImporter;

} // namespace detail

// pybind11's NumPy interface, ready. Throws the import's error when NumPy does not import (the
// next call tries again, as pybind11's static would), and ImportError when reached from code that
// the first import runs.
inline const pybind11::detail::npy_api &numpyInterface() {
    namespace py = pybind11;
    using detail::NumpyState;
    while (detail::numpyState == NumpyState::importing) {
        if (detail::numpyImporter == std::this_thread::get_id())
            throw py::import_error(detail::numpyBeingImported);
        // Another thread imports: it needs the lock to go on. Only a race at start-up waits here.
        Py_BEGIN_ALLOW_THREADS std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Py_END_ALLOW_THREADS
    }
    if (detail::numpyState == NumpyState::ready)
        return py::detail::npy_api::get();
    detail::numpyState = NumpyState::importing;
    detail::numpyImporter = std::this_thread::get_id();
    try {
        const py::detail::npy_api &api = py::detail::npy_api::get();
        detail::numpyState = NumpyState::ready;
        return api;
    } catch (...) {
        detail::numpyState = NumpyState::absent;
        throw;
    }
}

// An argument taken by pybind11's caster of `Array` (an array_t), once NumPy's interface is ready.
// Optional: even an empty array_t is made through that interface, and the caster holds one.
template <class Array> struct ReadyArray { std::optional<Array> array; };

} // namespace python
} // namespace Vemo

PYBIND11_NAMESPACE_BEGIN(PYBIND11_NAMESPACE)
PYBIND11_NAMESPACE_BEGIN(detail)

// Named as the array_t caster, so that a refused call lists the same signatures.
template <class Array> class type_caster<Vemo::python::ReadyArray<Array>> {
  public:
    PYBIND11_TYPE_CASTER(Vemo::python::ReadyArray<Array>, make_caster<Array>::name);

    bool load(handle src, bool convert) {
        Vemo::python::numpyInterface();
        make_caster<Array> array;
        if (!array.load(src, convert))
            return false;
        value.array.emplace(std::move(static_cast<Array &>(array)));
        return true;
    }
};

PYBIND11_NAMESPACE_END(detail)
PYBIND11_NAMESPACE_END(PYBIND11_NAMESPACE)
