// _velmora: the compiled half of the Python package velmora.

#include "module.hpp"

#include "channel_batch.hpp"
#include "result_file.hpp"
#include "text_input.hpp"

namespace py = pybind11;

PYBIND11_MODULE(_velmora, m)
{
    m.doc() = "Velmora's solver, files and tools; use the package velmora, which wraps these.";
    // The readers' one-line messages name the file, the field and the fault:
    // bad content is a ValueError, a file that cannot be written an OSError.
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p)
                std::rethrow_exception(p);
        } catch (const input_error& e) {
            PyErr_SetString(PyExc_ValueError, e.what());
        } catch (const output_error& e) {
            PyErr_SetString(PyExc_OSError, e.what());
        }
    });
    // The channel's path is chosen on first use: choose it now, while one thread
    // runs, so that solves from several threads only ever read the choice.
    simd_path();
    add_solve(m);
    add_files(m);
    add_tools(m);
}
