/*
 * Stores complex solution vectors or matrices in HDF5, either as a plain dataset or as a MATLAB
 * v7.3 variable, and reads both kinds back. A writer calls create_h5_result, which leaves the open
 * file and dataset in an H5ResultOutput, then one of the row writers as often as needed, then
 * close_h5_result, the step that reports a failed close. Both row writers select their part of the
 * dataset and share write_selected for conversion and transfer. ResultShape steers each step,
 * since a MATLAB matrix lies in the file with its dimensions reversed. For one process holding
 * everything, prepare_h5_result_file runs the whole sequence on a temporary file. Reading fills a
 * ResultShape and the entries in row order.
 */
#include "h5_result_file.hpp"

#include "h5_support.hpp"
#include "result_file.hpp"
#include "text_input.hpp"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <unistd.h>

namespace velmora {

namespace {

using cplx = std::complex<double>;

[[noreturn]] void fail_out(const std::string& file, const std::string& what)
{
    throw output_error(file + ": " + what);
}

[[noreturn]] void fail_in(const std::string& file, const std::string& what)
{
    throw input_error(file + ": " + what);
}

// HDF5 lists the slowest dimension first while MATLAB stores column after column. A matrix of 3
// rows and n = 5 thus gets the extent {3, 5} in a plain file and {5, 3} in a MATLAB file.
std::vector<hsize_t> dims_of(const ResultShape& shape)
{
    // MATLAB's n x 1 and rows x n, reversed.
    if (shape.matlab)
        return shape.matrix ? std::vector<hsize_t>{shape.n, shape.rows} : std::vector<hsize_t>{1, shape.n};
    if (shape.matrix)
        return {shape.rows, shape.n};
    return {shape.n};
}

// In a MATLAB file the name tells the reader a matrix from a vector, because both have two
// dimensions there. A plain file uses x for both, and the number of dimensions tells them apart.
const char* variable_name(const ResultShape& shape)
{
    return shape.matlab && shape.matrix ? "X" : "x";
}

bool mat_empty(const ResultShape& shape)
{
    return shape.matlab && shape.rows * shape.n == 0;
}

}  // namespace

// Errors are dropped here, since a destructor has no way to report them. After close_h5_result
// both ids are -1 and nothing is closed twice.
H5ResultOutput::~H5ResultOutput()
{
    const H5Quiet quiet;
    if (x >= 0)
        H5Dclose(x);
    if (file >= 0)
        H5Fclose(file);
}

void create_h5_result(const std::string& file, const ResultShape& shape, h5_id fapl,
                      H5ResultOutput& out)
{
    // With rows fixed at 1 for a vector, rows * n is the number of entries in either case, which
    // the size computations below rely on.
    if (!shape.matrix && shape.rows != 1)
        throw std::invalid_argument("create_h5_result: a vector has one row");
    const H5Quiet quiet;
    out.name = file;
    out.shape = shape;
    H5Handle fcpl = shape.matlab ? mat_file_creation() : timeless_file_creation();
    H5Handle f(H5Fcreate(file.c_str(), H5F_ACC_TRUNC, fcpl.id, fapl), H5Fclose);
    if (!f)
        fail_out(file, "cannot create" + h5_reason());
    const char* name = variable_name(shape);
    H5Handle x;
    if (mat_empty(shape)) {
        // These are in MATLAB's own order, rows first, not reversed as in dims_of: they are stored
        // as values, and read_mat_result takes them back as they stand.
        const std::vector<hsize_t> md =
            shape.matrix ? std::vector<hsize_t>{shape.rows, shape.n} : std::vector<hsize_t>{shape.n, 1};
        if (put_mat_empty(f.id, name, md, "double"))
            x = H5Handle(H5Dopen2(f.id, name, H5P_DEFAULT), H5Dclose);
    } else {
        // The type in the file is fixed as 16 bytes, little-endian doubles with the real part at
        // offset 0 and the imaginary part at 8, whatever the machine. The library converts from
        // the memory type during H5Dwrite.
        H5Handle ftype(H5Tcreate(H5T_COMPOUND, 2 * sizeof(double)), H5Tclose);
        H5Tinsert(ftype.id, shape.matlab ? "real" : "r", 0, H5T_IEEE_F64LE);
        H5Tinsert(ftype.id, shape.matlab ? "imag" : "i", sizeof(double), H5T_IEEE_F64LE);
        const std::vector<hsize_t> dims = dims_of(shape);
        H5Handle space(H5Screate_simple(static_cast<int>(dims.size()), dims.data(), nullptr), H5Sclose);
        // Every entry is written: filling them first would write the file twice.
        H5Handle dcpl(H5Pcreate(H5P_DATASET_CREATE), H5Pclose);
        H5Pset_fill_time(dcpl.id, H5D_FILL_TIME_NEVER);
        // Without this the dataset's header could hold times, and equal results could give files
        // with different bytes.
        H5Pset_obj_track_times(dcpl.id, false);
        x = H5Handle(H5Dcreate2(f.id, name, ftype.id, space.id, H5P_DEFAULT, dcpl.id, H5P_DEFAULT),
                     H5Dclose);
        if (x && shape.matlab && !put_mat_class(x.id, "double"))
            x.reset();
    }
    if (!x)
        fail_out(file, std::string("cannot create dataset ") + name + h5_reason());
    // Ownership moves to out only after the last check that can throw. Until then the local
    // handles close everything on failure, and clearing their ids keeps them from closing what out
    // now holds.
    out.x = x.id;
    x.id = H5I_INVALID_HID;
    out.file = f.id;
    f.id = H5I_INVALID_HID;
}

namespace {

// rows * n entries of x_rows into the selection already made in fspace (for a
// MATLAB matrix, the rows as columns of the dataset).
void write_selected(H5ResultOutput& out, hid_t fspace, std::uint64_t rows,
                    std::span<const cplx> x_rows, h5_id dxpl, const std::string& what)
{
    const ResultShape& sh = out.shape;
    // A MATLAB empty array holds its dimensions, not entries; every process
    // knows the shape alike, so none transfers.
    if (mat_empty(sh))
        return;
    // The callers have checked that x_rows holds at least this many entries, which first()
    // requires; entries beyond them are ignored.
    const std::uint64_t values = rows * sh.n;
    std::span<const cplx> src = x_rows.first(values);
    std::vector<cplx> copy;
    // With a single row or a single column the entries lie in the same order either way, so no
    // transposed copy is needed.
    const bool reorder = sh.matlab && sh.matrix && rows > 1 && sh.n > 1;
    for (const cplx& z : src)
        if (std::isnan(z.real())) {
            // An entry whose real part is NaN goes into the file as 0 + 0i. The copy is made at
            // the first such entry, so data without one are not duplicated, and the caller's array
            // stays unchanged.
            copy.assign(src.begin(), src.end());
            for (cplx& w : copy)
                if (std::isnan(w.real()))
                    w = {0, 0};
            src = copy;
            break;
        }
    // Declared outside the branch because src may point into it until H5Dwrite returns.
    std::vector<cplx> columns;
    if (reorder) {
        columns.resize(values);
        // For 2 rows of n = 3, the entries a0 a1 a2 b0 b1 b2 become a0 b0 a1 b1 a2 b2, the order
        // of a {3, 2} block in the dataset.
        transpose<cplx>(src, rows, sh.n, columns);
        src = columns;
    }
    H5Handle mtype = complex_memory_type(sh.matlab);
    const hsize_t mlen = values > 0 ? values : 1;
    H5Handle mspace(H5Screate_simple(1, &mlen, nullptr), H5Sclose);
    // A process with no rows still calls H5Dwrite, as a collective transfer needs every process to
    // take part. Selecting nothing on both sides makes the two selections agree at zero elements;
    // the memory space has one element only so that its extent is not zero.
    if (values == 0) {
        H5Sselect_none(fspace);
        H5Sselect_none(mspace.id);
    }
    if (H5Dwrite(out.x, mtype.id, mspace.id, fspace, dxpl, src.data()) < 0)
        fail_out(out.name, "cannot write " + what + h5_reason());
}

}  // namespace

void write_h5_result_rows(H5ResultOutput& out, std::uint64_t first, std::uint64_t count,
                          std::span<const cplx> x_rows, h5_id dxpl)
{
    const ResultShape& sh = out.shape;
    // Comparing count with rows - first avoids the sum first + count, which could wrap around.
    // With 10 rows, first = 8 and count = 3, the test 3 > 2 refuses the call.
    if (first > sh.rows || count > sh.rows - first || x_rows.size() < count * sh.n)
        throw std::out_of_range("write_h5_result_rows: rows outside the file or the array");
    const H5Quiet quiet;
    H5Handle fspace(H5Dget_space(out.x), H5Sclose);
    // A vector keeps the selection H5Dget_space returns, the whole dataset. For rows 4 to 6 of a
    // matrix the block is start {4, 0}, size {3, n}, and in a MATLAB file start {0, 4}, size {n,
    // 3}.
    if (sh.matrix && count > 0 && !mat_empty(sh)) {
        std::array<hsize_t, 2> start{first, 0}, block{count, sh.n};
        if (sh.matlab) {
            std::swap(start[0], start[1]);
            std::swap(block[0], block[1]);
        }
        H5Sselect_hyperslab(fspace.id, H5S_SELECT_SET, start.data(), nullptr, block.data(), nullptr);
    }
    write_selected(out, fspace.id, count, x_rows, dxpl,
                   "rows " + std::to_string(first) + " .. " + std::to_string(first + count));
}

void write_h5_result_row_set(H5ResultOutput& out, std::span<const int> rows,
                             std::span<const cplx> x_rows, h5_id dxpl)
{
    const ResultShape& sh = out.shape;
    const H5Quiet quiet;
    H5Handle fspace(H5Dget_space(out.x), H5Sclose);
    const std::uint64_t values = rows.size() * sh.n;
    const bool selected = mat_empty(sh) || select_row_set(fspace.id, rows, sh.n, sh.matlab);
    // Only a matrix can be written by row set; a vector is refused even for an empty list. An
    // empty list on a nonempty matrix goes on to write_selected and joins the transfer with zero
    // entries.
    if (!sh.matrix || x_rows.size() < values || !selected)
        throw std::out_of_range("write_h5_result_row_set: rows outside the file or the array");
    write_selected(out, fspace.id, rows.size(), x_rows, dxpl,
                   std::to_string(rows.size()) + " rows from row " +
                       std::to_string(rows.empty() ? 0 : rows.front()));
}

void flush_h5_result(H5ResultOutput& out)
{
    const H5Quiet quiet;
    // Pushes out what the library still buffers, so that a failure to write shows here and not
    // first at the close.
    if (H5Fflush(out.file, H5F_SCOPE_GLOBAL) < 0)
        fail_out(out.name, "write failed" + h5_reason());
}

std::uint64_t h5_result_bytes(const H5ResultOutput& out)
{
    // The data are allocated last, at the end; an empty dataset has no address.
    const H5Quiet quiet;
    // An undefined address may leave an error on the library's stack; it is cleared because here
    // it only means that no data are allocated.
    const haddr_t at = H5Dget_offset(out.x);
    H5Eclear2(H5E_DEFAULT);
    return at == HADDR_UNDEF ? 0 : at + H5Dget_storage_size(out.x);
}

std::uint64_t h5_result_bytes_bound(const ResultShape& shape)
{
    // The superblock, the root group and the dataset's header take about
    // 2 KiB; this leaves room for any version of the library.
    constexpr std::uint64_t metadata_bound = 64 << 10;
    // Each entry takes 16 bytes. For 4 rows of n = 1000 the bound is 64000 + 65536 = 129536 bytes.
    return 16 * shape.rows * shape.n + metadata_bound;
}

void close_h5_result(H5ResultOutput& out)
{
    const H5Quiet quiet;
    bool ok = true;
    if (out.x >= 0)
        ok = H5Dclose(out.x) >= 0;
    out.x = -1;
    // The file is closed even when closing the dataset failed, since H5Fclose stands to the left
    // of the &&. Both ids are reset before the throw, so the destructor does not try them again.
    if (out.file >= 0)
        ok = H5Fclose(out.file) >= 0 && ok;
    out.file = -1;
    if (!ok)
        fail_out(out.name, "write failed" + h5_reason());
}

// Returns the name of a finished, closed temporary file, which the caller must then rename or
// discard. On failure it is discarded here before the exception leaves.
std::string prepare_h5_result_file(const std::string& path, const ResultShape& shape,
                                   std::span<const cplx> x)
{
    const std::string tmp = reserve_temp_file(path);
    try {
        H5ResultOutput out;
        create_h5_result(tmp, shape, h5_default, out);
        write_h5_result_rows(out, 0, shape.rows, x, h5_default);
        close_h5_result(out);
        // The header is stamped through the file's name, so this comes after the library has
        // closed the file.
        if (shape.matlab && !stamp_mat_header(tmp))
            fail_out(tmp, std::string("write failed: ") + std::strerror(errno));
    } catch (const output_error& e) {
        // Unwinding the try block has already destroyed out, so the file is no longer open when it
        // is discarded.
        discard_temp_file(tmp);
        throw output_error(naming_target(e.what(), tmp, path));
    } catch (...) {
        discard_temp_file(tmp);
        throw;
    }
    return tmp;
}

void write_h5_result_file(const std::string& path, const ResultShape& shape,
                          std::span<const cplx> x)
{
    // If preparing the file throws, replace_file is never reached.
    replace_file(prepare_h5_result_file(path, shape, x), path);
}

namespace {

// The members named re and im of a compound, each a float with an exact double.
bool is_complex_type(hid_t type, const char* re, const char* im)
{
    if (H5Tget_class(type) != H5T_COMPOUND || H5Tget_nmembers(type) != 2)
        return false;
    // Members are looked up by name, so their order and offsets in the file do not matter: H5Dread
    // also matches compound members by name. A missing member gives a negative index and the type
    // is refused.
    for (const char* member : {re, im}) {
        const int k = H5Tget_member_index(type, member);
        H5Handle mt(k >= 0 ? H5Tget_member_type(type, static_cast<unsigned>(k)) : H5I_INVALID_HID,
                    H5Tclose);
        if (!mt || !float_fits_double(mt.id))
            return false;
    }
    return true;
}

void allocate_entries(const std::string& path, const std::string& what, const ResultShape& shape,
                      std::vector<cplx>& x)
{
    const double count = static_cast<double>(shape.rows) * static_cast<double>(shape.n);
    // The sizes come from the file, so a failed allocation is reported as an input error naming
    // it.
    try {
        x.assign(static_cast<std::size_t>(count), cplx{});
    } catch (const std::exception&) {
        fail_in(path, what + ": cannot allocate " + std::to_string(shape.rows * shape.n) +
                          " entries");
    }
}

// MATLAB's x (n x 1 or 1 x n) or X (rows x n), complex or real.
void read_mat_result(const std::string& path, hid_t f, ResultShape& shape, std::vector<cplx>& x)
{
    // X is taken when both variables are present.
    const bool matrix = H5Lexists(f, "X", H5P_DEFAULT) > 0;
    if (!matrix && H5Lexists(f, "x", H5P_DEFAULT) <= 0)
        fail_in(path, "variable x (a vector) or X (a matrix): missing");
    const std::string what = matrix ? "variable X" : "variable x";
    H5Handle d(H5Dopen2(f, matrix ? "X" : "x", H5P_DEFAULT), H5Dclose);
    if (!d)
        fail_in(path, what + ": cannot open as a dataset" + h5_reason());
    H5Handle space(H5Dget_space(d.id), H5Sclose);
    std::vector<hsize_t> dims;
    if (!extent_of(space.id, dims))
        fail_in(path, what + ": holds no values");
    std::vector<hsize_t> md(dims.rbegin(), dims.rend());
    const bool empty = is_mat_empty(d.id);
    if (empty) {
        // An empty array's dataset is a list of its dimensions. It must be one-dimensional with
        // two values; the size is tested before H5Dread, so the read cannot run past md.
        md.assign(dims.size() == 1 ? dims[0] : 0, 0);
        if (md.size() != 2 || H5Dread(d.id, H5T_NATIVE_HSIZE, H5S_ALL, H5S_ALL, H5P_DEFAULT, md.data()) < 0)
            fail_in(path, what + ": an empty array that does not hold its two dimensions");
    }
    if (md.size() != 2)
        fail_in(path, what + ": " + std::to_string(md.size()) + " dimensions, expected a matrix of 2");
    shape.matlab = true;
    shape.matrix = matrix;
    if (matrix) {
        shape.rows = md[0];
        shape.n = md[1];
    } else {
        if (md[0] != 1 && md[1] != 1)
            fail_in(path, what + ": size " + std::to_string(md[0]) + " x " + std::to_string(md[1]) +
                              ", expected a vector (n x 1); a matrix is X");
        shape.rows = 1;
        // One of the two sizes is 1, so the product is the length for a row and for a column
        // alike.
        shape.n = md[0] * md[1];
    }
    allocate_entries(path, what, shape, x);
    if (empty || x.empty())
        return;
    H5Handle type(H5Dget_type(d.id), H5Tclose);
    // The staging buffer is used only when the entries must be reordered; otherwise the read goes
    // straight into x.
    std::vector<cplx> stored(matrix && shape.rows > 1 && shape.n > 1 ? x.size() : 0);
    cplx* into = stored.empty() ? x.data() : stored.data();
    bool ok = false;
    if (is_complex_type(type.id, "real", "imag")) {
        H5Handle mtype = complex_memory_type(true);
        ok = H5Dread(d.id, mtype.id, H5S_ALL, H5S_ALL, H5P_DEFAULT, into) >= 0;
    } else if (float_fits_double(type.id)) {
        // MATLAB saves a complex array whose imaginary parts are all zero as real.
        std::vector<double> re(x.size());
        ok = H5Dread(d.id, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, re.data()) >= 0;
        for (std::size_t k = 0; k < re.size(); ++k)
            into[k] = {re[k], 0};
    } else {
        fail_in(path, what + ": must hold complex or real doubles, found " + type_text(type.id));
    }
    if (!ok)
        fail_in(path, what + ": cannot read" + h5_reason());
    // Stored column after column: X(i, j) is entry j * rows + i.
    if (!stored.empty())
        transpose<cplx>(stored, shape.n, shape.rows, x);
}

}  // namespace

void read_h5_result_file(const std::string& path, ResultShape& shape, std::vector<cplx>& x)
{
    const H5Quiet quiet;
    if (const std::string fault = mat_version_fault(path); !fault.empty())
        fail_in(path, fault);
    H5Handle f = open_for_reading(path, h5_default);
    // Either test sends the file to the MATLAB reader, which expects members named real and imag
    // where the code below expects r and i.
    if (is_mat_file(path) || has_mat_name(path)) {
        read_mat_result(path, f.id, shape, x);
        return;
    }
    if (H5Lexists(f.id, "x", H5P_DEFAULT) <= 0)
        fail_in(path, "dataset x: missing");
    H5Handle d(H5Dopen2(f.id, "x", H5P_DEFAULT), H5Dclose);
    if (!d)
        fail_in(path, "dataset x: cannot open as a dataset" + h5_reason());
    H5Handle type(H5Dget_type(d.id), H5Tclose);
    if (!is_complex_type(type.id, "r", "i"))
        fail_in(path, "dataset x: must hold complex numbers, the compound {r, i} of two floats; "
                      "found " + type_text(type.id));
    H5Handle space(H5Dget_space(d.id), H5Sclose);
    std::vector<hsize_t> dims;
    // A scalar dataset has no dimensions and is refused as well.
    if (!extent_of(space.id, dims) || dims.empty() || dims.size() > 2)
        fail_in(path, "dataset x: shape " + shape_text(dims) + ", expected (n) or (m, n)");
    shape.matrix = dims.size() == 2;
    shape.rows = shape.matrix ? dims[0] : 1;
    shape.n = dims.back();
    allocate_entries(path, "dataset x", shape, x);
    H5Handle mtype = complex_memory_type();
    // Rows lie one after another in a plain file, as in x, so nothing is transposed. A dataset
    // with a zero extent leaves x empty and is not read.
    if (!x.empty() && H5Dread(d.id, mtype.id, H5S_ALL, H5S_ALL, H5P_DEFAULT, x.data()) < 0)
        fail_in(path, "dataset x: cannot read" + h5_reason());
}

}  // namespace velmora
