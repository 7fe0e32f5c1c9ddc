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

std::vector<hsize_t> dims_of(const ResultShape& shape)
{
    if (shape.matrix)
        return {shape.rows, shape.n};
    return {shape.n};
}

}  // namespace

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
    if (!shape.matrix && shape.rows != 1)
        throw std::invalid_argument("create_h5_result: a vector has one row");
    const H5Quiet quiet;
    out.name = file;
    out.shape = shape;
    H5Handle fcpl = timeless_file_creation();
    H5Handle f(H5Fcreate(file.c_str(), H5F_ACC_TRUNC, fcpl.id, fapl), H5Fclose);
    if (!f)
        fail_out(file, "cannot create" + h5_reason());
    H5Handle ftype(H5Tcreate(H5T_COMPOUND, 2 * sizeof(double)), H5Tclose);
    H5Tinsert(ftype.id, "r", 0, H5T_IEEE_F64LE);
    H5Tinsert(ftype.id, "i", sizeof(double), H5T_IEEE_F64LE);
    const std::vector<hsize_t> dims = dims_of(shape);
    H5Handle space(H5Screate_simple(static_cast<int>(dims.size()), dims.data(), nullptr), H5Sclose);
    // Every entry is written: filling them first would write the file twice.
    H5Handle dcpl(H5Pcreate(H5P_DATASET_CREATE), H5Pclose);
    H5Pset_fill_time(dcpl.id, H5D_FILL_TIME_NEVER);
    H5Pset_obj_track_times(dcpl.id, false);
    H5Handle x(H5Dcreate2(f.id, "x", ftype.id, space.id, H5P_DEFAULT, dcpl.id, H5P_DEFAULT),
               H5Dclose);
    if (!x)
        fail_out(file, "cannot create dataset x" + h5_reason());
    out.x = x.id;
    x.id = H5I_INVALID_HID;
    out.file = f.id;
    f.id = H5I_INVALID_HID;
}

namespace {

// values entries of x_rows into the selection already made in fspace.
void write_selected(H5ResultOutput& out, hid_t fspace, std::uint64_t values,
                    std::span<const cplx> x_rows, h5_id dxpl, const std::string& what)
{
    std::span<const cplx> src = x_rows.first(values);
    std::vector<cplx> copy;
    for (const cplx& z : src)
        if (std::isnan(z.real())) {
            copy.assign(src.begin(), src.end());
            for (cplx& w : copy)
                if (std::isnan(w.real()))
                    w = {0, 0};
            src = copy;
            break;
        }
    H5Handle mtype = complex_memory_type();
    const hsize_t mlen = values > 0 ? values : 1;
    H5Handle mspace(H5Screate_simple(1, &mlen, nullptr), H5Sclose);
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
    if (first > sh.rows || count > sh.rows - first || x_rows.size() < count * sh.n)
        throw std::out_of_range("write_h5_result_rows: rows outside the file or the array");
    const H5Quiet quiet;
    H5Handle fspace(H5Dget_space(out.x), H5Sclose);
    if (sh.matrix && count > 0) {
        const std::array<hsize_t, 2> start{first, 0}, block{count, sh.n};
        H5Sselect_hyperslab(fspace.id, H5S_SELECT_SET, start.data(), nullptr, block.data(), nullptr);
    }
    write_selected(out, fspace.id, count * sh.n, x_rows, dxpl,
                   "rows " + std::to_string(first) + " .. " + std::to_string(first + count));
}

void write_h5_result_row_set(H5ResultOutput& out, std::span<const int> rows,
                             std::span<const cplx> x_rows, h5_id dxpl)
{
    const ResultShape& sh = out.shape;
    const H5Quiet quiet;
    H5Handle fspace(H5Dget_space(out.x), H5Sclose);
    const std::uint64_t values = rows.size() * sh.n;
    if (!sh.matrix || x_rows.size() < values || !select_row_set(fspace.id, rows, sh.n))
        throw std::out_of_range("write_h5_result_row_set: rows outside the file or the array");
    write_selected(out, fspace.id, values, x_rows, dxpl,
                   std::to_string(rows.size()) + " rows from row " +
                       std::to_string(rows.empty() ? 0 : rows.front()));
}

void flush_h5_result(H5ResultOutput& out)
{
    const H5Quiet quiet;
    if (H5Fflush(out.file, H5F_SCOPE_GLOBAL) < 0)
        fail_out(out.name, "write failed" + h5_reason());
}

std::uint64_t h5_result_bytes(const H5ResultOutput& out)
{
    // The data are allocated last, at the end; an empty dataset has no address.
    const H5Quiet quiet;
    const haddr_t at = H5Dget_offset(out.x);
    H5Eclear2(H5E_DEFAULT);
    return at == HADDR_UNDEF ? 0 : at + H5Dget_storage_size(out.x);
}

std::uint64_t h5_result_bytes_bound(const ResultShape& shape)
{
    // The superblock, the root group and the dataset's header take about
    // 2 KiB; this leaves room for any version of the library.
    constexpr std::uint64_t metadata_bound = 64 << 10;
    return 16 * shape.rows * shape.n + metadata_bound;
}

void close_h5_result(H5ResultOutput& out)
{
    const H5Quiet quiet;
    bool ok = true;
    if (out.x >= 0)
        ok = H5Dclose(out.x) >= 0;
    out.x = -1;
    if (out.file >= 0)
        ok = H5Fclose(out.file) >= 0 && ok;
    out.file = -1;
    if (!ok)
        fail_out(out.name, "write failed" + h5_reason());
}

std::string prepare_h5_result_file(const std::string& path, const ResultShape& shape,
                                   std::span<const cplx> x)
{
    const std::string tmp = reserve_temp_file(path);
    try {
        H5ResultOutput out;
        create_h5_result(tmp, shape, h5_default, out);
        write_h5_result_rows(out, 0, shape.rows, x, h5_default);
        close_h5_result(out);
    } catch (const output_error& e) {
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
    replace_file(prepare_h5_result_file(path, shape, x), path);
}

void read_h5_result_file(const std::string& path, ResultShape& shape, std::vector<cplx>& x)
{
    const H5Quiet quiet;
    H5Handle f = open_for_reading(path, h5_default);
    if (H5Lexists(f.id, "x", H5P_DEFAULT) <= 0)
        fail_in(path, "dataset x: missing");
    H5Handle d(H5Dopen2(f.id, "x", H5P_DEFAULT), H5Dclose);
    if (!d)
        fail_in(path, "dataset x: cannot open as a dataset" + h5_reason());
    H5Handle type(H5Dget_type(d.id), H5Tclose);
    bool complex_ok = H5Tget_class(type.id) == H5T_COMPOUND && H5Tget_nmembers(type.id) == 2;
    for (const char* member : {"r", "i"}) {
        if (!complex_ok)
            break;
        const int k = H5Tget_member_index(type.id, member);
        H5Handle mt(k >= 0 ? H5Tget_member_type(type.id, static_cast<unsigned>(k)) : H5I_INVALID_HID,
                    H5Tclose);
        complex_ok = mt && float_fits_double(mt.id);
    }
    if (!complex_ok)
        fail_in(path, "dataset x: must hold complex numbers, the compound {r, i} of two floats; "
                      "found " + type_text(type.id));
    H5Handle space(H5Dget_space(d.id), H5Sclose);
    std::vector<hsize_t> dims;
    if (!extent_of(space.id, dims) || dims.empty() || dims.size() > 2)
        fail_in(path, "dataset x: shape " + shape_text(dims) + ", expected (n) or (m, n)");
    shape.matrix = dims.size() == 2;
    shape.rows = shape.matrix ? dims[0] : 1;
    shape.n = dims.back();
    const double count = static_cast<double>(shape.rows) * static_cast<double>(shape.n);
    try {
        x.assign(static_cast<std::size_t>(count), cplx{});
    } catch (const std::exception&) {
        fail_in(path, "dataset x: cannot allocate " + std::to_string(shape.rows * shape.n) +
                          " entries");
    }
    H5Handle mtype = complex_memory_type();
    if (!x.empty() && H5Dread(d.id, mtype.id, H5S_ALL, H5S_ALL, H5P_DEFAULT, x.data()) < 0)
        fail_in(path, "dataset x: cannot read" + h5_reason());
}
