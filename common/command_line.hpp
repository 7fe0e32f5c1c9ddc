#pragma once
// The command line both programs share: an optional problem identifier (default
// "0"; a second positional argument is refused), paths that override the names
// built from it, and options.

#include "engine.hpp"

#include <CLI/CLI.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// The problem and result files' format: the text files, HDF5 (input<id>.h5,
// output<id>.h5), or MATLAB v7.3 (input<id>.mat, output<id>.mat). The report
// stays text either way.
enum class FileFormat { text, h5, mat };

struct RunOptions {
    std::string id = "0";
    std::optional<std::uint32_t> seed;  // freezes the seeding clock at this value
    bool normalize = false;             // solve at the solver's own scale, scale back
    int tries = 1;                      // solves per problem until one is acceptable
    double residual_tol = 1e-2;         // a try above this relative residual is retried
    bool report = false;                // write report<id>.txt
    bool accelerate = false;            // adaptive step, gated relative stop, NaN fallback
    double eps_rel = 1e-5;              // relative change that stops an accelerated solve
    bool mean_removal = true;           // an accelerated solve sweeps the mean-removed pattern
    FileFormat format = FileFormat::text;
    Engine engine = Engine::sequential;
    int block_rows = block_rows_default;   // --engine block: rows solved together
    // --engine block: a row the block engine leaves fail or misfit goes to the
    // sequential accelerated solve; unset: the program's own default.
    std::optional<bool> fallback;
    unsigned learn = 0;                 // parameters learned from the data (learn.hpp's bits)
    bool pool_noise = false;            // --engine block --learn delta: one delta a block
    // Paths given on the command line; empty: the name built from the id.
    std::string input, output, report_path;
};

enum ExitStatus : int {
    exit_ok = 0,
    exit_usage = 1,
    exit_input = 2,   // bad input or an I/O error
    exit_failed = 3,  // a solve ended in "fail"
};

// Parses into app's options. Returns -1 to go on, or the status to exit with:
// 0 after --help or --version, exit_usage for a bad option (the error and hint
// on stderr, after the program's name).
int parse_arguments(CLI::App& app, int argc, char** argv, const std::string& hint);

// Returns -1 to go on, or the status to exit with: 0 after --help or --version,
// exit_usage for a bad option, exit_input for an unusable identifier. A
// program with options of its own adds them through more, and names them in
// the usage hint through more_usage (" [--flag] ...").
int parse_command_line(int argc, char** argv, const char* about, RunOptions& opt,
                       const std::function<void(CLI::App&)>& more = {},
                       const std::string& more_usage = "");

// --format text|h5|mat into format.
CLI::Option* add_format_option(CLI::App& app, FileFormat& format, const std::string& help);

// The format a file's name stands for, where --format does not say: ".h5" and
// ".hdf5" are HDF5, every other name text.
FileFormat format_of_name(std::string_view path);

// A flag that may carry a path, --name or --name=PATH: a bare word after it
// stays the identifier, as before the path was possible. given tells whether
// the flag was there, path what followed its '=' ("" when nothing did, or
// bare, the name the help shows for the bare flag's file, was given).
CLI::Option* add_flag_with_path(CLI::App& app, const std::string& name, const std::string& bare,
                                bool& given, std::string& path, const std::string& help);

// When the identifier is itself the name of a file (input7.txt given where 7
// was meant), a note that says to give it with --input, for the message of a
// problem file that cannot be opened; "" otherwise.
std::string id_names_a_file(const RunOptions& opt);

// The identifier names files in the working directory: letters, digits, '.',
// '_' and '-' only, not empty and not starting with '-'.
bool valid_identifier(std::string_view id);

// The longest name written from an identifier is a checkpoint's temporary,
// "checkpoint<id>.bin.XXXXXX"; every name must fit the file-name limit of 255
// bytes, so a longer identifier is refused before anything is solved.
inline constexpr std::size_t file_name_max = 255;
inline constexpr std::size_t identifier_max =
    file_name_max - std::string_view("checkpoint.bin.XXXXXX").size();

inline const char* file_extension(FileFormat f)
{
    return f == FileFormat::h5 ? ".h5" : f == FileFormat::mat ? ".mat" : ".txt";
}
inline std::string problem_file_name(const std::string& id, FileFormat f = FileFormat::text)
{
    return "input" + id + file_extension(f);
}
inline std::string result_file_name(const std::string& id, FileFormat f = FileFormat::text)
{
    return "output" + id + file_extension(f);
}
inline std::string report_file_name(const std::string& id) { return "report" + id + ".txt"; }

// The files of a run: the path given on the command line, else the name built
// from the identifier in the run's format.
inline std::string input_path(const RunOptions& opt)
{
    return opt.input.empty() ? problem_file_name(opt.id, opt.format) : opt.input;
}
inline std::string output_path(const RunOptions& opt)
{
    return opt.output.empty() ? result_file_name(opt.id, opt.format) : opt.output;
}
inline std::string report_path(const RunOptions& opt)
{
    return opt.report_path.empty() ? report_file_name(opt.id) : opt.report_path;
}

// The options a row's result depends on, for a checkpoint's header:
// --normalize, --tries, --residual-tol and --seed (whether given, and its
// value), and the accelerated solve's. The schedule and the process count are
// not among them: they never change a result.
std::uint64_t options_digest(const RunOptions& opt);

}  // namespace velmora
