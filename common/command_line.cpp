#include "command_line.hpp"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <map>
#include <utility>
#include <vector>

bool valid_identifier(std::string_view id)
{
    if (id.empty() || id.front() == '-')
        return false;
    for (const char ch : id) {
        const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                        (ch >= '0' && ch <= '9') || ch == '.' || ch == '_' || ch == '-';
        if (!ok)
            return false;
    }
    return true;
}

int parse_arguments(CLI::App& app, int argc, char** argv, const std::string& hint)
{
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        app.exit(e);
        return exit_ok;
    } catch (const CLI::CallForVersion& e) {
        app.exit(e);
        return exit_ok;
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "%s: %s\n%s\n", app.get_name().c_str(), e.what(), hint.c_str());
        return exit_usage;
    }
    return -1;
}

CLI::Option* add_format_option(CLI::App& app, FileFormat& format, const std::string& help)
{
    const std::map<std::string, FileFormat> formats{{"text", FileFormat::text},
                                                    {"h5", FileFormat::h5},
                                                    {"mat", FileFormat::mat}};
    return app.add_option("--format", format, help)
        ->transform(CLI::CheckedTransformer(formats))
        ->default_str("text");
}

int parse_command_line(int argc, char** argv, const char* about, RunOptions& opt,
                       const std::function<void(CLI::App&)>& more, const std::string& more_usage)
{
    const std::string program = argc > 0 ? argv[0] : "program";
    CLI::App app{about, program};
    app.set_version_flag("--version", VELMORA_VERSION);
    std::vector<std::string> ignored;
    app.add_option("id", opt.id, "problem identifier: reads input<id>.txt, writes output<id>.txt")
        ->capture_default_str();
    app.add_option("extra", ignored, "further arguments are ignored");
    app.add_option("--seed", opt.seed,
                   "seed every random draw with this value instead of the clock (reproducible runs)");
    app.add_flag("--normalize", opt.normalize,
                 "scale each problem from its magnitudes to the solver's scale, and the result back");
    app.add_option("--tries", opt.tries,
                   "solve a problem up to this many times while it fails or its residual is high")
        ->check(CLI::Range(1, 1000000))
        ->capture_default_str();
    app.add_option("--residual-tol", opt.residual_tol,
                   "relative residual ||y - |F x||| / ||y|| above which a try is repeated")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    app.add_flag("--report", opt.report, "write report<id>.txt: one line of figures per problem");
    app.add_flag("--accelerate", opt.accelerate,
                 "adaptive damping with rollback, a relative stop once the residual fits, and a "
                 "retry at the file's damping after a NaN");
    app.add_option("--eps-rel", opt.eps_rel,
                   "with --accelerate: stop when mean change / mean |x| falls below this and the "
                   "residual fits")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    app.add_flag("!--no-mean-removal", opt.mean_removal,
                 "with --accelerate: sweep the pattern as it is, not with its mean removed");
    if (more)
        more(app);
    const std::string hint = "usage: " + program +
                             " [id] [--seed N] [--normalize] [--tries K] [--residual-tol R] [--report]"
                             " [--accelerate] [--eps-rel E] [--no-mean-removal]" +
                             more_usage + "; see --help";
    const int status = parse_arguments(app, argc, argv, hint);
    if (status >= 0)
        return status;
    if (opt.id.size() > identifier_max) {
        std::fprintf(stderr,
                     "%s: identifier of %zu characters: the file names built from it allow at "
                     "most %zu\n%s\n",
                     program.c_str(), opt.id.size(), identifier_max, hint.c_str());
        return exit_usage;
    }
    // CLI11's range check lets NaN through.
    for (const auto& [flag, v] : {std::pair<const char*, double>{"--residual-tol", opt.residual_tol},
                                  {"--eps-rel", opt.eps_rel}})
        if (!(v >= 0)) {
            std::fprintf(stderr, "%s: %s: must be a number, found %g\n%s\n", program.c_str(), flag,
                         v, hint.c_str());
            return exit_usage;
        }
    if (!valid_identifier(opt.id)) {
        std::fprintf(stderr,
                     "%s: identifier \"%s\": use letters, digits, '.', '_' and '-' only, not "
                     "starting with '-'\n",
                     program.c_str(), opt.id.c_str());
        return exit_input;
    }
    return -1;
}
