/*
 * Turns a command line into a RunOptions, or into an exit status when the run should not start,
 * and reduces the options to the digest that a checkpoint header carries. parse_command_line
 * registers the options, lets parse_arguments run CLI11, then puts the filled opt through checks
 * that CLI11 cannot make, stopping at the first refusal with a message on stderr. The order of
 * those steps matters, because later checks read fields that earlier ones settle, such as the
 * fallback choice and the learn mask. options_digest reads the finished opt, so it belongs after a
 * parse that returned -1.
 */
#include "command_line.hpp"

#include "learn_names.hpp"
#include "problem_digest.hpp"
#include "text_input.hpp"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <map>
#include <unistd.h>
#include <utility>
#include <vector>

namespace velmora {

bool valid_identifier(std::string_view id)
{
    // A leading '-' would make the identifier read as an option.
    if (id.empty() || id.front() == '-')
        return false;
    for (const char ch : id) {
        // Spelled-out ranges keep the answer independent of the locale, and '/' is not among them,
        // so an identifier cannot lead into another directory: "a/b" is refused, "run_7.b" passes.
        const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                        (ch >= '0' && ch <= '9') || ch == '.' || ch == '_' || ch == '-';
        if (!ok)
            return false;
    }
    return true;
}

// Returns -1 when the arguments parsed and the caller should go on, otherwise the status to exit
// with. Callers tell the two apart by sign, so the exit codes must stay non-negative.
int parse_arguments(CLI::App& app, int argc, char** argv, const std::string& hint)
{
    // CLI11 derives CallForHelp and CallForVersion from ParseError, so the general handler has to
    // come last; placed first it would report --help as a usage error.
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

// default_str changes only what the help shows: format keeps the value the caller gave it until
// --format is parsed. The transformer turns the word into the enum value and refuses unknown
// words.
CLI::Option* add_format_option(CLI::App& app, FileFormat& format, const std::string& help)
{
    const std::map<std::string, FileFormat> formats{{"text", FileFormat::text},
                                                    {"h5", FileFormat::h5},
                                                    {"mat", FileFormat::mat}};
    return app.add_option("--format", format, help)
        ->transform(CLI::CheckedTransformer(formats))
        ->option_text("text|h5|mat")
        ->default_str("text");
}

// Judges by the ending alone, with case significant, and never opens the file. Every name without
// a known ending counts as text.
FileFormat format_of_name(std::string_view path)
{
    const auto ends_with = [path](std::string_view ext) {
        // Strictly longer, so that a path consisting of nothing but the extension, such as ".mat",
        // is text.
        return path.size() > ext.size() && path.substr(path.size() - ext.size()) == ext;
    };
    if (ends_with(".h5") || ends_with(".hdf5"))
        return FileFormat::h5;
    if (ends_with(".mat"))
        return FileFormat::mat;
    return FileFormat::text;
}

// Registers a flag that may carry a path: "--report" sets given and leaves path empty,
// "--report=a.txt" sets given and stores a.txt. The transform runs during parsing and holds given
// by reference, so given and path must outlive the parse; bare is copied into it.
CLI::Option* add_flag_with_path(CLI::App& app, const std::string& name, const std::string& bare,
                                bool& given, std::string& path, const std::string& help)
{
    // CLI11 stores a flag's default value for a bare flag (and shows it in the
    // help, "--report{report<id>.txt}"); it is taken back out before the value
    // is kept.
    return app.add_flag(name + "{" + bare + "}", path, help)
        ->transform([&given, bare](std::string v) {
            // An empty path cannot tell a bare flag from an absent one, so the fact that it was
            // given is kept separately.
            given = true;
            return v == bare ? std::string() : v;
        });
}

// A hint for the end of an error message, with its own leading space. It is empty when --input was
// given or nothing of that name exists, so a caller can append it unconditionally.
std::string id_names_a_file(const RunOptions& opt)
{
    if (!opt.input.empty() || access(opt.id.c_str(), F_OK) != 0)
        return "";
    return " (" + opt.id + " is a file: to read it, give --input " + opt.id + ")";
}

namespace {

// One format for the whole run: --format where given, else the input's name,
// else the output's. Returns "" or what is wrong.
std::string settle_format(const CLI::App& app, RunOptions& opt)
{
    // parse_command_line does not register --format itself; a program may do so through its more
    // callback. Hence the lookup that returns null instead of throwing. An explicit --format also
    // settles any disagreement between the two names.
    const CLI::Option* given = app.get_option_no_throw("--format");
    if (given && given->count() > 0)
        return "";
    if (!opt.input.empty())
        opt.format = format_of_name(opt.input);
    else if (!opt.output.empty())
        opt.format = format_of_name(opt.output);
    // With --input a.h5 and --output b.txt the input sets h5, the output's name says text, and the
    // run is refused. When only the output is named, the format came from that name and there is
    // nothing to compare.
    if (!opt.input.empty() && !opt.output.empty() &&
        format_of_name(opt.output) != opt.format)
        return "--output " + opt.output + ": its name says another format than --input " +
               opt.input + "'s; give --format to write it in the input's format all the same";
    return "";
}

// An option given where it changes nothing would let a user believe it did:
// the first such, as "--block-rows applies only with --engine block", or "".
std::string inapplicable_option(const CLI::App& app, const RunOptions& opt)
{
    // Asks whether the option was typed, not what it holds: "--block-rows" with its default value
    // is still refused without the block engine.
    const auto given = [&app](const char* name) {
        const CLI::Option* o = app.get_option_no_throw(name);
        return o != nullptr && o->count() > 0;
    };
    if (opt.engine != Engine::block) {
        // Both spellings are one CLI11 option, so the message picks the one the user typed from
        // the stored value. An unset optional does not equal false, and parse_command_line must
        // have copied the flag into opt.fallback before this runs.
        const char* fallback = opt.fallback == false ? "--no-fallback" : "--fallback";
        using Named = std::pair<const char*, const char*>;
        for (const auto& [option, shown] : {Named{"--block-rows", "--block-rows"},
                                            Named{"--fallback", fallback},
                                            Named{"--pool-noise", "--pool-noise"}})
            if (given(option))
                return std::string(shown) + " applies only with --engine block";
    }
    // Tests the bit mask, so --learn must already have been parsed into opt.learn.
    if (opt.pool_noise && (opt.learn & learn_delta) == 0)
        return "--pool-noise pools the learned noise variance: it needs --learn with delta "
               "(--learn delta or --learn all)";
    return "";
}

}  // namespace

// Returns -1 when the run may start, otherwise the exit status, which is exit_ok after --help or
// --version. Values already in opt on entry are the defaults, and opt may be partly filled when a
// status comes back.
int parse_command_line(int argc, char** argv, const char* about, RunOptions& opt,
                       const std::function<void(CLI::App&)>& more, const std::string& more_usage)
{
    const std::string program = argc > 0 ? argv[0] : "program";
    CLI::App app{about, program};
    app.set_version_flag("--version", VELMORA_VERSION);
    std::vector<std::string> extra;
    app.add_option("id", opt.id, "problem identifier: reads input<id>.txt, writes output<id>.txt")
        ->capture_default_str();
    // Collected so that the refusal is one line of our own, not CLI11's two.
    app.add_option("extra", extra, "")->group("");
    app.add_option("--input", opt.input,
                   "read the problem from this path instead of input<id>.txt (the format from "
                   "its name where --format is not given: .h5 or .hdf5 is HDF5, .mat MATLAB)");
    app.add_option("-o,--output", opt.output,
                   "write the result to this path instead of output<id>.txt");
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
    add_flag_with_path(app, "--report", "report<id>.txt", opt.report, opt.report_path,
                       "write report<id>.txt (--report=PATH: to PATH): one line of figures per "
                       "problem");
    app.add_flag("--accelerate", opt.accelerate,
                 "adaptive damping with rollback, a relative stop once the residual fits, and a "
                 "retry at the file's damping after a NaN");
    app.add_option("--eps-rel", opt.eps_rel,
                   "with --accelerate: stop when mean change / mean |x| falls below this and the "
                   "residual fits")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    // The leading '!' negates the flag: giving it stores false in opt.mean_removal.
    app.add_flag("!--no-mean-removal", opt.mean_removal,
                 "with --accelerate: sweep the pattern as it is, not with its mean removed");
    const std::map<std::string, Engine> engines{{"sequential", Engine::sequential},
                                                {"block", Engine::block}};
    app.add_option("--engine", opt.engine,
                   "sequential: each unknown in turn (the default); block: many rows together, "
                   "parallel GAMP on BLAS products")
        ->transform(CLI::CheckedTransformer(engines))
        ->option_text("sequential|block")
        ->default_str("sequential");
    app.add_option("--block-rows", opt.block_rows, "with --engine block: rows solved together")
        ->check(CLI::Range(1, 65536))
        ->capture_default_str();
    // CLI11 stores false in an optional flag that is not given, which would
    // hide the program's own default: the flag's value goes to opt only when given.
    bool fallback = false;
    // Kept so that its count can be asked after parsing; --fallback and --no-fallback both raise
    // it.
    const CLI::Option* fallback_flag =
        app.add_flag("--fallback,!--no-fallback", fallback,
                     "with --engine block: solve a row it leaves fail or misfit again with the "
                     "sequential --accelerate solve, with a sweep budget");
    std::string learn;
    app.add_option("--learn", learn,
                   "learn these parameters from the data instead of taking the file's: any of "
                   "delta,rho,xv, or all");
    app.add_flag("--pool-noise", opt.pool_noise,
                 "with --engine block --learn delta: one noise variance for the rows of a block");
    // The program's own options must be registered before the parse, or CLI11 would refuse them as
    // unknown. An empty function adds none.
    if (more)
        more(app);
    const std::string hint = "usage: " + program +
                             " [id] [--input PATH] [--output PATH] [--seed N] [--normalize]"
                             " [--tries K] [--residual-tol R] [--report[=PATH]]"
                             " [--accelerate] [--eps-rel E] [--no-mean-removal]"
                             " [--engine sequential|block] [--block-rows K] [--[no-]fallback]"
                             " [--learn delta,rho,xv|all] [--pool-noise]" +
                             more_usage + "; see --help";
    const int status = parse_arguments(app, argc, argv, hint);
    if (status >= 0)
        return status;
    // Leaves opt.fallback with three states: untouched, true or false.
    if (fallback_flag->count() > 0)
        opt.fallback = fallback;
    // For "3 4" the identifier is 3 and extra holds 4, which the message quotes.
    if (!extra.empty()) {
        std::string words;
        for (const std::string& w : extra)
            words += " " + velmora::quoted(w);
        std::fprintf(stderr,
                     "%s: arguments after the identifier \"%s\":%s: one problem a run, give "
                     "its files with --input and --output (usage: see --help)\n",
                     program.c_str(), opt.id.c_str(), words.c_str());
        return exit_usage;
    }
    if (const std::string bad = settle_format(app, opt); !bad.empty()) {
        std::fprintf(stderr, "%s: %s\n%s\n", program.c_str(), bad.c_str(), hint.c_str());
        return exit_usage;
    }
    using Given = std::pair<const char*, const std::string&>;
    // An empty path means "not given" in the checks above, so an option given with an empty value,
    // as from an unset shell variable, is caught here by its count.
    for (const auto& [what, path] : {Given{"--input", opt.input}, Given{"--output", opt.output}}) {
        if (path.empty() && app.get_option(what)->count() > 0) {
            std::fprintf(stderr, "%s: %s: the path is empty\n%s\n", program.c_str(), what,
                         hint.c_str());
            return exit_usage;
        }
    }
    // Writing both to one path would let one overwrite the other.
    if (opt.report && report_path(opt) == output_path(opt)) {
        std::fprintf(stderr, "%s: --report: %s is the result's path too\n%s\n", program.c_str(),
                     report_path(opt).c_str(), hint.c_str());
        return exit_usage;
    }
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
            // Every comparison with NaN is false, so the negated test catches it where v < 0 would
            // not.
            std::fprintf(stderr, "%s: %s: must be a number, found %g\n%s\n", program.c_str(), flag,
                         v, hint.c_str());
            return exit_usage;
        }
    if (!learn.empty()) {
        // Fills the learn mask and returns a complaint or "". It has to come before
        // inapplicable_option, which reads the mask for --pool-noise.
        if (const std::string bad = parse_learn(learn, opt.learn); !bad.empty()) {
            std::fprintf(stderr, "%s: --learn: %s\n%s\n", program.c_str(), bad.c_str(),
                         hint.c_str());
            return exit_usage;
        }
    }
    if (const std::string bad = inapplicable_option(app, opt); !bad.empty()) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), bad.c_str());
        return exit_usage;
    }
    // A malformed identifier ends with exit_input, unlike the refusals above, which end with
    // exit_usage.
    if (!valid_identifier(opt.id)) {
        std::fprintf(stderr,
                     "%s: identifier \"%s\": use letters, digits, '.', '_' and '-' only, not "
                     "starting with '-' (a file's path goes with --input)\n",
                     program.c_str(), opt.id.c_str());
        return exit_input;
    }
    return -1;
}

// The values and their order are the digest's definition: changing either makes existing
// checkpoints fail the options comparison. Paths, the report and the format are left out, so a
// resumed run may change them.
std::uint64_t options_digest(const RunOptions& opt)
{
    DigestStream d;
    d.add(std::int64_t{opt.normalize ? 1 : 0});
    d.add(std::int64_t{opt.tries});
    d.add(opt.residual_tol);
    // The presence flag separates no seed, added as 0 and 0, from --seed 0, added as 1 and 0.
    d.add(std::int64_t{opt.seed ? 1 : 0});
    d.add(std::int64_t{opt.seed ? *opt.seed : 0});
    d.add(std::int64_t{opt.accelerate ? 1 : 0});
    // Without --accelerate these two are skipped, so a differing --eps-rel then leaves the digest
    // unchanged.
    if (opt.accelerate) {
        d.add(opt.eps_rel);
        d.add(std::int64_t{opt.mean_removal ? 1 : 0});
    }
    // Added only when they differ from the default, so that a checkpoint
    // written before these options existed still matches a default run.
    if (opt.engine != Engine::sequential) {
        // The enumerator's number enters the digest, so renumbering Engine would change it for
        // block runs.
        d.add(std::int64_t{static_cast<int>(opt.engine)});
        d.add(std::int64_t{opt.block_rows});
        // Unset is kept apart from both choices: -1 when neither flag was given, 0 for
        // --no-fallback, 1 for --fallback.
        d.add(std::int64_t{opt.fallback ? (*opt.fallback ? 1 : 0) : -1});
        d.add(std::int64_t{opt.pool_noise ? 1 : 0});
    }
    // The block engine adds four values and this adds one, so the two optional parts cannot be
    // mistaken for each other.
    if (opt.learn != 0)
        d.add(std::int64_t{opt.learn});
    return d.digest();
}

}  // namespace velmora
