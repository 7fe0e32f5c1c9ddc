#pragma once
// The result file: two lines per complex entry, real part then imaginary part,
// each "%0.16f". An entry whose real part is NaN is written as "0" and "0"
// (its imaginary part is not looked at).

#include <complex>
#include <cstdio>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>

struct output_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Writes count entries of x; false on a write error.
bool writeRow(std::FILE* fp, std::size_t count, std::span<const std::complex<double>> x);

// One entry's two lines into out (at least result_entry_max bytes); returns the length.
inline constexpr std::size_t result_entry_max = 2 * 340;
std::size_t format_entry(std::complex<double> z, char* out);

// Creates path through a temporary file in the same directory, renamed over path
// only once write has succeeded and the file is closed: a failure never leaves a
// truncated or half-written file behind, and an older file stays as it was.
// Throws output_error naming path.
void write_file_atomically(const std::string& path, const std::function<bool(std::FILE*)>& write);

// The two halves of write_file_atomically, for writers that produce the file
// themselves (the HDF5 files, and the calibration's processes writing one file
// together). reserve_temp_file creates an empty file beside path, with the mode
// a plain create would give, and returns its name; replace_file renames it over
// path. Both throw output_error naming path; a failed replace removes the
// temporary file.
std::string reserve_temp_file(const std::string& path);
void replace_file(const std::string& tmp, const std::string& path);

void write_result_file(const std::string& path, std::span<const std::complex<double>> x);
