#pragma once
// Result files as text: what an entry looks like once written, and a written
// file cut back into its entries.

#include <complex>
#include <string>
#include <vector>

namespace velmora {

// The two lines format_entry writes for z.
std::string entry_text(std::complex<double> z);

// A text result's entries, one string of two lines each.
std::vector<std::string> text_entries(const std::string& text);

}  // namespace velmora
