/*
 * Reads single values from an HDF5 file as int, double or string, and refuses what the result
 * could not hold exactly. The work has two steps: attribute_scalar or dataset_scalar opens the
 * object, checks that it holds one element and keeps its type in an H5Scalar, then a value
 * function picks the conversion from that stored type. Refusals leave through h5_fail as
 * input_error, and string_attribute_or_empty turns them into an empty string. The checks at the
 * end look at a dataset's type and shape without reading its elements.
 */
#include "h5_values.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace velmora {

namespace {

// Integers are read through these: any integer type of up to 64 bits converts
// to one of them exactly.
constexpr std::size_t widest_integer = 8;

// The dataset flag must match the kind of handle in v.obj, and out must have room for one
// mem_type. Failure is only returned, so that the caller can add its own wording and h5_reason.
bool read_scalar(const H5Scalar& v, hid_t mem_type, void* out)
{
    return (v.dataset ? H5Dread(v.obj.id, mem_type, H5S_ALL, H5S_ALL, H5P_DEFAULT, out)
                      : H5Aread(v.obj.id, mem_type, out)) >= 0;
}

// One value in space, or the message's reason.
void check_one_value(const std::string& file, const std::string& what, hid_t space)
{
    std::vector<hsize_t> dims;
    if (space < 0 || !extent_of(space, dims))
        h5_fail(file, what + ": holds no value");
    // Starting from 1 lets a scalar, which has no dimensions, pass. (1, 1) passes too, while (0)
    // gives 0 and (2, 3) gives 6, both refused.
    hsize_t count = 1;
    for (const hsize_t d : dims)
        count *= d;
    if (count != 1)
        h5_fail(file, what + ": must hold one value, found shape " + shape_text(dims));
}

// An integer exactly as stored: as int64 when signed, uint64 when not. False
// when it is not an integer of at most 64 bits.
bool read_integer(const std::string& file, const H5Scalar& v, bool& negative,
                  std::uint64_t& magnitude)
{
    const hid_t type = v.type.id;
    if (H5Tget_class(type) != H5T_INTEGER || H5Tget_size(type) > widest_integer)
        return false;
    // HDF5 clips values that do not fit the memory type without an error, so the stored sign picks
    // the type to read into: a uint64 of 2^63 read as int64 would come back as 2^63 - 1.
    if (H5Tget_sign(type) == H5T_SGN_NONE) {
        std::uint64_t u = 0;
        if (!read_scalar(v, H5T_NATIVE_UINT64, &u))
            h5_fail(file, v.what + ": cannot read" + h5_reason());
        negative = false;
        magnitude = u;
    } else {
        std::int64_t s = 0;
        if (!read_scalar(v, H5T_NATIVE_INT64, &s))
            h5_fail(file, v.what + ": cannot read" + h5_reason());
        negative = s < 0;
        // Negated as unsigned, because the lowest int64 has no positive counterpart: -5 becomes
        // 2^64 - 5, and 0 minus that wraps to 5; -2^63 gives 2^63.
        magnitude = negative ? 0 - static_cast<std::uint64_t>(s) : static_cast<std::uint64_t>(s);
    }
    return true;
}

std::string signed_text(bool negative, std::uint64_t magnitude)
{
    return (negative ? "-" : "") + std::to_string(magnitude);
}

// 17 significant digits tell any two doubles apart, so a value just off an integer does not show
// as that integer.
std::string shown(double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

}  // namespace

void h5_fail(const std::string& file, const std::string& what)
{
    throw input_error(file + ": " + what);
}

H5Scalar attribute_scalar(const std::string& file, hid_t loc, const char* name,
                          const std::string& what)
{
    H5Scalar v;
    v.what = what;
    // A negative result, meaning the lookup itself failed, is reported as missing too.
    if (H5Aexists(loc, name) <= 0)
        h5_fail(file, what + ": missing");
    v.obj = H5Handle(H5Aopen(loc, name, H5P_DEFAULT), H5Aclose);
    if (!v.obj)
        h5_fail(file, what + ": cannot open" + h5_reason());
    H5Handle space(H5Aget_space(v.obj.id), H5Sclose);
    check_one_value(file, what, space.id);
    v.type = H5Handle(H5Aget_type(v.obj.id), H5Tclose);
    if (!v.type)
        h5_fail(file, what + ": cannot read its type" + h5_reason());
    return v;
}

H5Scalar dataset_scalar(const std::string& file, hid_t loc, const char* name,
                        const std::string& what)
{
    H5Scalar v;
    v.what = what;
    // Makes read_scalar use H5Dread; the handle in v.obj is a dataset's, which H5Aread would
    // refuse.
    v.dataset = true;
    v.obj = open_dataset(file, loc, name, what);
    H5Handle space(H5Dget_space(v.obj.id), H5Sclose);
    check_one_value(file, what, space.id);
    v.type = H5Handle(H5Dget_type(v.obj.id), H5Tclose);
    if (!v.type)
        h5_fail(file, what + ": cannot read its type" + h5_reason());
    return v;
}

int int_value(const std::string& file, const H5Scalar& v, bool whole_floats)
{
    if (whole_floats && float_fits_double(v.type.id)) {
        double d = 0;
        if (!read_scalar(v, H5T_NATIVE_DOUBLE, &d))
            h5_fail(file, v.what + ": cannot read" + h5_reason());
        // The comparisons are negated so that NaN, which fails both, is refused. Infinity equals
        // its floor and is caught by the range test. 3.0 passes, 3.5 does not.
        if (!(d == std::floor(d)) || !(std::fabs(d) <= INT_MAX))
            h5_fail(file, v.what + ": must be an integer that fits in an int, found " + shown(d));
        return static_cast<int>(d);
    }
    bool negative = false;
    std::uint64_t mag = 0;
    if (!read_integer(file, v, negative, mag))
        h5_fail(file, v.what + ": must be an integer, found " + type_text(v.type.id));
    // The negative side reaches one further: 2147483648 is accepted as a magnitude only with a
    // minus sign.
    const std::uint64_t limit = negative ? std::uint64_t{INT_MAX} + 1 : std::uint64_t{INT_MAX};
    if (mag > limit)
        h5_fail(file, v.what + ": " + signed_text(negative, mag) + " does not fit in an int");
    // Negated in 64 bits, since the magnitude 2147483648 does not fit in an int before the sign is
    // applied.
    return negative ? static_cast<int>(-static_cast<std::int64_t>(mag)) : static_cast<int>(mag);
}

int size_value(const std::string& file, const H5Scalar& v, bool whole_floats)
{
    const int s = int_value(file, v, whole_floats);
    if (s < 0)
        h5_fail(file, v.what + ": must not be negative, found " + std::to_string(s));
    return s;
}

// A stored float is returned as it is, NaN and infinities included; only integers are
// range-checked.
double real_value(const std::string& file, const H5Scalar& v)
{
    if (float_fits_double(v.type.id)) {
        double d = 0;
        if (!read_scalar(v, H5T_NATIVE_DOUBLE, &d))
            h5_fail(file, v.what + ": cannot read" + h5_reason());
        return d;
    }
    bool negative = false;
    std::uint64_t mag = 0;
    if (!read_integer(file, v, negative, mag))
        h5_fail(file, v.what + ": must be a real number, found " + type_text(v.type.id));
    // Beyond 2^53 not every integer has a double.
    constexpr std::uint64_t exact_limit = std::uint64_t{1} << 53;
    // 2^53 itself passes; 2^53 + 1 would silently round to 2^53.
    if (mag > exact_limit)
        h5_fail(file, v.what + ": the integer " + signed_text(negative, mag) +
                          " has no exact double; store it as a float");
    const double d = static_cast<double>(mag);
    return negative ? -d : d;
}

std::string string_value(const std::string& file, const H5Scalar& v)
{
    const hid_t type = v.type.id;
    if (H5Tget_class(type) != H5T_STRING)
        h5_fail(file, v.what + ": must be a string, found " + type_text(type));
    const H5T_cset_t cset = H5Tget_cset(type);
    if (cset != H5T_CSET_ASCII && cset != H5T_CSET_UTF8)
        h5_fail(file, v.what + ": must be ASCII or UTF-8");
    std::string s;
    if (H5Tis_variable_str(type) > 0) {
        H5Handle mem(H5Tcopy(H5T_C_S1), H5Tclose);
        H5Tset_size(mem.id, H5T_VARIABLE);
        // The memory type takes the stored character set because HDF5 does not convert between
        // ASCII and UTF-8; the read would fail on a mismatch.
        H5Tset_cset(mem.id, cset);
        char* p = nullptr;
        if (!read_scalar(v, mem.id, &p))
            h5_fail(file, v.what + ": cannot read" + h5_reason());
        // A null pointer stands for a string without data and leaves s empty.
        if (p)
            s = p;
        // HDF5 allocated the characters during the read, so its own function releases them, after
        // the copy into s.
        H5free_memory(p);
    } else {
        // A fixed-length string may fill all its bytes without a terminator; the extra zero byte
        // stops strlen inside the buffer.
        std::vector<char> buf(H5Tget_size(type) + 1, '\0');
        if (!read_scalar(v, type, buf.data()))
            h5_fail(file, v.what + ": cannot read" + h5_reason());
        s.assign(buf.data(), std::strlen(buf.data()));
        // Trailing padding goes: "ab  " becomes "ab". For all spaces the search gives npos, npos +
        // 1 wraps to 0 and everything is erased.
        if (H5Tget_strpad(type) == H5T_STR_SPACEPAD)
            s.erase(s.find_last_not_of(' ') + 1);
    }
    return s;
}

// An attribute that is absent, not a string or unreadable looks the same to the caller as an empty
// one.
std::string string_attribute_or_empty(hid_t obj, const char* name)
{
    if (H5Aexists(obj, name) <= 0)
        return "";
    try {
        return string_value("", attribute_scalar("", obj, name, name));
    } catch (const input_error&) {
        return "";
    }
}

H5Handle open_dataset(const std::string& file, hid_t loc, const char* name, const std::string& what)
{
    // This tests only the link. A soft link to nothing, or a group of that name, gets past it and
    // fails at the open below.
    if (H5Lexists(loc, name, H5P_DEFAULT) <= 0)
        h5_fail(file, what + ": missing");
    H5Handle d(H5Dopen2(loc, name, H5P_DEFAULT), H5Dclose);
    if (!d)
        h5_fail(file, what + ": cannot open as a dataset" + h5_reason());
    return d;
}

// A scalar dataset gives an empty vector and zero-length dimensions are returned as they are; only
// a null or unreadable dataspace throws.
std::vector<hsize_t> dataset_extent(const std::string& file, hid_t dset, const std::string& what)
{
    H5Handle space(H5Dget_space(dset), H5Sclose);
    std::vector<hsize_t> dims;
    if (!space || !extent_of(space.id, dims))
        h5_fail(file, what + ": holds no values");
    return dims;
}

void check_index_dataset(const std::string& file, hid_t dset, const std::string& what, hsize_t len,
                         const char* len_text)
{
    H5Handle type(H5Dget_type(dset), H5Tclose);
    if (H5Tget_class(type.id) != H5T_INTEGER || H5Tget_size(type.id) > widest_integer)
        h5_fail(file, what + ": must hold integers, found " + type_text(type.id));
    const std::vector<hsize_t> dims = dataset_extent(file, dset, what);
    // The rank is tested first, so dims[0] is not touched for a scalar. With len 5, (5) passes and
    // (5, 1) is refused.
    if (dims.size() != 1 || dims[0] != len)
        h5_fail(file, what + ": shape " + shape_text(dims) + ", expected (" + len_text + ") = (" +
                          std::to_string(len) + ")");
}

}  // namespace velmora
