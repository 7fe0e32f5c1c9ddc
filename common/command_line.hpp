#pragma once
// The command line both programs share: an optional problem identifier (default
// "0"; further positional arguments are ignored) and options.

#include <CLI/CLI.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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
// exit_usage for a bad option, exit_input for an unusable identifier.
int parse_command_line(int argc, char** argv, const char* about, RunOptions& opt);

// The identifier names files in the working directory: letters, digits, '.',
// '_' and '-' only, not empty and not starting with '-'.
bool valid_identifier(std::string_view id);

inline std::string problem_file_name(const std::string& id) { return "input" + id + ".txt"; }
inline std::string result_file_name(const std::string& id) { return "output" + id + ".txt"; }
inline std::string report_file_name(const std::string& id) { return "report" + id + ".txt"; }
