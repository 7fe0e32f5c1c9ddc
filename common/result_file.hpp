#pragma once
// The result file: two lines per complex entry, real part then imaginary part,
// each "%0.16f". An entry whose real part is NaN is written as "0" and "0"
// (its imaginary part is not looked at).

#include "output_files.hpp"

#include <complex>
#include <cstdio>
#include <span>
#include <string>

namespace velmora {

// Writes count entries of x; false on a write error.
bool write_row(std::FILE* fp, std::size_t count, std::span<const std::complex<double>> x);

// One entry's two lines into out (at least result_entry_max bytes); returns the length.
inline constexpr std::size_t result_entry_max = 2 * 340;
std::size_t format_entry(std::complex<double> z, char* out);

// The result file as one of a set written together (x must outlive the write).
OutputFile result_output(const std::string& path, std::span<const std::complex<double>> x);

// Written on its own through write_file_atomically.
void write_result_file(const std::string& path, std::span<const std::complex<double>> x);

}  // namespace velmora
