#include "h5_problem_file.hpp"

#include "h5_support.hpp"
#include "result_file.hpp"

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <unistd.h>
#include <vector>

namespace {

// Entries of jc and ir converted and checked per read: bounded so that the
// pattern is never held twice.
constexpr hsize_t pattern_chunk = 1 << 16;

// Integers and reals are read from attributes through these: any integer type
// of up to 64 bits converts to one of them exactly.
constexpr std::size_t widest_integer = 8;

[[noreturn]] void fail(const std::string& file, const std::string& what)
{
    throw input_error(file + ": " + what);
}

std::string layout_name(Layout layout)
{
    return layout == Layout::recovery ? "recovery" : "calibration";
}

// A root attribute that must be there and hold exactly one value, with its type.
struct Attribute {
    std::string what;  // "attribute m", for messages
    H5Handle a, type;
};

Attribute required_attribute(const std::string& file, hid_t root, const char* name)
{
    Attribute at;
    at.what = std::string("attribute ") + name;
    if (H5Aexists(root, name) <= 0)
        fail(file, at.what + ": missing");
    at.a = H5Handle(H5Aopen(root, name, H5P_DEFAULT), H5Aclose);
    if (!at.a)
        fail(file, at.what + ": cannot open" + h5_reason());
    H5Handle space(H5Aget_space(at.a.id), H5Sclose);
    std::vector<hsize_t> dims;
    if (!space || !extent_of(space.id, dims))
        fail(file, at.what + ": holds no value");
    hsize_t count = 1;
    for (const hsize_t d : dims)
        count *= d;
    if (count != 1)
        fail(file, at.what + ": must hold one value, found shape " + shape_text(dims));
    at.type = H5Handle(H5Aget_type(at.a.id), H5Tclose);
    if (!at.type)
        fail(file, at.what + ": cannot read its type" + h5_reason());
    return at;
}

// An integer attribute exactly as stored: as int64 when signed, uint64 when not.
// False when it is not an integer of at most 64 bits.
bool read_integer(const std::string& file, hid_t attr, hid_t type, const std::string& what,
                  bool& negative, std::uint64_t& magnitude)
{
    if (H5Tget_class(type) != H5T_INTEGER || H5Tget_size(type) > widest_integer)
        return false;
    if (H5Tget_sign(type) == H5T_SGN_NONE) {
        std::uint64_t u = 0;
        if (H5Aread(attr, H5T_NATIVE_UINT64, &u) < 0)
            fail(file, what + ": cannot read" + h5_reason());
        negative = false;
        magnitude = u;
    } else {
        std::int64_t v = 0;
        if (H5Aread(attr, H5T_NATIVE_INT64, &v) < 0)
            fail(file, what + ": cannot read" + h5_reason());
        negative = v < 0;
        magnitude = negative ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    }
    return true;
}

std::string signed_text(bool negative, std::uint64_t magnitude)
{
    return (negative ? "-" : "") + std::to_string(magnitude);
}

int int_attribute(const std::string& file, hid_t root, const char* name)
{
    const Attribute at = required_attribute(file, root, name);
    const std::string& what = at.what;
    bool negative = false;
    std::uint64_t mag = 0;
    if (!read_integer(file, at.a.id, at.type.id, what, negative, mag))
        fail(file, what + ": must be an integer, found " + type_text(at.type.id));
    const std::uint64_t limit = negative ? std::uint64_t{INT_MAX} + 1 : std::uint64_t{INT_MAX};
    if (mag > limit)
        fail(file, what + ": " + signed_text(negative, mag) + " does not fit in an int");
    return negative ? static_cast<int>(-static_cast<std::int64_t>(mag)) : static_cast<int>(mag);
}

int size_attribute(const std::string& file, hid_t root, const char* name)
{
    const int v = int_attribute(file, root, name);
    if (v < 0)
        fail(file, std::string("attribute ") + name + ": must not be negative, found " +
                       std::to_string(v));
    return v;
}

double real_attribute(const std::string& file, hid_t root, const char* name)
{
    const Attribute at = required_attribute(file, root, name);
    const std::string& what = at.what;
    if (float_fits_double(at.type.id)) {
        double v = 0;
        if (H5Aread(at.a.id, H5T_NATIVE_DOUBLE, &v) < 0)
            fail(file, what + ": cannot read" + h5_reason());
        return v;
    }
    bool negative = false;
    std::uint64_t mag = 0;
    if (!read_integer(file, at.a.id, at.type.id, what, negative, mag))
        fail(file, what + ": must be a real number, found " + type_text(at.type.id));
    // Beyond 2^53 not every integer has a double.
    constexpr std::uint64_t exact_limit = std::uint64_t{1} << 53;
    if (mag > exact_limit)
        fail(file, what + ": the integer " + signed_text(negative, mag) +
                       " has no exact double; store it as a float");
    const double d = static_cast<double>(mag);
    return negative ? -d : d;
}

std::string string_attribute(const std::string& file, hid_t root, const char* name)
{
    const Attribute at = required_attribute(file, root, name);
    const std::string& what = at.what;
    const H5Handle& a = at.a;
    const H5Handle& type = at.type;
    if (H5Tget_class(type.id) != H5T_STRING)
        fail(file, what + ": must be a string, found " + type_text(type.id));
    const H5T_cset_t cset = H5Tget_cset(type.id);
    if (cset != H5T_CSET_ASCII && cset != H5T_CSET_UTF8)
        fail(file, what + ": must be ASCII or UTF-8");
    std::string s;
    if (H5Tis_variable_str(type.id) > 0) {
        H5Handle mem(H5Tcopy(H5T_C_S1), H5Tclose);
        H5Tset_size(mem.id, H5T_VARIABLE);
        H5Tset_cset(mem.id, cset);
        char* p = nullptr;
        if (H5Aread(a.id, mem.id, &p) < 0)
            fail(file, what + ": cannot read" + h5_reason());
        if (p)
            s = p;
        H5free_memory(p);
    } else {
        std::vector<char> buf(H5Tget_size(type.id) + 1, '\0');
        if (H5Aread(a.id, type.id, buf.data()) < 0)
            fail(file, what + ": cannot read" + h5_reason());
        s.assign(buf.data(), std::strlen(buf.data()));
        if (H5Tget_strpad(type.id) == H5T_STR_SPACEPAD)
            s.erase(s.find_last_not_of(' ') + 1);
    }
    return s;
}

H5Handle open_dataset(const std::string& file, hid_t root, const char* name)
{
    const htri_t e = H5Lexists(root, name, H5P_DEFAULT);
    if (e <= 0)
        fail(file, std::string("dataset ") + name + ": missing");
    H5Handle d(H5Dopen2(root, name, H5P_DEFAULT), H5Dclose);
    if (!d)
        fail(file, std::string("dataset ") + name + ": cannot open as a dataset" + h5_reason());
    return d;
}

std::vector<hsize_t> dataset_extent(const std::string& file, hid_t dset, const char* name)
{
    H5Handle space(H5Dget_space(dset), H5Sclose);
    std::vector<hsize_t> dims;
    if (!space || !extent_of(space.id, dims))
        fail(file, std::string("dataset ") + name + ": holds no values");
    return dims;
}

// A one-dimensional integer dataset of len entries.
void check_index_dataset(const std::string& file, hid_t dset, const char* name, hsize_t len,
                         const char* len_text)
{
    const std::string what = std::string("dataset ") + name;
    H5Handle type(H5Dget_type(dset), H5Tclose);
    if (H5Tget_class(type.id) != H5T_INTEGER || H5Tget_size(type.id) > widest_integer)
        fail(file, what + ": must hold integers, found " + type_text(type.id));
    const std::vector<hsize_t> dims = dataset_extent(file, dset, name);
    if (dims.size() != 1 || dims[0] != len)
        fail(file, what + ": shape " + shape_text(dims) + ", expected (" + len_text + ") = (" +
                       std::to_string(len) + ")");
}

// Reads a checked index dataset into out in bounded chunks, each value checked
// to fit in an int; check(k, v) then judges entry k.
template <class Check>
void read_index_dataset(const std::string& file, hid_t dset, const char* name, std::span<int> out,
                        Check check)
{
    H5Handle type(H5Dget_type(dset), H5Tclose);
    const bool is_unsigned = H5Tget_sign(type.id) == H5T_SGN_NONE;
    H5Handle fspace(H5Dget_space(dset), H5Sclose);
    std::vector<std::int64_t> buf(static_cast<std::size_t>(std::min<hsize_t>(pattern_chunk, out.size())));
    for (hsize_t start = 0; start < out.size(); start += pattern_chunk) {
        const hsize_t count = std::min<hsize_t>(pattern_chunk, out.size() - start);
        H5Handle mspace(H5Screate_simple(1, &count, nullptr), H5Sclose);
        H5Sselect_hyperslab(fspace.id, H5S_SELECT_SET, &start, nullptr, &count, nullptr);
        if (H5Dread(dset, is_unsigned ? H5T_NATIVE_UINT64 : H5T_NATIVE_INT64, mspace.id, fspace.id,
                    H5P_DEFAULT, buf.data()) < 0)
            fail(file, std::string("dataset ") + name + ": cannot read" + h5_reason());
        for (hsize_t j = 0; j < count; ++j) {
            const std::int64_t k = static_cast<std::int64_t>(start + j);
            const std::int64_t v = buf[j];
            const bool fits = is_unsigned ? static_cast<std::uint64_t>(v) <= INT_MAX
                                          : v >= INT_MIN && v <= INT_MAX;
            if (!fits)
                fail(file, field_name(name, k) + ": " +
                               (is_unsigned ? std::to_string(static_cast<std::uint64_t>(v))
                                            : std::to_string(v)) +
                               " does not fit in an int");
            out[static_cast<std::size_t>(k)] = static_cast<int>(v);
            check(k, static_cast<int>(v));
        }
    }
}

void check_y(const std::string& file, hid_t dset, Layout layout, const Problem& pb)
{
    H5Handle type(H5Dget_type(dset), H5Tclose);
    if (!float_fits_double(type.id))
        fail(file, "dataset y: must hold float64 or float32 values, found " + type_text(type.id));
    const std::vector<hsize_t> dims = dataset_extent(file, dset, "y");
    const auto m = static_cast<hsize_t>(pb.m), p = static_cast<hsize_t>(pb.p);
    if (layout == Layout::recovery) {
        if (dims.size() != 1 || dims[0] != m)
            fail(file, "dataset y: shape " + shape_text(dims) + ", expected (m) = (" +
                           std::to_string(m) + ")");
        return;
    }
    if (dims.size() == 2 && dims[0] == m && dims[1] == p)
        return;
    const std::string expected = "(m, p) = (" + std::to_string(m) + ", " + std::to_string(p) + ")";
    if (dims.size() == 2 && dims[0] == p && dims[1] == m)
        fail(file, "dataset y: shape " + shape_text(dims) + " is (p, m), the transpose of " +
                       expected +
                       ": MATLAB and Fortran store a matrix with its dimensions reversed; write "
                       "the transpose of y (in MATLAB, h5write of y.')");
    fail(file, "dataset y: shape " + shape_text(dims) + ", expected " + expected);
}

}  // namespace

H5ProblemInput::~H5ProblemInput()
{
    close_h5_problem(*this);
}

void close_h5_problem(H5ProblemInput& in)
{
    const H5Quiet quiet;
    if (in.y >= 0)
        H5Dclose(in.y);
    if (in.file >= 0)
        H5Fclose(in.file);
    in.y = in.file = -1;
}

Layout read_h5_layout(const std::string& name)
{
    const H5Quiet quiet;
    H5Handle file = open_for_reading(name, h5_default);
    H5Handle root(H5Gopen2(file.id, "/", H5P_DEFAULT), H5Gclose);
    const std::string found = string_attribute(name, root.id, "layout");
    if (found == "recovery")
        return Layout::recovery;
    if (found == "calibration")
        return Layout::calibration;
    fail(name, "attribute layout: " + quoted(found) + ", expected \"recovery\" or \"calibration\"");
}

void open_h5_problem(const std::string& name, Layout layout, h5_id fapl, H5ProblemInput& in,
                     Problem& pb)
{
    close_h5_problem(in);
    in.name = name;
    in.layout = layout;
    const H5Quiet quiet;
    H5Handle file = open_for_reading(name, fapl);
    H5Handle root(H5Gopen2(file.id, "/", H5P_DEFAULT), H5Gclose);

    const std::string found = string_attribute(name, root.id, "layout");
    if (found != layout_name(layout))
        fail(name, "attribute layout: " + quoted(found) + ", expected \"" + layout_name(layout) +
                       "\"" +
                       (found == "recovery" || found == "calibration"
                            ? std::string(": this program reads the ") + layout_name(layout) +
                                  " layout"
                            : ""));
    pb.m = size_attribute(name, root.id, "m");
    pb.n = size_attribute(name, root.id, "n");
    pb.p = layout == Layout::calibration ? size_attribute(name, root.id, "p") : 0;
    pb.nnz = size_attribute(name, root.id, "nnz");
    Settings& s = pb.s;
    s.delta = real_attribute(name, root.id, "delta");
    s.p_prms[0] = real_attribute(name, root.id, "rho");
    s.p_prms[1] = real_attribute(name, root.id, "xm");
    s.p_prms[2] = real_attribute(name, root.id, "xv");
    s.t_max = int_attribute(name, root.id, "t_max");
    s.eps = real_attribute(name, root.id, "eps");
    s.disp = int_attribute(name, root.id, "disp");
    s.damp = real_attribute(name, root.id, "damp");
    s.vnf = real_attribute(name, root.id, "vnf");
    if (const std::string fault = settings_fault(s); !fault.empty())
        fail(name, "attribute " + fault);

    {
        H5Handle jc = open_dataset(name, root.id, "jc");
        check_index_dataset(name, jc.id, "jc", static_cast<hsize_t>(pb.n) + 1, "n + 1");
        check_h5_storage(name, jc.id, "dataset jc", pb.warning);
        H5Handle ir = open_dataset(name, root.id, "ir");
        check_index_dataset(name, ir.id, "ir", static_cast<hsize_t>(pb.nnz), "nnz");
        check_h5_storage(name, ir.id, "dataset ir", pb.warning);
    }
    H5Handle y = open_dataset(name, root.id, "y");
    check_y(name, y.id, layout, pb);
    check_h5_storage(name, y.id, "dataset y", pb.warning);

    in.rows = static_cast<std::uint64_t>(pb.m);
    in.row_len = layout == Layout::recovery ? 1 : static_cast<std::uint64_t>(pb.p);
    in.y = y.id;
    y.id = H5I_INVALID_HID;
    in.file = file.id;
    file.id = H5I_INVALID_HID;
}

void read_h5_pattern(H5ProblemInput& in, Problem& pb)
{
    const H5Quiet quiet;
    const std::string& name = in.name;
    H5Handle jc(H5Dopen2(in.file, "jc", H5P_DEFAULT), H5Dclose);
    H5Handle ir(H5Dopen2(in.file, "ir", H5P_DEFAULT), H5Dclose);
    if (!jc || !ir)
        fail(name, "dataset jc or ir: cannot open" + h5_reason());
    allocate_values(name, pb.jc, static_cast<std::uint64_t>(pb.n) + 1, "jc");
    allocate_values(name, pb.ir, static_cast<std::uint64_t>(pb.nnz), "ir");

    // The same checks, in the same words, as the text reader's.
    read_index_dataset(name, jc.id, "jc", pb.jc, [&](std::int64_t i, int v) {
        if (i == 0 && v != 0)
            fail(name, "jc[0]: must be 0, found " + std::to_string(v));
        if (i > 0 && v < pb.jc[static_cast<std::size_t>(i) - 1])
            fail(name, field_name("jc", i) + ": column starts must not decrease, found " +
                           std::to_string(v) + " after " +
                           std::to_string(pb.jc[static_cast<std::size_t>(i) - 1]));
    });
    if (pb.jc[static_cast<std::size_t>(pb.n)] != pb.nnz)
        fail(name, field_name("jc", pb.n) + ": must equal nnz = " + std::to_string(pb.nnz) +
                       ", found " + std::to_string(pb.jc[static_cast<std::size_t>(pb.n)]));
    const int rows = in.layout == Layout::recovery ? pb.m : pb.p;
    read_index_dataset(name, ir.id, "ir", pb.ir, [&](std::int64_t k, int v) {
        if (v < 0 || v >= rows)
            fail(name, field_name("ir", k) + ": row " + std::to_string(v) + " outside 0 .. " +
                           std::to_string(rows - 1));
    });
}

void read_h5_y_rows(H5ProblemInput& in, std::uint64_t first, std::uint64_t count, h5_id dxpl,
                    std::span<double> y)
{
    // count * row_len cannot overflow: both sizes are ints.
    if (first > in.rows || count > in.rows - first || y.size() < count * in.row_len)
        throw std::out_of_range("read_h5_y_rows: rows outside the file or the array");
    const H5Quiet quiet;
    H5Handle fspace(H5Dget_space(in.y), H5Sclose);
    const hsize_t values = count * in.row_len;
    H5Handle mspace(H5Screate_simple(1, std::array<hsize_t, 1>{values > 0 ? values : 1}.data(), nullptr),
                    H5Sclose);
    if (values == 0) {
        H5Sselect_none(fspace.id);
        H5Sselect_none(mspace.id);
    } else if (in.layout == Layout::recovery) {
        const hsize_t start = first;
        H5Sselect_hyperslab(fspace.id, H5S_SELECT_SET, &start, nullptr, &values, nullptr);
    } else {
        const std::array<hsize_t, 2> start{first, 0}, block{count, in.row_len};
        H5Sselect_hyperslab(fspace.id, H5S_SELECT_SET, start.data(), nullptr, block.data(), nullptr);
    }
    if (H5Dread(in.y, H5T_NATIVE_DOUBLE, mspace.id, fspace.id, dxpl, y.data()) < 0)
        fail(in.name, "dataset y: cannot read rows " + std::to_string(first) + " .. " +
                          std::to_string(first + count) + h5_reason());
}

void read_h5_y_row_set(H5ProblemInput& in, std::span<const int> rows, h5_id dxpl,
                       std::span<double> y)
{
    const H5Quiet quiet;
    H5Handle fspace(H5Dget_space(in.y), H5Sclose);
    const hsize_t values = rows.size() * in.row_len;
    if (in.layout != Layout::calibration || y.size() < values ||
        !select_row_set(fspace.id, rows, in.row_len))
        throw std::out_of_range("read_h5_y_row_set: rows outside the file or the array");
    H5Handle mspace(H5Screate_simple(1, std::array<hsize_t, 1>{values > 0 ? values : 1}.data(), nullptr),
                    H5Sclose);
    if (values == 0)
        H5Sselect_none(mspace.id);
    if (H5Dread(in.y, H5T_NATIVE_DOUBLE, mspace.id, fspace.id, dxpl, y.data()) < 0)
        fail(in.name, "dataset y: cannot read " + std::to_string(rows.size()) + " rows from row " +
                          std::to_string(rows.empty() ? 0 : rows.front()) +
                          h5_reason());
}

void read_h5_problem(const std::string& name, Layout layout,
                     const std::function<double(const Problem&)>& extra_bytes, Problem& pb)
{
    H5ProblemInput in;
    open_h5_problem(name, layout, h5_default, in, pb);
    const double ny = static_cast<double>(in.rows) * static_cast<double>(in.row_len);
    require_memory(name, layout,
                   4.0 * (static_cast<double>(pb.n) + 1 + pb.nnz) + 8.0 * ny + extra_bytes(pb));
    read_h5_pattern(in, pb);
    allocate_values(name, pb.y, in.rows * in.row_len, "y");
    read_h5_y_rows(in, 0, in.rows, h5_default, pb.y);
    close_h5_problem(in);
    add_negative_magnitudes_warning(name, pb.y, pb.warning);
}

namespace {

void put_attribute(hid_t root, const char* name, hid_t file_type, hid_t mem_type, const void* v,
                   bool& ok)
{
    H5Handle space(H5Screate(H5S_SCALAR), H5Sclose);
    H5Handle a(H5Acreate2(root, name, file_type, space.id, H5P_DEFAULT, H5P_DEFAULT), H5Aclose);
    ok = ok && a && H5Awrite(a.id, mem_type, v) >= 0;
}

void put_dataset(hid_t root, const char* name, hid_t file_type, hid_t mem_type,
                 std::span<const hsize_t> dims, const void* data, bool& ok)
{
    H5Handle space(H5Screate_simple(static_cast<int>(dims.size()), dims.data(), nullptr), H5Sclose);
    H5Handle dcpl(H5Pcreate(H5P_DATASET_CREATE), H5Pclose);
    H5Pset_obj_track_times(dcpl.id, false);
    H5Handle d(H5Dcreate2(root, name, file_type, space.id, H5P_DEFAULT, dcpl.id, H5P_DEFAULT),
               H5Dclose);
    ok = ok && d && H5Dwrite(d.id, mem_type, H5S_ALL, H5S_ALL, H5P_DEFAULT, data) >= 0;
}

}  // namespace

void write_h5_problem_file(const std::string& path, Layout layout, const Problem& pb)
{
    if (pb.jc.size() != static_cast<std::size_t>(pb.n) + 1 ||
        pb.ir.size() != static_cast<std::size_t>(pb.nnz) || pb.y.size() != y_count(pb, layout))
        throw std::invalid_argument("write_h5_problem_file: arrays and sizes disagree");
    const H5Quiet quiet;
    const std::string tmp = reserve_temp_file(path);
    bool ok = true;
    {
        H5Handle fcpl = timeless_file_creation();
        H5Handle file(H5Fcreate(tmp.c_str(), H5F_ACC_TRUNC, fcpl.id, H5P_DEFAULT), H5Fclose);
        ok = bool(file);
        if (ok) {
            H5Handle root(H5Gopen2(file.id, "/", H5P_DEFAULT), H5Gclose);
            H5Handle str(H5Tcopy(H5T_C_S1), H5Tclose);
            H5Tset_size(str.id, H5T_VARIABLE);
            H5Tset_cset(str.id, H5T_CSET_UTF8);
            const std::string lname = layout_name(layout);
            const char* lp = lname.c_str();
            put_attribute(root.id, "layout", str.id, str.id, &lp, ok);
            const auto put_int = [&](const char* nm, int v) {
                const std::int64_t w = v;
                put_attribute(root.id, nm, H5T_STD_I64LE, H5T_NATIVE_INT64, &w, ok);
            };
            const auto put_real = [&](const char* nm, double v) {
                put_attribute(root.id, nm, H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, &v, ok);
            };
            put_int("m", pb.m);
            put_int("n", pb.n);
            if (layout == Layout::calibration)
                put_int("p", pb.p);
            put_int("nnz", pb.nnz);
            put_real("delta", pb.s.delta);
            put_real("rho", pb.s.p_prms[0]);
            put_real("xm", pb.s.p_prms[1]);
            put_real("xv", pb.s.p_prms[2]);
            put_int("t_max", pb.s.t_max);
            put_real("eps", pb.s.eps);
            put_int("disp", pb.s.disp);
            put_real("damp", pb.s.damp);
            put_real("vnf", pb.s.vnf);
            const std::array<hsize_t, 1> njc{pb.jc.size()}, nir{pb.ir.size()};
            put_dataset(root.id, "jc", H5T_STD_I32LE, H5T_NATIVE_INT, njc, pb.jc.data(), ok);
            put_dataset(root.id, "ir", H5T_STD_I32LE, H5T_NATIVE_INT, nir, pb.ir.data(), ok);
            std::vector<hsize_t> ydims{static_cast<hsize_t>(pb.m)};
            if (layout == Layout::calibration)
                ydims.push_back(static_cast<hsize_t>(pb.p));
            put_dataset(root.id, "y", H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, ydims, pb.y.data(), ok);
        }
        ok = file.reset() && ok;
    }
    if (!ok) {
        const std::string why = h5_reason();
        discard_temp_file(tmp);
        throw output_error(path + ": write failed" + why);
    }
    replace_file(tmp, path);
}
