/*
 * Each conversion reads its whole input into memory in one common form, a Problem or a list of
 * complex entries with a shape, and then picks a writer from the output's name. The readers do not
 * depend on which writer follows, so input and output formats combine freely. A layout that
 * contradicts the input, or a row length that does not fit it, is refused before anything is
 * written.
 */
#include "convert.hpp"

#include "h5_file.hpp"
#include "h5_problem_file.hpp"
#include "mat_problem_file.hpp"
#include "problem_writer.hpp"
#include "result_file.hpp"
#include "score.hpp"
#include "text_input.hpp"

namespace velmora {

namespace {

// A MATLAB input is told by its header or its name (an older MAT-file is no
// HDF5 file, and is refused as a MATLAB file saying so).
bool is_mat_input(const std::string& in)
{
    return is_mat_file(in) || has_mat_name(in);
}

}  // namespace

void convert_problem(const std::string& in, const std::string& out, std::optional<Layout> layout)
{
    Problem pb;
    // The MATLAB test comes first because a v7.3 file is itself HDF5 and could pass is_h5_file
    // too.
    if (is_mat_input(in)) {
        const Layout found = read_mat_layout(in);
        if (layout && *layout != found)
            throw input_error(in + ": the file holds the " +
                              (found == Layout::recovery ? "recovery layout (y)" : "calibration layout (Y)") +
                              ", not the one --layout names");
        layout = found;
        read_mat_problem(in, *layout, [](const Problem&) { return 0.0; }, pb);
    } else if (is_h5_file(in)) {
        const Layout found = read_h5_layout(in);
        if (layout && *layout != found)
            throw input_error(in + ": attribute layout: the file holds the " +
                              (found == Layout::recovery ? "recovery" : "calibration") +
                              " layout, not the one --layout names");
        layout = found;
        read_h5_problem(in, *layout, [](const Problem&) { return 0.0; }, pb);
    } else {
        if (!layout)
            throw input_error(in + ": a text problem does not say its layout: give --layout "
                                   "recovery or --layout calibration");
        read_problem(in, *layout, true, 0, pb);
    }
    // Each branch above has set layout or thrown, so it holds a value here.
    if (has_mat_name(out))
        write_mat_problem_file(out, *layout, pb);
    else if (has_h5_name(out))
        write_h5_problem_file(out, *layout, pb);
    else
        write_problem_file(out, *layout, pb);
}

void convert_result(const std::string& in, const std::string& out, std::uint64_t row_len)
{
    ResultShape shape;
    std::vector<std::complex<double>> x;
    if (is_h5_file(in) || is_mat_input(in)) {
        read_h5_result_file(in, shape, x);
    } else {
        x = read_complex_file(in);
        shape = {false, 1, x.size()};
    }
    // Zero must skip the remainder below, which would divide by it; 12 entries with row_len 4
    // become shape (3, 4).
    if (row_len > 0) {
        if (x.size() % row_len != 0)
            throw input_error(in + ": " + std::to_string(x.size()) +
                              " entries do not make rows of length " + std::to_string(row_len));
        shape = {true, x.size() / row_len, row_len};
    }
    // Set from the output's name alone, replacing what the reader left, so a MATLAB input written
    // to .h5 loses the flag.
    shape.matlab = has_mat_name(out);
    if (shape.matlab || has_h5_name(out))
        write_h5_result_file(out, shape, x);
    else
        write_result_file(out, x);
}

}  // namespace velmora
