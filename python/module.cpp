// _velmora: the compiled half of the Python package velmora.

#include "module.hpp"

#include "channel_batch.hpp"
#include "result_file.hpp"
#include "text_input.hpp"

#include <cstring>

namespace velmora {

namespace py = pybind11;

namespace {

// PyErr_SetString decodes the message as UTF-8 and, on a byte that is not,
// leaves an exception with an empty message: a message quoting a file's raw
// bytes keeps them, as \xHH.
void set_error(PyObject* type, const char* what)
{
    PyObject* msg = PyUnicode_DecodeUTF8(what, static_cast<Py_ssize_t>(std::strlen(what)),
                                         "backslashreplace");
    if (!msg) {
        PyErr_Clear();
        PyErr_SetString(type, "(the message could not be decoded)");
        return;
    }
    PyErr_SetObject(type, msg);
    Py_DECREF(msg);
}

}  // namespace

}  // namespace velmora

using namespace velmora;

PYBIND11_MODULE(_velmora, m)
{
    m.doc() = "Velmora's solver, files and tools; use the package velmora, which wraps these.";
    // One version for the programs and the package: the CMake project's.
    m.attr("__version__") = VELMORA_VERSION;
    // The readers' one-line messages name the file, the field and the fault:
    // bad content is a ValueError, a file that cannot be written an OSError.
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p)
                std::rethrow_exception(p);
        } catch (const input_error& e) {
            set_error(PyExc_ValueError, e.what());
        } catch (const output_error& e) {
            set_error(PyExc_OSError, e.what());
        }
    });
    // The channel's path is chosen on first use: choose it now, while one thread
    // runs, so that solves from several threads only ever read the choice.
    simd_path();
    add_solve(m);
    add_files(m);
    add_tools(m);
}
