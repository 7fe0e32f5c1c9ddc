#include "h5_support.hpp"

#include "text_input.hpp"

#include <array>
#include <cerrno>
#include <complex>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <unistd.h>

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
        return path.size() >= suffix.size() &&
               path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    return ends_in(".h5") || ends_in(".hdf5");
}

bool is_h5_file(const std::string& path)
{
    if (has_h5_name(path))
        return true;
    std::FILE* fp = std::fopen(path.c_str(), "rb");
    if (!fp)
        return false;
    bool found = false;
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
    return esize <= 11 && msize <= 52;
}

H5Handle timeless_file_creation()
{
    H5Handle fcpl(H5Pcreate(H5P_FILE_CREATE), H5Pclose);
    H5Pset_obj_track_times(fcpl.id, false);
    return fcpl;
}

H5Handle complex_memory_type()
{
    using cplx = std::complex<double>;
    static_assert(sizeof(cplx) == 2 * sizeof(double));
    H5Handle t(H5Tcreate(H5T_COMPOUND, sizeof(cplx)), H5Tclose);
    H5Tinsert(t.id, "r", 0, H5T_NATIVE_DOUBLE);
    H5Tinsert(t.id, "i", sizeof(double), H5T_NATIVE_DOUBLE);
    return t;
}

bool select_row_set(hid_t space, std::span<const int> rows, hsize_t row_len)
{
    std::vector<hsize_t> dims;
    if (!extent_of(space, dims) || dims.size() != 2 || dims[1] != row_len)
        return false;
    H5Sselect_none(space);
    for (std::size_t k = 0; k < rows.size();) {
        std::size_t e = k + 1;
        while (e < rows.size() && rows[e] == rows[e - 1] + 1)
            ++e;
        if (rows[k] < 0 || static_cast<hsize_t>(rows[e - 1]) >= dims[0] ||
            (e < rows.size() && rows[e] <= rows[e - 1]))
            return false;
        const hsize_t start[2] = {static_cast<hsize_t>(rows[k]), 0};
        const hsize_t block[2] = {static_cast<hsize_t>(e - k), row_len};
        H5Sselect_hyperslab(space, k == 0 ? H5S_SELECT_SET : H5S_SELECT_OR, start, nullptr, block,
                            nullptr);
        k = e;
    }
    return true;
}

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
