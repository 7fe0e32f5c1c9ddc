/*
 * Wraps the HDF5 C library for the code that reads and writes problem and result files: it tells
 * file kinds apart by name and leading bytes, opens files with short errors, builds property lists
 * and memory types, writes MATLAB's marks and selects scattered rows. HDF5 identifiers are held in
 * H5Handle together with the function that closes them. A MATLAB file needs a fixed order: create
 * it with mat_file_creation, close it, then let stamp_mat_header fill the start of the user block.
 */
#include "h5_support.hpp"

#include "text_input.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cerrno>
#include <complex>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <unistd.h>

namespace velmora {

namespace {

constexpr std::array<unsigned char, 8> h5_signature{0x89, 'H', 'D', 'F', '\r', '\n', 0x1a, '\n'};
// A user block is 0 or a power of two from 512 bytes; past this size no
// program here writes one, and scanning further would read large text files.
constexpr long max_user_block = 1L << 20;

herr_t innermost(unsigned n, const H5E_error2_t* err, void* out)
{
    if (n == 0)
        *static_cast<std::string*>(out) = err->desc ? err->desc : "";
    return 0;
}

}  // namespace

bool has_h5_name(const std::string& path)
{
    const auto ends_in = [&path](std::string_view suffix) {
        // The length test comes first because the unsigned subtraction would wrap for a path
        // shorter than the suffix. The match is case-sensitive, so "a.H5" does not count.
        return path.size() >= suffix.size() &&
               path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    return ends_in(".h5") || ends_in(".hdf5");
}

bool has_mat_name(const std::string& path)
{
    return path.size() >= 4 && path.compare(path.size() - 4, 4, ".mat") == 0;
}

namespace {

constexpr std::size_t mat_header_size = 128, mat_text_size = 116;

// The first 128 bytes of path, or false when it is shorter or unreadable.
bool read_mat_header(const std::string& path, std::array<char, mat_header_size>& h)
{
    std::FILE* fp = std::fopen(path.c_str(), "rb");
    if (!fp)
        return false;
    const bool ok = std::fread(h.data(), 1, h.size(), fp) == h.size();
    std::fclose(fp);
    return ok;
}

}  // namespace

bool is_mat_file(const std::string& path)
{
    std::array<char, mat_header_size> h{};
    // The version 0x0200 is stored low byte first, as 00 02. A file shorter than 128 bytes fails
    // to read and gives false.
    return read_mat_header(path, h) && std::memcmp(h.data(), "MATLAB", 6) == 0 &&
           h[124] == 0x00 && h[125] == 0x02 && h[126] == 'I' && h[127] == 'M';
}

std::string mat_version_fault(const std::string& path)
{
    std::array<char, mat_header_size> h{};
    // Unreadable, short and non-MATLAB files give "" here and are left for the open to report;
    // only a MATLAB header with another version or endian mark is explained.
    if (!read_mat_header(path, h) || std::memcmp(h.data(), "MATLAB", 6) != 0 || is_mat_file(path))
        return "";
    // Quotes the header's first 19 bytes as they stand in the file, so the message shows the
    // version number the file itself claims.
    return "a MAT-file of an older version (" +
           std::string(h.data(), h.data() + std::strlen("MATLAB 5.0 MAT-file")) +
           "), not HDF5: save it with save(..., '-v7.3')";
}

bool stamp_mat_header(const std::string& path)
{
    // MATLAB reads the version and the endian mark; the text is for people.
    std::array<char, mat_header_size> h{};
    const std::string text = std::string("MATLAB 7.3 MAT-file, Platform: GLNXA64, Created by: "
                                         "Velmora ") +
                             VELMORA_VERSION + " HDF5 schema 1.00 .";
    // Spaces pad the text to 116 bytes, and bytes 116 to 123 keep their initial zeros. A longer
    // text is cut, so it cannot run into the version bytes.
    std::memset(h.data(), ' ', mat_text_size);
    std::memcpy(h.data(), text.data(), std::min(text.size(), mat_text_size));
    h[124] = 0x00;
    h[125] = 0x02;
    h[126] = 'I';
    h[127] = 'M';
    // Mode "r+b" overwrites in place; "wb" would empty the file and lose the HDF5 data behind the
    // header.
    std::FILE* fp = std::fopen(path.c_str(), "r+b");
    if (!fp)
        return false;
    bool ok = std::fwrite(h.data(), 1, h.size(), fp) == h.size();
    // fclose stands left of the && so that it runs after a short write too, and a failed flush at
    // close counts as an error.
    ok = std::fclose(fp) == 0 && ok;
    return ok;
}

bool is_h5_file(const std::string& path)
{
    if (has_h5_name(path))
        return true;
    std::FILE* fp = std::fopen(path.c_str(), "rb");
    if (!fp)
        return false;
    bool found = false;
    // Tries offsets 0, 512, 1024, 2048 and so on, up to and including 1 MiB. The first offset at
    // which eight bytes cannot be read ends the search, so small files cost few reads.
    for (long at = 0; at <= max_user_block && !found; at = at == 0 ? 512 : 2 * at) {
        std::array<unsigned char, 8> b{};
        if (std::fseek(fp, at, SEEK_SET) != 0 || std::fread(b.data(), 1, b.size(), fp) != b.size())
            break;
        found = b == h5_signature;
    }
    std::fclose(fp);
    return found;
}

H5Handle open_for_reading(const std::string& name, hid_t fapl)
{
    // The library's own message for a missing file is long and names the
    // file twice; the text reader's wording is kept.
    if (access(name.c_str(), R_OK) != 0)
        throw input_error(name + ": cannot open: " + std::strerror(errno));
    // Zero means another format and a negative value an error; both are refused before the open.
    if (H5Fis_hdf5(name.c_str()) <= 0)
        throw input_error(name + ": cannot open: not an HDF5 file" + h5_reason());
    H5Handle file(H5Fopen(name.c_str(), H5F_ACC_RDONLY, fapl), H5Fclose);
    if (!file)
        throw input_error(name + ": cannot open as HDF5" + h5_reason());
    return file;
}

std::string h5_reason()
{
    std::string desc;
    H5Ewalk2(H5E_DEFAULT, H5E_WALK_DOWNWARD, innermost, &desc);
    // Clearing the stack keeps this reason from turning up again in the message of a later,
    // unrelated failure.
    H5Eclear2(H5E_DEFAULT);
    return desc.empty() ? "" : ": " + desc;
}

std::string type_text(hid_t type)
{
    const std::string bits = std::to_string(8 * H5Tget_size(type)) + "-bit ";
    switch (H5Tget_class(type)) {
    case H5T_INTEGER:
        return "a " + bits + (H5Tget_sign(type) == H5T_SGN_NONE ? "unsigned" : "signed") +
               " integer";
    case H5T_FLOAT:
        return "a " + bits + "float";
    case H5T_STRING:
        return "a string";
    case H5T_COMPOUND:
        return "a compound";
    case H5T_ARRAY:
        return "an array type";
    case H5T_ENUM:
        return "an enumeration";
    case H5T_VLEN:
        return "a variable-length sequence";
    case H5T_REFERENCE:
        return "a reference";
    default:
        return "an unsupported type";
    }
}

// Extents 3 and 4 give "(3, 4)"; a scalar's empty list gives "()".
std::string shape_text(std::span<const hsize_t> dims)
{
    std::string s = "(";
    for (std::size_t k = 0; k < dims.size(); ++k)
        s += (k ? ", " : "") + std::to_string(dims[k]);
    return s + ")";
}

bool extent_of(hid_t space, std::vector<hsize_t>& dims)
{
    const H5S_class_t cls = H5Sget_simple_extent_type(space);
    if (cls == H5S_SCALAR) {
        // A scalar comes back as an empty list, so dims.size() is the rank for every accepted
        // space. A null dataspace is neither scalar nor simple and returns false.
        dims.clear();
        return true;
    }
    if (cls != H5S_SIMPLE)
        return false;
    const int rank = H5Sget_simple_extent_ndims(space);
    if (rank < 0)
        return false;
    dims.assign(static_cast<std::size_t>(rank), 0);
    return H5Sget_simple_extent_dims(space, dims.data(), nullptr) >= 0;
}

bool float_fits_double(hid_t type)
{
    std::size_t spos = 0, epos = 0, esize = 0, mpos = 0, msize = 0;
    if (H5Tget_class(type) != H5T_FLOAT || H5Tget_fields(type, &spos, &epos, &esize, &mpos, &msize) < 0)
        return false;
    // A double has 11 exponent and 52 mantissa bits. float32 with 8 and 23 passes, while an
    // extended type with 15 exponent bits is refused instead of being rounded or overflowing on
    // conversion.
    return esize <= 11 && msize <= 52;
}

H5Handle timeless_file_creation()
{
    H5Handle fcpl(H5Pcreate(H5P_FILE_CREATE), H5Pclose);
    // Time stamps would make two files with the same contents differ. This list covers the file's
    // root group; each dataset needs the same setting on its own creation list.
    H5Pset_obj_track_times(fcpl.id, false);
    return fcpl;
}

H5Handle complex_memory_type(bool matlab)
{
    using cplx = std::complex<double>;
    // The member offsets 0 and sizeof(double) rely on the real part coming first with no padding.
    // HDF5 matches compound members by name, so the two names must be those used in the file.
    static_assert(sizeof(cplx) == 2 * sizeof(double));
    H5Handle t(H5Tcreate(H5T_COMPOUND, sizeof(cplx)), H5Tclose);
    H5Tinsert(t.id, matlab ? "real" : "r", 0, H5T_NATIVE_DOUBLE);
    H5Tinsert(t.id, matlab ? "imag" : "i", sizeof(double), H5T_NATIVE_DOUBLE);
    return t;
}

H5Handle mat_file_creation()
{
    H5Handle fcpl = timeless_file_creation();
    H5Pset_userblock(fcpl.id, mat_user_block);
    return fcpl;
}

bool put_mat_class(hid_t obj, const char* cls)
{
    H5Handle type(H5Tcopy(H5T_C_S1), H5Tclose);
    // The fixed length is the text without its terminator: "double" takes 6 bytes.
    H5Tset_size(type.id, std::strlen(cls));
    H5Handle space(H5Screate(H5S_SCALAR), H5Sclose);
    H5Handle a(H5Acreate2(obj, "MATLAB_class", type.id, space.id, H5P_DEFAULT, H5P_DEFAULT),
               H5Aclose);
    return a && H5Awrite(a.id, type.id, cls) >= 0;
}

// An empty array is stored as a dataset whose values are its dimensions: 0 by 3 becomes the two
// numbers 0 and 3. The attribute MATLAB_empty, set to 1, tells a reader to take them as sizes and
// not as data.
bool put_mat_empty(hid_t loc, const char* name, std::span<const hsize_t> mat_dims, const char* cls)
{
    const hsize_t len = mat_dims.size();
    H5Handle space(H5Screate_simple(1, &len, nullptr), H5Sclose);
    H5Handle dcpl(H5Pcreate(H5P_DATASET_CREATE), H5Pclose);
    H5Pset_obj_track_times(dcpl.id, false);
    H5Handle d(H5Dcreate2(loc, name, H5T_STD_U64LE, space.id, H5P_DEFAULT, dcpl.id, H5P_DEFAULT),
               H5Dclose);
    if (!d || H5Dwrite(d.id, H5T_NATIVE_HSIZE, H5S_ALL, H5S_ALL, H5P_DEFAULT, mat_dims.data()) < 0 ||
        !put_mat_class(d.id, cls))
        return false;
    const std::uint8_t one = 1;
    H5Handle scalar(H5Screate(H5S_SCALAR), H5Sclose);
    H5Handle a(H5Acreate2(d.id, "MATLAB_empty", H5T_STD_U8LE, scalar.id, H5P_DEFAULT, H5P_DEFAULT),
               H5Aclose);
    return a && H5Awrite(a.id, H5T_NATIVE_UINT8, &one) >= 0;
}

bool is_mat_empty(hid_t obj)
{
    if (H5Aexists(obj, "MATLAB_empty") <= 0)
        return false;
    H5Handle a(H5Aopen(obj, "MATLAB_empty", H5P_DEFAULT), H5Aclose);
    std::uint64_t v = 0;
    // HDF5 converts the stored integer to 64 bits, so its width in the file does not matter. An
    // attribute that is present but zero means not empty.
    return a && H5Aread(a.id, H5T_NATIVE_UINT64, &v) >= 0 && v != 0;
}

// Turns each run of consecutive rows into one block: rows 2, 3, 4, 9 select three rows from 2 and
// one row from 9. The list must increase strictly, so duplicates are refused. A false result may
// leave part of the selection in place, and the space must not be used for a transfer then.
bool select_row_set(hid_t space, std::span<const int> rows, hsize_t row_len, bool transposed)
{
    std::vector<hsize_t> dims;
    if (!extent_of(space, dims) || dims.size() != 2 || dims[transposed ? 0 : 1] != row_len)
        return false;
    const std::size_t across = transposed ? 1 : 0;  // the dimension that counts rows
    H5Sselect_none(space);
    for (std::size_t k = 0; k < rows.size();) {
        std::size_t e = k + 1;
        while (e < rows.size() && rows[e] == rows[e - 1] + 1)
            ++e;
        if (rows[k] < 0 || static_cast<hsize_t>(rows[e - 1]) >= dims[across] ||
            (e < rows.size() && rows[e] <= rows[e - 1]))
            return false;
        hsize_t start[2] = {0, 0}, block[2] = {row_len, row_len};
        start[across] = static_cast<hsize_t>(rows[k]);
        block[across] = static_cast<hsize_t>(e - k);
        H5Sselect_hyperslab(space, k == 0 ? H5S_SELECT_SET : H5S_SELECT_OR, start, nullptr, block,
                            nullptr);
        k = e;
    }
    return true;
}

// With at most 2 runs, rows 1, 2, 5, 6, 9 give 4: row 9 would open a third run. The caller
// continues from the returned index.
std::size_t row_set_prefix(std::span<const int> rows, std::size_t max_runs)
{
    std::size_t runs = 0, k = 0;
    for (; k < rows.size(); ++k) {
        if (k == 0 || rows[k] != rows[k - 1] + 1)
            ++runs;
        if (runs > max_runs)
            break;
    }
    return k;
}

}  // namespace velmora
