#pragma once
// Internal to common's HDF5 files: single values and index arrays read from
// HDF5 objects and checked, with messages that name the file and the object.
// The HDF5 problem file keeps its numbers in root attributes, a MATLAB file in
// scalar datasets (variables); both read them here.

#include "h5_support.hpp"
#include "problem_file.hpp"
#include "text_input.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace velmora {

[[noreturn]] void h5_fail(const std::string& file, const std::string& what);

// One stored value: an attribute, or a dataset of one element (a MATLAB
// scalar variable, stored with shape (1, 1)).
struct H5Scalar {
    std::string what;  // "attribute m", "variable t_max": what messages name
    H5Handle obj, type;
    bool dataset = false;
};

// The attribute name of loc, which must be there and hold one value.
H5Scalar attribute_scalar(const std::string& file, hid_t loc, const char* name,
                          const std::string& what);
// The dataset name of loc (it must be there), holding one value.
H5Scalar dataset_scalar(const std::string& file, hid_t loc, const char* name,
                        const std::string& what);

// An integer that fits in an int. With whole_floats, a float holding an exact
// integer is taken too (MATLAB stores numbers as doubles); otherwise an integer
// stored as a float is refused, as in the text file.
int int_value(const std::string& file, const H5Scalar& v, bool whole_floats = false);
// The same, not negative.
int size_value(const std::string& file, const H5Scalar& v, bool whole_floats = false);
// A float that converts to double exactly, or an integer that has an exact double.
double real_value(const std::string& file, const H5Scalar& v);
// A string of fixed or variable length, ASCII or UTF-8.
std::string string_value(const std::string& file, const H5Scalar& v);

// The string attribute name of obj, or "" when it is absent or not a string.
std::string string_attribute_or_empty(hid_t obj, const char* name);

// The dataset name of loc, which must be there; what names it in messages.
H5Handle open_dataset(const std::string& file, hid_t loc, const char* name, const std::string& what);

std::vector<hsize_t> dataset_extent(const std::string& file, hid_t dset, const std::string& what);

// A one-dimensional dataset of len integers (of at most 64 bits).
void check_index_dataset(const std::string& file, hid_t dset, const std::string& what, hsize_t len,
                         const char* len_text);

// Entries of jc and ir converted and checked per read: bounded so that the
// pattern is never held twice.
inline constexpr hsize_t pattern_chunk = 1 << 16;

// Reads a checked index dataset into out in bounded chunks, each value checked
// to fit in an int; check(k, v) then judges entry k. field names the entries
// in messages ("jc" gives "jc[3]").
template <class Check>
void read_index_dataset(const std::string& file, hid_t dset, const char* field,
                        const std::string& what, std::span<int> out, Check check)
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
            h5_fail(file, what + ": cannot read" + h5_reason());
        for (hsize_t j = 0; j < count; ++j) {
            const std::int64_t k = static_cast<std::int64_t>(start + j);
            const std::int64_t v = buf[j];
            const bool fits = is_unsigned ? static_cast<std::uint64_t>(v) <= INT_MAX
                                          : v >= INT_MIN && v <= INT_MAX;
            if (!fits)
                h5_fail(file, field_name(field, k) + ": " +
                                  (is_unsigned ? std::to_string(static_cast<std::uint64_t>(v))
                                               : std::to_string(v)) +
                                  " does not fit in an int");
            out[static_cast<std::size_t>(k)] = static_cast<int>(v);
            check(k, static_cast<int>(v));
        }
    }
}

// pb.jc (n + 1) and pb.ir (nnz) allocated and read from the datasets jc_set and
// ir_set (not read when nnz = 0), checked as the text reader checks them, each
// row in 0 .. rows - 1. Messages start with what ("input0.mat: variable F").
void read_pattern_arrays(const std::string& what, hid_t jc_set, hid_t ir_set, int rows,
                         Problem& pb);

}  // namespace velmora
