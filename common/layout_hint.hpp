#pragma once
// What a problem file that the reader refused most likely holds instead. A
// file in the other layout, or with a settings value missing, is refused at a
// field that says nothing of the cause ("nnz: expected an integer, found
// "1e-06"" for a recovery file read as a calibration): the reader's field is
// where the mismatch surfaced, not where it is.

#include "problem_file.hpp"

#include <string>

namespace velmora {

// The likely cause, for the reader to add to its message (which keeps the
// field where the reading stopped), or "" when the file reads no better
// another way. A way fits only when the header, the settings and the
// whole pattern read through under it (the sizes, jc from 0 up to nnz, every
// ir inside its rows): the file in the other layout, or with one settings
// value fewer or more than the nine. It reads the open regular file in again
// from its start, up to the end of the pattern at most, without holding it.
std::string layout_hint(TextInput& in, Layout layout);

}  // namespace velmora
