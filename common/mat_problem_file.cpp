/*
 * Reads and writes a problem kept as a MATLAB v7.3 file. Opening checks the shapes and types of F,
 * the settings and the magnitudes, puts sizes and settings into the Problem, and leaves the file
 * and the magnitudes' dataset open in H5ProblemInput. The pattern is read afterwards through that
 * open file, with the sizes found by then. Faults on the reading side go through h5_fail, which
 * does not return. Writing gathers its failures in one flag, works on a temporary file and puts it
 * in place of the target only when every step has succeeded.
 */
#include "mat_problem_file.hpp"

#include "h5_support.hpp"
#include "h5_values.hpp"
#include "output_files.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <stdexcept>
#include <vector>

namespace velmora {

namespace {

[[noreturn]] void fail(const std::string& file, const std::string& what)
{
    h5_fail(file, what);
}

// H5Lexists returns a negative value on an error, which counts as absent here.
bool has_link(hid_t loc, const char* name)
{
    return H5Lexists(loc, name, H5P_DEFAULT) > 0;
}

std::string layout_name(Layout layout)
{
    return layout == Layout::recovery ? "recovery" : "calibration";
}

// MATLAB's way of giving a size: "16 x 48".
std::string mat_size_text(std::span<const hsize_t> md)
{
    std::string s;
    for (std::size_t k = 0; k < md.size(); ++k)
        s += (k ? " x " : "") + std::to_string(md[k]);
    return s;
}

// to_chars without a precision gives the shortest text that reads back as the same double. That is
// at most 24 characters, so the buffer is large enough and the result code needs no test.
std::string shortest(double v)
{
    char buf[32];
    return {buf, std::to_chars(buf, buf + sizeof buf, v).ptr};
}

// A scalar variable; MATLAB's [] is refused by name.
H5Scalar mat_scalar(const std::string& file, hid_t root, const char* name)
{
    const std::string what = std::string("variable ") + name;
    {
        // An empty array's dataset holds its dimensions, two numbers for [], so dataset_scalar
        // would object to the number of elements without saying that the variable is empty. The
        // inner block closes this handle before the dataset is opened again.
        H5Handle d = open_dataset(file, root, name, what);
        if (is_mat_empty(d.id))
            fail(file, what + ": is empty ([]), expected a number");
    }
    return dataset_scalar(file, root, name, what);
}

// The sizes of F, a sparse MATLAB matrix: rows (MATLAB_sparse), n (jc's
// length less one), nnz (ir's length).
struct SparseSizes {
    // nnz keeps its 0 when F has no ir.
    int rows = 0, n = 0, nnz = 0;
};

// Looks at F's shapes, types and storage but reads no entries of jc, ir or data; read_mat_pattern
// judges those. Most calls get at in place of the file name, so that their messages start with the
// file and "variable F". Notes on storage are gathered in warning.
SparseSizes check_sparse_f(const std::string& name, hid_t root, std::string& warning)
{
    const std::string at = name + ": variable F";
    if (!has_link(root, "F"))
        fail(name, "variable F: missing");
    H5Handle obj(H5Oopen(root, "F", H5P_DEFAULT), H5Oclose);
    if (!obj)
        fail(at, "cannot open" + h5_reason());
    // A sparse matrix is a group carrying MATLAB_sparse, a full one a plain dataset. H5Aexists is
    // negative on an error, hence the test for <= 0.
    if (H5Iget_type(obj.id) != H5I_GROUP || H5Aexists(obj.id, "MATLAB_sparse") <= 0)
        fail(at, "must be a sparse matrix, found a full one: save sparse(F) (or logical(sparse(F)))");
    const std::string cls = string_attribute_or_empty(obj.id, "MATLAB_class");
    if (cls != "logical" && cls != "double")
        fail(at, "must be logical or double, found class " + quoted(cls));
    SparseSizes sz;
    sz.rows = size_value(at, attribute_scalar(at, obj.id, "MATLAB_sparse", "attribute MATLAB_sparse"),
                         true);
    H5Handle jc = open_dataset(at, obj.id, "jc", "jc");
    const std::vector<hsize_t> jd = dataset_extent(at, jc.id, "jc");
    // jc has one entry more than F has columns, so even a matrix without columns needs one: shape
    // (6) gives n = 5.
    if (jd.size() != 1 || jd[0] < 1 || jd[0] - 1 > INT_MAX)
        fail(at, "jc: shape " + shape_text(jd) + ", expected (n + 1) with n columns");
    sz.n = static_cast<int>(jd[0] - 1);
    check_index_dataset(at, jc.id, "jc", jd[0], "n + 1");
    check_h5_storage(name, jc.id, "variable F: jc", warning);
    if (!has_link(obj.id, "ir")) {
        // MATLAB leaves ir and data out of a matrix without stored entries.
        if (has_link(obj.id, "data"))
            fail(at, "ir: missing, but data is there");
        // nnz is still 0 here, and read_mat_pattern then opens neither ir nor data.
        return sz;
    }
    H5Handle ir = open_dataset(at, obj.id, "ir", "ir");
    const std::vector<hsize_t> id = dataset_extent(at, ir.id, "ir");
    // A length of 0 is accepted when ir is there, but data must then be there too, with the same
    // length.
    if (id.size() != 1 || id[0] > INT_MAX)
        fail(at, "ir: shape " + shape_text(id) + ", expected (nnz) with nnz < 2^31");
    sz.nnz = static_cast<int>(id[0]);
    check_index_dataset(at, ir.id, "ir", id[0], "nnz");
    check_h5_storage(name, ir.id, "variable F: ir", warning);
    H5Handle data = open_dataset(at, obj.id, "data", "data");
    const std::vector<hsize_t> dd = dataset_extent(at, data.id, "data");
    if (dd.size() != 1 || dd[0] != id[0])
        fail(at, "data: shape " + shape_text(dd) + ", expected (nnz) = (" + std::to_string(id[0]) +
                     "), as ir");
    H5Handle type(H5Dget_type(data.id), H5Tclose);
    // Logical values are stored as integers, double ones as floats. A float type must fit a double
    // because read_mat_pattern reads the values as doubles and compares them with 1.
    const bool numbers = H5Tget_class(type.id) == H5T_INTEGER || float_fits_double(type.id);
    if (!numbers)
        fail(at, "data: must hold numbers, found " + type_text(type.id) +
                     (H5Tget_class(type.id) == H5T_COMPOUND ? " (complex values)" : ""));
    check_h5_storage(name, data.id, "variable F: data", warning);
    return sz;
}

// MATLAB's dimensions of a variable stored as dset: its extent reversed, or
// for an empty array the dimensions it holds.
std::vector<hsize_t> mat_dims(const std::string& file, hid_t dset, const std::string& what,
                              bool& empty)
{
    std::vector<hsize_t> d = dataset_extent(file, dset, what);
    empty = is_mat_empty(dset);
    if (empty) {
        // Such a dataset has one number for each dimension of the array: a 0 x 48 matrix is stored
        // with shape (2) and the values 0 and 48. They are in MATLAB's order already and are not
        // reversed.
        if (d.size() != 1 || d[0] < 2)
            fail(file, what + ": an empty array must hold its dimensions, found shape " + shape_text(d));
        std::vector<hsize_t> md(d[0]);
        if (H5Dread(dset, H5T_NATIVE_HSIZE, H5S_ALL, H5S_ALL, H5P_DEFAULT, md.data()) < 0)
            fail(file, what + ": cannot read" + h5_reason());
        return md;
    }
    // A dataset of shape (48, 16) is MATLAB's 16 x 48.
    std::reverse(d.begin(), d.end());
    return d;
}

// y or Y checked against F's rows; the calibration's rows come from Y.
void check_mat_y(const std::string& name, hid_t dset, Layout layout, Problem& pb,
                 H5ProblemInput& in)
{
    const bool rec = layout == Layout::recovery;
    const std::string what = rec ? "variable y" : "variable Y";
    bool empty = false;
    const std::vector<hsize_t> md = mat_dims(name, dset, what, empty);
    // The dataset of an empty array holds dimensions instead of magnitudes, so its type says
    // nothing about them.
    if (!empty) {
        H5Handle type(H5Dget_type(dset), H5Tclose);
        if (!float_fits_double(type.id))
            fail(name, what + ": must hold double or single values, found " + type_text(type.id) +
                           (H5Tget_class(type.id) == H5T_COMPOUND ? " (complex values)" : ""));
    }
    if (md.size() != 2)
        fail(name, what + ": size " + mat_size_text(md) + ", expected a matrix of 2 dimensions");
    in.y_rank = 2;
    if (rec) {
        const auto m = static_cast<hsize_t>(pb.m);
        const bool column = md[0] == m && md[1] == 1, row = md[0] == 1 && md[1] == m;
        // When F has no rows, an empty matrix with a zero dimension will do, such as MATLAB's 0 x
        // 0, which is neither m x 1 nor 1 x m.
        if (!column && !row && !(empty && m == 0 && md[0] * md[1] == 0))
            fail(name, what + ": size " + mat_size_text(md) + ", expected m x 1 or 1 x m with m = " +
                           std::to_string(m) + ", the rows of F");
        // The magnitudes count as m rows of one value. A 1 x m vector is stored as (m, 1), which
        // has that form already, so it is not marked transposed.
        in.rows = m;
        in.row_len = 1;
        // An m x 1 vector is stored as (1, m): its values are one row of the dataset.
        in.transposed = column;
        return;
    }
    const auto p = static_cast<hsize_t>(pb.p);
    // The second condition refuses an array marked empty whose dimensions claim otherwise, say 3 x
    // 48: it has no magnitudes to read.
    if (md[1] != p || (empty && md[0] > 0 && p > 0)) {
        if (md[0] == p && !empty)
            fail(name, what + ": size " + mat_size_text(md) + " is p x rows; Y must be rows x p (p = " +
                           std::to_string(p) + ", the rows of F), one row of magnitudes per row of "
                           "the matrix: save Y.' instead");
        fail(name, what + ": size " + mat_size_text(md) + ", expected rows x p with p = " +
                       std::to_string(p) + ", the rows of F");
    }
    if (md[0] > INT_MAX)
        fail(name, what + ": " + std::to_string(md[0]) + " rows do not fit in an int");
    // F gives only p and n in a calibration, so m is known from here on and not before.
    pb.m = static_cast<int>(md[0]);
    in.rows = md[0];
    in.row_len = p;
    // A 16 x 48 Y is stored as (48, 16): row i of the magnitudes is column i of the dataset.
    in.transposed = true;
}

}  // namespace

// On success, in holds the open file and the magnitudes' dataset, and pb the sizes and settings,
// but not yet the arrays. A failure may leave pb partly filled, while in has received no handles.
void open_mat_problem(const std::string& name, Layout layout, h5_id fapl, H5ProblemInput& in,
                      Problem& pb)
{
    close_h5_problem(in);
    in.name = name;
    in.layout = layout;
    in.matlab = true;
    const H5Quiet quiet;
    if (const std::string fault = mat_version_fault(name); !fault.empty())
        fail(name, fault);
    H5Handle file = open_for_reading(name, fapl);
    H5Handle root(H5Gopen2(file.id, "/", H5P_DEFAULT), H5Gclose);

    const bool rec = layout == Layout::recovery;
    const char* yname = rec ? "y" : "Y";
    // Tested before F and the settings, so that a file of the other layout is reported as that and
    // not by some later fault. If neither y nor Y is there, the test after the settings reports
    // it.
    if (!has_link(root.id, yname) && has_link(root.id, rec ? "Y" : "y"))
        fail(name, std::string("variable ") + yname + ": missing; the file holds " +
                       (rec ? "Y, a calibration's" : "y, a recovery's") +
                       " magnitudes: this program reads the " + layout_name(layout) + " layout");
    // Kept apart because the note on defaults below is assigned to pb.warning, not appended. The
    // two are joined, one to a line, once the magnitudes have been checked.
    std::string storage_warning;
    const SparseSizes f = check_sparse_f(name, root.id, storage_warning);
    // F's rows are m in a recovery and p in a calibration. check_mat_y compares the magnitudes
    // with them, so F has to be checked first.
    pb.n = f.n;
    pb.nnz = f.nnz;
    (rec ? pb.m : pb.p) = f.rows;

    std::string given_none, defaults;
    std::array<double, setting_count> v{};
    for (std::size_t k = 0; k < v.size(); ++k) {
        const SettingRule& sr = setting_rules[k];
        const bool integer = sr.kind == SettingKind::integer;
        // A setting without a fallback is looked up even when absent, so that the failure names
        // it. The fallback serves only for a variable that is not there: one that is there but
        // empty or of the wrong type is refused, not replaced.
        if (!sr.fallback || has_link(root.id, sr.name)) {
            const H5Scalar scalar = mat_scalar(name, root.id, sr.name);
            v[k] = integer ? int_value(name, scalar, true) : real_value(name, scalar);
            continue;
        }
        v[k] = *sr.fallback;
        // With t_max and disp absent this becomes "t_max, disp", while defaults pairs each name
        // with the value used.
        given_none += (given_none.empty() ? "" : ", ") + std::string(sr.name);
        defaults += (defaults.empty() ? "" : ", ") + std::string(sr.name) + " = " +
                    (integer ? std::to_string(static_cast<int>(v[k])) : shortest(v[k]));
    }
    pb.s = settings_from_values(v);
    if (const std::string fault = settings_fault(pb.s); !fault.empty())
        fail(name, "variable " + fault);
    if (!given_none.empty())
        pb.warning = name + ": " + given_none + " not given: using " + defaults +
                     " (the simulator's defaults)";

    if (!has_link(root.id, yname))
        fail(name, std::string("variable ") + yname + ": missing");
    H5Handle y = open_dataset(name, root.id, yname, std::string("variable ") + yname);
    check_mat_y(name, y.id, layout, pb, in);
    check_h5_storage(name, y.id, std::string("variable ") + yname, storage_warning);
    if (!storage_warning.empty())
        pb.warning += (pb.warning.empty() ? "" : "\n") + storage_warning;
    // Ownership passes to in only after the last check. Until then the two H5Handles close the
    // dataset and the file if a check fails; setting their ids invalid keeps them from closing
    // what in now holds.
    in.y = y.id;
    y.id = H5I_INVALID_HID;
    in.file = file.id;
    file.id = H5I_INVALID_HID;
}

// Needs in as open_mat_problem left it, with the file open and the sizes in pb: F is opened again
// from in.file, and the sizes decide what is read.
void read_mat_pattern(H5ProblemInput& in, Problem& pb)
{
    const H5Quiet quiet;
    const std::string at = in.name + ": variable F";
    H5Handle f(H5Gopen2(in.file, "F", H5P_DEFAULT), H5Gclose);
    H5Handle jc(f ? H5Dopen2(f.id, "jc", H5P_DEFAULT) : H5I_INVALID_HID, H5Dclose);
    // With nnz = 0, ir and data may be absent and are not opened. If F itself failed to open, all
    // three ids stay invalid and the one test below reports it.
    H5Handle ir(f && pb.nnz > 0 ? H5Dopen2(f.id, "ir", H5P_DEFAULT) : H5I_INVALID_HID, H5Dclose);
    H5Handle data(f && pb.nnz > 0 ? H5Dopen2(f.id, "data", H5P_DEFAULT) : H5I_INVALID_HID, H5Dclose);
    if (!jc || (pb.nnz > 0 && (!ir || !data)))
        fail(at, "cannot open jc, ir or data" + h5_reason());
    const int rows = in.layout == Layout::recovery ? pb.m : pb.p;
    // Comes before the values are checked, because the message about a bad value finds its row and
    // column in pb.ir and pb.jc.
    read_pattern_arrays(at, jc.id, ir.id, rows, pb);

    // The pattern is the positions of the stored entries; each must be a one.
    H5Handle fspace(H5Dget_space(data.id), H5Sclose);
    const auto nnz = static_cast<hsize_t>(pb.nnz);
    // With nnz = 0 the buffer is empty and the loop below makes no pass, so the unopened data is
    // never read.
    std::vector<double> v(static_cast<std::size_t>(std::min(pattern_chunk, nnz)));
    // 100000 entries take two passes, of 65536 and 34464 values.
    for (hsize_t start = 0; start < nnz; start += pattern_chunk) {
        const hsize_t count = std::min(pattern_chunk, nnz - start);
        H5Handle mspace(H5Screate_simple(1, &count, nullptr), H5Sclose);
        H5Sselect_hyperslab(fspace.id, H5S_SELECT_SET, &start, nullptr, &count, nullptr);
        if (H5Dread(data.id, H5T_NATIVE_DOUBLE, mspace.id, fspace.id, H5P_DEFAULT, v.data()) < 0)
            fail(at, "data: cannot read" + h5_reason());
        for (hsize_t j = 0; j < count; ++j) {
            // NaN compares unequal to 1 and is refused as well.
            if (v[j] == 1)
                continue;
            const auto k = static_cast<std::size_t>(start + j);
            // Finds the column of entry k, the last one starting at or before k. With jc = 0, 2,
            // 2, 5 and k = 2, upper_bound stops at index 3, so col is 2: the empty column 1, which
            // also starts at 2, is passed over. The message adds 1 to row and column, as MATLAB
            // counts from 1.
            const auto col = std::upper_bound(pb.jc.begin(), pb.jc.end(), static_cast<int>(k)) -
                             pb.jc.begin() - 1;
            fail(at, "F(" + std::to_string(pb.ir[k] + 1) + ", " + std::to_string(col + 1) + ") = " +
                         shortest(v[j]) + ": the pattern must hold zeros and ones only" +
                         (v[j] == 0 ? " (and store no zeros)" : ""));
        }
    }
}

void read_mat_problem(const std::string& name, Layout layout,
                      const std::function<double(const Problem&)>& extra_bytes, Problem& pb)
{
    H5ProblemInput in;
    // This leaves the handles in in and the sizes and settings in pb, from which read_open_problem
    // goes on.
    open_mat_problem(name, layout, h5_default, in, pb);
    read_open_problem(in, extra_bytes, pb);
}

Layout read_mat_layout(const std::string& name)
{
    const H5Quiet quiet;
    if (const std::string fault = mat_version_fault(name); !fault.empty())
        fail(name, fault);
    H5Handle file = open_for_reading(name, h5_default);
    const bool y = has_link(file.id, "y"), big_y = has_link(file.id, "Y");
    // Equal means both or neither, and y tells which of the two it is. Only the names are looked
    // at, so the contents still have to pass open_mat_problem.
    if (y == big_y)
        fail(name, y ? "variables y and Y: both there; a problem holds one of them"
                     : "variable y (recovery) or Y (calibration): missing");
    return big_y ? Layout::calibration : Layout::recovery;
}

namespace {

// HDF5 would otherwise store times in each dataset's header, and two writes of the same values
// would differ.
H5Handle timeless_dataset_creation()
{
    H5Handle dcpl(H5Pcreate(H5P_DATASET_CREATE), H5Pclose);
    H5Pset_obj_track_times(dcpl.id, false);
    return dcpl;
}

// dims is in HDF5's order, MATLAB's reversed. cls is null for the parts of F, since the class
// stands on the group. ok is only ever lowered: after an earlier failure nothing more is written,
// and the caller can test once at the end.
void put_array(hid_t loc, const char* name, hid_t file_type, hid_t mem_type,
               std::span<const hsize_t> dims, const void* data, const char* cls, bool& ok)
{
    H5Handle space(H5Screate_simple(static_cast<int>(dims.size()), dims.data(), nullptr), H5Sclose);
    H5Handle dcpl = timeless_dataset_creation();
    H5Handle d(H5Dcreate2(loc, name, file_type, space.id, H5P_DEFAULT, dcpl.id, H5P_DEFAULT),
               H5Dclose);
    ok = ok && d && H5Dwrite(d.id, mem_type, H5S_ALL, H5S_ALL, H5P_DEFAULT, data) >= 0 &&
         (!cls || put_mat_class(d.id, cls));
}

// A double matrix of MATLAB's size rows x cols whose values, column after
// column, are data: the dataset (cols, rows).
void put_double_matrix(hid_t root, const char* name, hsize_t rows, hsize_t cols,
                       std::span<const double> data, bool& ok)
{
    // An empty matrix is stored as its dimensions, in MATLAB's order and not reversed, which is
    // how mat_dims reads them back.
    if (rows == 0 || cols == 0) {
        const std::array<hsize_t, 2> md{rows, cols};
        ok = ok && put_mat_empty(root, name, md, "double");
        return;
    }
    // The last dimension runs fastest in HDF5, so with (cols, rows) the values of one column lie
    // side by side, as data has them.
    const std::array<hsize_t, 2> dims{cols, rows};
    put_array(root, name, H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, dims, data.data(), "double", ok);
}

}  // namespace

void write_mat_problem_file(const std::string& path, Layout layout, const Problem& pb)
{
    // Tested before the temporary file is reserved, so a refused call leaves nothing behind.
    if (!arrays_fit_sizes(pb, layout))
        throw std::invalid_argument("write_mat_problem_file: arrays and sizes disagree");
    const bool rec = layout == Layout::recovery;
    const H5Quiet quiet;
    const std::string tmp = reserve_temp_file(path);
    bool ok = true;
    {
        H5Handle fcpl = mat_file_creation();
        H5Handle file(H5Fcreate(tmp.c_str(), H5F_ACC_TRUNC, fcpl.id, H5P_DEFAULT), H5Fclose);
        ok = bool(file);
        if (ok) {
            H5Handle root(H5Gopen2(file.id, "/", H5P_DEFAULT), H5Gclose);
            H5Handle gcpl(H5Pcreate(H5P_GROUP_CREATE), H5Pclose);
            H5Pset_obj_track_times(gcpl.id, false);
            H5Handle f(H5Gcreate2(root.id, "F", H5P_DEFAULT, gcpl.id, H5P_DEFAULT), H5Gclose);
            ok = f && put_mat_class(f.id, "logical");
            const std::uint64_t rows = static_cast<std::uint64_t>(rec ? pb.m : pb.p);
            {
                H5Handle space(H5Screate(H5S_SCALAR), H5Sclose);
                H5Handle a(H5Acreate2(f.id, "MATLAB_sparse", H5T_STD_U64LE, space.id, H5P_DEFAULT,
                                      H5P_DEFAULT),
                           H5Aclose);
                ok = ok && a && H5Awrite(a.id, H5T_NATIVE_UINT64, &rows) >= 0;
            }
            const std::vector<std::uint64_t> jc(pb.jc.begin(), pb.jc.end()), ir(pb.ir.begin(), pb.ir.end());
            const std::array<hsize_t, 1> njc{jc.size()}, nnz{ir.size()};
            put_array(f.id, "jc", H5T_STD_U64LE, H5T_NATIVE_UINT64, njc, jc.data(), nullptr, ok);
            // A matrix without entries gets neither ir nor data, as MATLAB saves it;
            // check_sparse_f takes their absence for nnz = 0.
            if (!ir.empty()) {
                const std::vector<std::uint8_t> ones(ir.size(), 1);
                put_array(f.id, "ir", H5T_STD_U64LE, H5T_NATIVE_UINT64, nnz, ir.data(), nullptr, ok);
                put_array(f.id, "data", H5T_STD_U8LE, H5T_NATIVE_UINT8, nnz, ones.data(), nullptr, ok);
            }
            const auto m = static_cast<hsize_t>(pb.m);
            if (rec) {
                put_double_matrix(root.id, "y", m, 1, pb.y, ok);
            } else {
                const auto p = static_cast<hsize_t>(pb.p);
                // pb.y holds the rows one after another, while put_double_matrix wants columns:
                // for m = 2 and p = 3, the values a b c d e f become a d b e c f. The recovery's y
                // is a single column and needs no such copy.
                std::vector<double> cols(pb.y.size());
                transpose<double>(pb.y, m, p, cols);
                put_double_matrix(root.id, "Y", m, p, cols, ok);
            }
            // MATLAB's scalars are doubles, the integer settings too.
            const auto v = setting_values(pb.s);
            // The values are in the order of setting_rules, the same order in which
            // open_mat_problem fills its array.
            for (std::size_t k = 0; k < v.size(); ++k)
                put_double_matrix(root.id, setting_rules[k].name, 1, 1,
                                  std::span<const double>(&v[k], 1), ok);
        }
        // Closing can fail too, when the last data is written out, so its result counts. reset
        // stands first so that the file is closed even when ok is already false. The handles to
        // the root and F ended with the block above; HDF5 would put off the real closing while
        // they were open.
        ok = file.reset() && ok;
    }
    // The header is stamped on the file only after HDF5 has closed it, and not at all if an
    // earlier step failed.
    ok = ok && stamp_mat_header(tmp);
    if (!ok) {
        // Fetched before the clean-up, so that the message gives the reason for the failed write.
        const std::string why = h5_reason();
        discard_temp_file(tmp);
        throw output_error(path + ": write failed" + why);
    }
    // Reached only with a complete file; until here whatever was at path is untouched.
    replace_file(tmp, path);
}

}  // namespace velmora
