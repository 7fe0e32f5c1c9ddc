/*
 * Reads a problem from HDF5 in two stages, and writes one. Opening checks the sizes, settings and
 * datasets, then leaves the file and y open in an H5ProblemInput; the pattern and y's rows are
 * read through it afterwards, y whole or in pieces. Opening has to come first, because the readers
 * take their bounds from the sizes it stores. MATLAB input shares the row readers through the
 * matlab and transposed flags. The writer fills a temporary file and puts it in place of the
 * target only when everything has succeeded.
 */
#include "h5_problem_file.hpp"

#include "h5_support.hpp"
#include "h5_values.hpp"
#include "mat_problem_file.hpp"
#include "pattern_check.hpp"
#include "result_file.hpp"

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <unistd.h>
#include <vector>

namespace velmora {

namespace {

[[noreturn]] void fail(const std::string& file, const std::string& what)
{
    h5_fail(file, what);
}

// How messages name y: a dataset, or MATLAB's variable y or Y.
std::string y_what(const H5ProblemInput& in)
{
    if (!in.matlab)
        return "dataset y";
    return in.layout == Layout::recovery ? "variable y" : "variable Y";
}

std::string layout_name(Layout layout)
{
    return layout == Layout::recovery ? "recovery" : "calibration";
}

int int_attribute(const std::string& file, hid_t root, const char* name)
{
    return int_value(file, attribute_scalar(file, root, name, std::string("attribute ") + name));
}

int size_attribute(const std::string& file, hid_t root, const char* name)
{
    return size_value(file, attribute_scalar(file, root, name, std::string("attribute ") + name));
}

double real_attribute(const std::string& file, hid_t root, const char* name)
{
    return real_value(file, attribute_scalar(file, root, name, std::string("attribute ") + name));
}

std::string string_attribute(const std::string& file, hid_t root, const char* name)
{
    return string_value(file, attribute_scalar(file, root, name, std::string("attribute ") + name));
}

void check_y(const std::string& file, hid_t dset, Layout layout, const Problem& pb)
{
    H5Handle type(H5Dget_type(dset), H5Tclose);
    if (!float_fits_double(type.id))
        fail(file, "dataset y: must hold float64 or float32 values, found " + type_text(type.id));
    const std::vector<hsize_t> dims = dataset_extent(file, dset, "dataset y");
    const auto m = static_cast<hsize_t>(pb.m), p = static_cast<hsize_t>(pb.p);
    if (layout == Layout::recovery) {
        // A recovery y must have exactly one dimension; a column stored as (m, 1) is refused as
        // well.
        if (dims.size() != 1 || dims[0] != m)
            fail(file, "dataset y: shape " + shape_text(dims) + ", expected (m) = (" +
                           std::to_string(m) + ")");
        return;
    }
    // This test precedes the one for reversed dimensions, so a square y with m = p is accepted as
    // stored and not reported as a transpose.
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

// May be called repeatedly: the identifiers are set to -1, so the destructor finds nothing left
// after an explicit close. y goes first because an open dataset can keep the underlying file open
// after H5Fclose.
void close_h5_problem(H5ProblemInput& in)
{
    const H5Quiet quiet;
    if (in.y >= 0)
        H5Dclose(in.y);
    if (in.file >= 0)
        H5Fclose(in.file);
    in.y = in.file = -1;
    in.matlab = in.transposed = false;
    in.y_rank = 1;
}

// Opens the file for this one attribute and closes it on return, so open_h5_problem opens it anew
// once the caller knows the layout.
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
    // Releases whatever an earlier open left, so the same object can be used again. The new
    // identifiers are handed over only at the end, so after a throw in between in holds no open
    // file.
    close_h5_problem(in);
    in.name = name;
    in.layout = layout;
    const H5Quiet quiet;
    H5Handle file = open_for_reading(name, fapl);
    H5Handle root(H5Gopen2(file.id, "/", H5P_DEFAULT), H5Gclose);

    // MATLAB's files are HDF5 too, and have no layout attribute.
    if (H5Aexists(root.id, "layout") == 0 && is_mat_file(name))
        fail(name, "attribute layout: missing; the file is a MATLAB v7.3 MAT-file: read it with "
                   "--format mat");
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
    // The sizes come before the datasets because the extent checks below compare against them. A
    // recovery file needs no p, and the zero replaces any value left in a reused pb.
    pb.p = layout == Layout::calibration ? size_attribute(name, root.id, "p") : 0;
    pb.nnz = size_attribute(name, root.id, "nnz");
    // Gathers the settings as doubles in the order of setting_rules, which settings_from_values
    // relies on. An int fits in a double exactly, so nothing is lost on the way.
    std::array<double, setting_count> v{};
    for (std::size_t k = 0; k < v.size(); ++k) {
        const SettingRule& sr = setting_rules[k];
        v[k] = sr.kind == SettingKind::integer ? int_attribute(name, root.id, sr.name)
                                                : real_attribute(name, root.id, sr.name);
    }
    pb.s = settings_from_values(v);
    if (const std::string fault = settings_fault(pb.s); !fault.empty())
        fail(name, "attribute " + fault);

    {
        // Checks both index datasets early and closes them at the end of this block; their values
        // are read later by read_h5_pattern, which opens them again by name. A bad file thus fails
        // before the large arrays are allocated.
        H5Handle jc = open_dataset(name, root.id, "jc", "dataset jc");
        check_index_dataset(name, jc.id, "dataset jc", static_cast<hsize_t>(pb.n) + 1, "n + 1");
        check_h5_storage(name, jc.id, "dataset jc", pb.warning);
        H5Handle ir = open_dataset(name, root.id, "ir", "dataset ir");
        check_index_dataset(name, ir.id, "dataset ir", static_cast<hsize_t>(pb.nnz), "nnz");
        check_h5_storage(name, ir.id, "dataset ir", pb.warning);
    }
    H5Handle y = open_dataset(name, root.id, "y", "dataset y");
    check_y(name, y.id, layout, pb);
    check_h5_storage(name, y.id, "dataset y", pb.warning);

    in.rows = static_cast<std::uint64_t>(pb.m);
    // A recovery y counts as m rows of one value, so the same row readers and bounds serve both
    // layouts.
    in.row_len = layout == Layout::recovery ? 1 : static_cast<std::uint64_t>(pb.p);
    in.y_rank = layout == Layout::recovery ? 1 : 2;
    in.y = y.id;
    // Ownership moves to in: with its identifier made invalid, the local handle no longer closes
    // the dataset on return. The same is done for the file, and nothing between the two steps can
    // throw.
    y.id = H5I_INVALID_HID;
    in.file = file.id;
    file.id = H5I_INVALID_HID;
}

// Needs pb.n and pb.nnz to be set already, as they give the array lengths. rows is the bound for
// the values in ir, and what starts each error message.
void read_pattern_arrays(const std::string& what, hid_t jc_set, hid_t ir_set, int rows,
                         Problem& pb)
{
    allocate_values(what, pb.jc, static_cast<std::uint64_t>(pb.n) + 1, "jc");
    allocate_values(what, pb.ir, static_cast<std::uint64_t>(pb.nnz), "ir");
    // The same checks, in the same words, as the text reader's.
    read_index_dataset(what, jc_set, "jc", "jc", pb.jc, [&](std::int64_t i, int v) {
        // Compares each entry with the one before it in pb.jc, so entries have to be stored in
        // order before the next is checked. The first is compared with 0.
        const int previous = i > 0 ? pb.jc[static_cast<std::size_t>(i) - 1] : 0;
        if (std::string fault = jc_fault(i, v, previous); !fault.empty())
            fail(what, fault);
    });
    // The last entry of jc has to agree with nnz, the length of ir; otherwise the two arrays would
    // describe different patterns.
    if (std::string fault = jc_end_fault(pb.n, pb.jc[static_cast<std::size_t>(pb.n)], pb.nnz);
        !fault.empty())
        fail(what, fault);
    // With no entries there is nothing to read or check, and ir stays empty.
    if (pb.nnz == 0)
        return;
    read_index_dataset(what, ir_set, "ir", "ir", pb.ir, [&](std::int64_t k, int v) {
        if (std::string fault = ir_fault(k, v, rows); !fault.empty())
            fail(what, fault);
    });
}

void read_h5_pattern(H5ProblemInput& in, Problem& pb)
{
    if (in.matlab) {
        read_mat_pattern(in, pb);
        return;
    }
    const H5Quiet quiet;
    const std::string& name = in.name;
    H5Handle jc(H5Dopen2(in.file, "jc", H5P_DEFAULT), H5Dclose);
    H5Handle ir(H5Dopen2(in.file, "ir", H5P_DEFAULT), H5Dclose);
    if (!jc || !ir)
        fail(name, "dataset jc or ir: cannot open" + h5_reason());
    // The pattern's row indices are bounded by m in recovery but by p in calibration, where y
    // holds m rows of p values.
    read_pattern_arrays(name, jc.id, ir.id, in.layout == Layout::recovery ? pb.m : pb.p, pb);
}

namespace {

// The rows' values in y's file dataspace, as select_row_set selects them.
void select_y_rows(const H5ProblemInput& in, hid_t fspace, std::uint64_t first,
                   std::uint64_t count)
{
    if (in.y_rank == 1) {
        const hsize_t start = first, values = count * in.row_len;
        H5Sselect_hyperslab(fspace, H5S_SELECT_SET, &start, nullptr, &values, nullptr);
        return;
    }
    std::array<hsize_t, 2> start{first, 0}, block{count, in.row_len};
    // In a transposed file the second dimension counts the rows. For rows 2 to 4 of length 5,
    // start (2, 0) and block (3, 5) become (0, 2) and (5, 3).
    if (in.transposed) {
        std::swap(start[0], start[1]);
        std::swap(block[0], block[1]);
    }
    H5Sselect_hyperslab(fspace, H5S_SELECT_SET, start.data(), nullptr, block.data(), nullptr);
}

// Reads the selection into y, rows of row_len after one another: a transposed
// y arrives one column of the selection after another and is put back in rows.
bool read_y_selection(const H5ProblemInput& in, hid_t fspace, std::uint64_t rows, h5_id dxpl,
                      std::span<double> y)
{
    const hsize_t values = rows * in.row_len;
    H5Handle mspace(H5Screate_simple(1, std::array<hsize_t, 1>{values > 0 ? values : 1}.data(), nullptr),
                    H5Sclose);
    // A request for no values still reaches H5Dread, with both selections empty. In a collective
    // transfer each process must take part, even one without rows. The memory space keeps one
    // element, which is never selected.
    if (values == 0) {
        H5Sselect_none(fspace);
        H5Sselect_none(mspace.id);
    }
    // One row, or rows of one value, have the same order either way and go straight into y without
    // the second buffer.
    const bool reorder = in.transposed && rows > 1 && in.row_len > 1;
    std::vector<double> stored(reorder ? values : 0);
    if (H5Dread(in.y, H5T_NATIVE_DOUBLE, mspace.id, fspace, dxpl, reorder ? stored.data() : y.data()) < 0)
        return false;
    // Two rows a and b of length 3 arrive as a0 b0 a1 b1 a2 b2 and are put back as a0 a1 a2 b0 b1
    // b2.
    if (reorder)
        transpose<double>(stored, in.row_len, rows, y);
    return true;
}

}  // namespace

// Reads count rows from first into the front of y, where row first + k begins at k * row_len. The
// check tests first before it subtracts it from in.rows, so the unsigned difference cannot wrap. A
// count of zero is valid and still makes the read call.
void read_h5_y_rows(H5ProblemInput& in, std::uint64_t first, std::uint64_t count, h5_id dxpl,
                    std::span<double> y)
{
    // count * row_len cannot overflow: both sizes are ints.
    if (first > in.rows || count > in.rows - first || y.size() < count * in.row_len)
        throw std::out_of_range("read_h5_y_rows: rows outside the file or the array");
    const H5Quiet quiet;
    H5Handle fspace(H5Dget_space(in.y), H5Sclose);
    if (count > 0)
        select_y_rows(in, fspace.id, first, count);
    if (!read_y_selection(in, fspace.id, count, dxpl, y))
        fail(in.name, y_what(in) + ": cannot read rows " + std::to_string(first) + " .. " +
                          std::to_string(first + count) + h5_reason());
}

// The k-th listed row lands at k * row_len in y. HDF5 delivers a selection in file order and not
// in list order, which is why the rows must increase. Only a calibration y has the two dimensions
// select_row_set needs.
void read_h5_y_row_set(H5ProblemInput& in, std::span<const int> rows, h5_id dxpl,
                       std::span<double> y)
{
    const H5Quiet quiet;
    H5Handle fspace(H5Dget_space(in.y), H5Sclose);
    if (in.layout != Layout::calibration || y.size() < rows.size() * in.row_len ||
        !select_row_set(fspace.id, rows, in.row_len, in.transposed))
        throw std::out_of_range("read_h5_y_row_set: rows outside the file or the array");
    if (!read_y_selection(in, fspace.id, rows.size(), dxpl, y))
        fail(in.name, y_what(in) + ": cannot read " + std::to_string(rows.size()) +
                          " rows from row " + std::to_string(rows.empty() ? 0 : rows.front()) +
                          h5_reason());
}

void read_open_problem(H5ProblemInput& in,
                       const std::function<double(const Problem&)>& extra_bytes, Problem& pb)
{
    // Multiplied as doubles so that the size estimate cannot overflow, however large the file
    // claims to be.
    const double ny = static_cast<double>(in.rows) * static_cast<double>(in.row_len);
    // A transposed y is read through a copy of it.
    const double copies = in.transposed && in.row_len > 1 ? 2 : 1;
    // Asks for the memory before the arrays are allocated: 4 bytes an index and 8 a value. With n
    // = 1000, nnz = 5000 and 200 rows of 50 values, that is 24004 + 80000 = 104004 bytes, plus the
    // caller's extra; a transposed y counts its 80000 twice.
    require_memory(in.name, in.layout,
                   4.0 * (static_cast<double>(pb.n) + 1 + pb.nnz) + 8.0 * copies * ny +
                       extra_bytes(pb));
    read_h5_pattern(in, pb);
    allocate_values(in.name, pb.y, in.rows * in.row_len, "y");
    read_h5_y_rows(in, 0, in.rows, h5_default, pb.y);
    // The file can go once y is in memory. Closing leaves in.name alone, so the warning below can
    // still use it.
    close_h5_problem(in);
    add_negative_magnitudes_warning(in.name, pb.y, pb.warning);
}

void read_h5_problem(const std::string& name, Layout layout,
                     const std::function<double(const Problem&)>& extra_bytes, Problem& pb)
{
    // If a check or read throws, the destructor of in closes the file.
    H5ProblemInput in;
    open_h5_problem(name, layout, h5_default, in, pb);
    read_open_problem(in, extra_bytes, pb);
}

namespace {

void put_attribute(hid_t root, const char* name, hid_t file_type, hid_t mem_type, const void* v,
                   bool& ok)
{
    H5Handle space(H5Screate(H5S_SCALAR), H5Sclose);
    H5Handle a(H5Acreate2(root, name, file_type, space.id, H5P_DEFAULT, H5P_DEFAULT), H5Aclose);
    // ok is only ever cleared, never set again: after one failure the later writes are skipped,
    // and the caller needs a single test at the end.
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
    // Checked before the temporary file is reserved, so a refused problem leaves nothing behind to
    // remove.
    if (!arrays_fit_sizes(pb, layout))
        throw std::invalid_argument("write_h5_problem_file: arrays and sizes disagree");
    const H5Quiet quiet;
    const std::string tmp = reserve_temp_file(path);
    bool ok = true;
    {
        // The inner block makes every handle close before the temporary file is renamed or
        // removed.
        H5Handle fcpl = timeless_file_creation();
        H5Handle file(H5Fcreate(tmp.c_str(), H5F_ACC_TRUNC, fcpl.id, H5P_DEFAULT), H5Fclose);
        ok = bool(file);
        if (ok) {
            H5Handle root(H5Gopen2(file.id, "/", H5P_DEFAULT), H5Gclose);
            H5Handle str(H5Tcopy(H5T_C_S1), H5Tclose);
            H5Tset_size(str.id, H5T_VARIABLE);
            H5Tset_cset(str.id, H5T_CSET_UTF8);
            const std::string lname = layout_name(layout);
            // A variable-length string is written through the address of a char pointer, hence &lp
            // below. lname has to stay alive until that write is done.
            const char* lp = lname.c_str();
            put_attribute(root.id, "layout", str.id, str.id, &lp, ok);
            const auto put_int = [&](const char* nm, int v) {
                // Widened first, because the memory type makes HDF5 read eight bytes from this
                // address.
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
            const auto v = setting_values(pb.s);
            for (std::size_t k = 0; k < v.size(); ++k) {
                const SettingRule& sr = setting_rules[k];
                // The rule's kind selects the stored type, matching what open_h5_problem asks for.
                // Integer settings travel as doubles in v and are turned back into int here.
                if (sr.kind == SettingKind::integer)
                    put_int(sr.name, static_cast<int>(v[k]));
                else
                    put_real(sr.name, v[k]);
            }
            const std::array<hsize_t, 1> njc{pb.jc.size()}, nir{pb.ir.size()};
            put_dataset(root.id, "jc", H5T_STD_I32LE, H5T_NATIVE_INT, njc, pb.jc.data(), ok);
            put_dataset(root.id, "ir", H5T_STD_I32LE, H5T_NATIVE_INT, nir, pb.ir.data(), ok);
            // Gives the shape check_y demands: (m) for recovery, (m, p) for calibration.
            std::vector<hsize_t> ydims{static_cast<hsize_t>(pb.m)};
            if (layout == Layout::calibration)
                ydims.push_back(static_cast<hsize_t>(pb.p));
            put_dataset(root.id, "y", H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, ydims, pb.y.data(), ok);
        }
        // reset stands left of the && so that the file is closed even after an earlier failure.
        // HDF5 may write buffered data only at close, so a failed close also counts as a failed
        // write.
        ok = file.reset() && ok;
    }
    if (!ok) {
        const std::string why = h5_reason();
        discard_temp_file(tmp);
        throw output_error(path + ": write failed" + why);
    }
    // Reached only with a complete and closed file, so a failed write never replaces an existing
    // file at path.
    replace_file(tmp, path);
}

}  // namespace velmora
