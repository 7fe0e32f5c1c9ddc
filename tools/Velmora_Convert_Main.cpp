// Velmora_Convert: problem and result files between text and HDF5.

#include "command_line.hpp"
#include "convert.hpp"
#include "result_file.hpp"
#include "text_input.hpp"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <map>
#include <optional>
#include <string>

using namespace velmora;

// Parses one of two subcommands and hands the paths to convert_problem or convert_result, which do
// the work. Both subcommands fill the same path variables, and the option only one of them has
// goes along as its extra argument. Failures to read or write come back as exceptions and end in
// one line on stderr and the same exit status.
int main(int argc, char** argv)
{
    const std::string program = argc > 0 ? argv[0] : "Velmora_Convert";
    CLI::App app{"Converts a problem or result file between text, HDF5 and MATLAB v7.3, exactly. "
                 "The input's format is read from its contents, the output's from its name (.h5 "
                 "or .hdf5 is HDF5, .mat MATLAB).",
                 program};
    app.set_version_flag("--version", VELMORA_VERSION);
    // Exactly one subcommand is required, so below, not being "problem" means "result".
    app.require_subcommand(1);
    std::string in, out;
    // Stays empty when --layout is not given, so the conversion can tell a missing layout from a
    // chosen one.
    std::optional<Layout> layout;
    // 0 stands for no -n; the positive-number check keeps a typed 0 from being taken for it.
    std::uint64_t row_len = 0;

    CLI::App* problem = app.add_subcommand("problem", "a problem file (input<id>.txt / .h5 / .mat)");
    problem->add_option("in", in, "file to read")->required();
    problem->add_option("out", out, "file to write")->required();
    const std::map<std::string, Layout> layouts{{"recovery", Layout::recovery},
                                                {"calibration", Layout::calibration}};
    problem->add_option("--layout", layout, "recovery or calibration (required for a text input)")
        ->transform(CLI::CheckedTransformer(layouts, CLI::ignore_case));

    CLI::App* result = app.add_subcommand("result", "a result or truth file (output<id>.txt / .h5 / .mat)");
    result->add_option("in", in, "file to read")->required();
    result->add_option("out", out, "file to write")->required();
    result->add_option("-n", row_len,
                       "HDF5 output: a matrix of rows of this length (default: one vector, or "
                       "the input's own shape)")
        ->check(CLI::PositiveNumber);

    // A negative status means carry on; 0 or more is the exit status of a run that ends here.
    if (const int status = parse_arguments(app, argc, argv, "see " + program + " --help");
        status >= 0)
        return status;
    try {
        if (problem->parsed())
            convert_problem(in, out, layout);
        else
            convert_result(in, out, row_len);
    } catch (const input_error& e) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), e.what());
        return exit_input;
    } catch (const output_error& e) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), e.what());
        return exit_input;
    }
    return exit_ok;
}
