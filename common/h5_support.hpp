#pragma once
// Internal to common's HDF5 files: owned identifiers, the library's error
// stack, and the wording of types and shapes in messages. Includes hdf5.h
// (Debian's serial headers, see common/CMakeLists.txt).

#include "h5_file.hpp"

#include <hdf5.h>

#include <span>
#include <string>
#include <type_traits>
#include <vector>

namespace velmora {

static_assert(std::is_same_v<hid_t, h5_id>, "h5_id must be hid_t");

// One identifier, closed by the function of its kind when the handle goes.
struct H5Handle {
    hid_t id = H5I_INVALID_HID;
    herr_t (*closer)(hid_t) = nullptr;

    H5Handle() = default;
    H5Handle(hid_t i, herr_t (*c)(hid_t)) : id(i), closer(c) {}
    H5Handle(H5Handle&& o) noexcept : id(o.id), closer(o.closer) { o.id = H5I_INVALID_HID; }
    H5Handle& operator=(H5Handle&& o) noexcept
    {
        std::swap(id, o.id);
        std::swap(closer, o.closer);
        return *this;
    }
    H5Handle(const H5Handle&) = delete;
    H5Handle& operator=(const H5Handle&) = delete;
    ~H5Handle() { reset(); }
    // Closes now; false when closing failed (for a file being written, its
    // data may not have reached the disk).
    bool reset()
    {
        bool ok = true;
        if (id >= 0 && closer)
            ok = closer(id) >= 0;
        id = H5I_INVALID_HID;
        return ok;
    }
    explicit operator bool() const { return id >= 0; }
};

// While one lives, the library does not print its error stack: the readers and
// writers report one line of their own.
struct H5Quiet {
    H5E_auto2_t func = nullptr;
    void* data = nullptr;
    H5Quiet()
    {
        H5Eget_auto2(H5E_DEFAULT, &func, &data);
        H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    }
    ~H5Quiet() { H5Eset_auto2(H5E_DEFAULT, func, data); }
    H5Quiet(const H5Quiet&) = delete;
    H5Quiet& operator=(const H5Quiet&) = delete;
};

// Opens name read-only with the file access fapl; throws input_error saying
// whether it is missing, not HDF5, or otherwise unreadable. The caller holds
// an H5Quiet.
H5Handle open_for_reading(const std::string& name, hid_t fapl);

// ": " and the innermost message of the library's error stack ("file signature
// not found"), or "" when the stack is empty. Clears the stack.
std::string h5_reason();

// "a 32-bit unsigned integer", "a 64-bit float", "a string", ...
std::string type_text(hid_t type);

// "(3, 4)"; "()" for a scalar.
std::string shape_text(std::span<const hsize_t> dims);

// The extent of a simple dataspace; empty for a scalar one. False for a null
// dataspace or when the extent cannot be read.
bool extent_of(hid_t space, std::vector<hsize_t>& dims);

// A float type whose values all convert to double exactly: at most 11 exponent
// and 52 stored mantissa bits (float64, float32, float16).
bool float_fits_double(hid_t type);

// A file creation list without modification times (they would sit in the root
// group's header): the same contents give the same bytes. Datasets take
// H5Pset_obj_track_times(dcpl, false) for the same reason.
H5Handle timeless_file_creation();

// The compound {r, i} of two native doubles: std::complex<double>'s layout;
// with matlab, the members are named {real, imag}, as MATLAB names them.
H5Handle complex_memory_type(bool matlab = false);

// MATLAB's files: a file creation list as timeless_file_creation's with the
// 512-byte user block that stamp_mat_header fills; the class attribute
// (MATLAB_class) every variable carries; and an empty array, which MATLAB
// stores as a dataset of its dimensions (uint64) marked MATLAB_empty.
inline constexpr hsize_t mat_user_block = 512;
H5Handle mat_file_creation();
bool put_mat_class(hid_t obj, const char* cls);
bool put_mat_empty(hid_t loc, const char* name, std::span<const hsize_t> mat_dims, const char* cls);
// A dataset MATLAB marked empty (the attribute MATLAB_empty, non-zero).
bool is_mat_empty(hid_t obj);

// out = the transpose of a, an r x c matrix stored row after row.
template <class T>
void transpose(std::span<const T> a, std::size_t r, std::size_t c, std::span<T> out)
{
    for (std::size_t i = 0; i < r; ++i)
        for (std::size_t j = 0; j < c; ++j)
            out[j * r + i] = a[i * c + j];
}

// Selects, in the file dataspace of a (rows, row_len) dataset, the rows listed
// (strictly increasing; runs of consecutive rows become one block each), or
// nothing for an empty list. Memory entries map to the selected rows in
// increasing order. With transposed the dataset is (row_len, rows), a row
// being a column (MATLAB's order), and memory entries map to the selection
// entry by entry of each row in turn: the rows' values transposed. False when
// a row is out of order or outside the dataset.
bool select_row_set(hid_t space, std::span<const int> rows, hsize_t row_len,
                    bool transposed = false);

// Throws input_error ("<file>: <what>: ...") when some of the dataset's values
// have no storage and would read as its fill value: a virtual dataset whose
// source file or dataset is missing or smaller than its mapping, external raw
// storage missing or shorter than the dataset. Appends a warning line when
// storage was never written (the values are the fill value). The caller holds
// an H5Quiet.
void check_h5_storage(const std::string& file, hid_t dset, const std::string& what,
                      std::string& warning);

}  // namespace velmora
