// --learn through the programs: the learned values as the report's last
// columns, a wrong delta in the file learned back, and a calibration's rows
// learned alike on any process count, schedule and format.

#include "common.hpp"
#include "h5_problem_file.hpp"
#include "test_problem.hpp"
#include "test_support.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace velmora {

namespace {

const std::string recovery_bin = VELMORA_RECOVERY_BIN;
const std::string calibration_bin = VELMORA_CALIBRATION_BIN;
constexpr double run_timeout_s = 120;
// Seven fixed columns with no newline or tab at the end, so a test can append the learned columns,
// such as "\tdelta". In a split line the learned values therefore start at index 7.
const std::string report_head = "row\tresidual\tsweeps\ttries\tdiff\tstatus\tsweeps_total";

// A separator at the very end adds no empty part: "a\nb\n" gives two parts, so a report's part
// count is its line count. Empty text gives no parts, and an empty last column is dropped, which
// shows as a field count that is too small.
std::vector<std::string> split(const std::string& text, char sep)
{
    std::vector<std::string> parts;
    std::stringstream ss(text);
    for (std::string part; std::getline(ss, part, sep);)
        parts.push_back(part);
    return parts;
}

// 40 dB of noise (a ten-thousandth of E|F x|^2), half the unknowns non-zero,
// and a file whose delta is a hundred times the truth.
struct WrongDelta {
    Simulation sim;
    double delta_true = 0;
};

// As energy is 2 / n, n cancels and delta_true is 2e-4 * default_density for any n, apart from
// rounding. The 4n measurements per problem grow with n, e.g. 512 for n = 128.
WrongDelta wrong_delta(int n, std::uint64_t seed)
{
    const double energy = 2.0 / n;
    WrongDelta w;
    w.delta_true = 1e-4 * default_density * n * energy;
    w.sim = simulate_recovery(4 * n, n, energy, w.delta_true, seed, 0.5);
    // Set after the simulation, so the magnitudes carry the true noise and only the setting
    // written to the file is wrong.
    w.sim.pb.s.delta = 100 * w.delta_true;
    return w;
}

// Works on input1.txt and leaves report1.txt in dir, overwriting the previous run's. The extra
// arguments follow --report directly, so they have to begin with an option: a bare word there
// would be taken as an identifier.
RunResult recover(const TempDir& dir, const std::vector<std::string>& args)
{
    std::vector<std::string> argv{recovery_bin, "1", "--seed", "3", "--report"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, dir.path.string(), run_timeout_s);
}

}  // namespace

TEST(LearnPrograms, AHundredfoldWrongDeltaIsLearnedBack)
{
    TempDir dir;
    const WrongDelta w = wrong_delta(128, 3);
    write_text(dir / "input1.txt", problem_text(Layout::recovery, w.sim.pb));
    // The second case also solves at another scale; its learned delta must still come back in the
    // file's units, since it is divided by delta_true below.
    const std::vector<std::string> cases[] = {
        {"--learn", "delta"},
        {"--learn", "delta", "--accelerate", "--normalize", "--tries", "3"},
        {"--learn", "delta", "--accelerate", "--no-mean-removal"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args_label(args));
        const RunResult r = recover(dir, args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> lines = split(read_text(dir / "report1.txt"), '\n');
        ASSERT_EQ(lines.size(), 2u);
        ASSERT_EQ(lines[0], report_head + "\tdelta");
        const std::vector<std::string> f = split(lines[1], '\t');
        ASSERT_EQ(f.size(), 8u);
        EXPECT_EQ(f[5], "converged");
        // A delta left at the file's value would give a ratio of 100; the accepted band is 0.8 to
        // 1.25.
        const double ratio = std::strtod(f[7].c_str(), nullptr) / w.delta_true;
        EXPECT_GT(ratio, 1 / 1.25);
        EXPECT_LT(ratio, 1.25);
    }
}

TEST(LearnPrograms, TheReportHasColumnsForWhatIsLearnedOnly)
{
    TempDir dir;
    WrongDelta w = wrong_delta(32, 4);
    // A short run is enough: this test checks the columns and that their values are usable, not
    // the row's status.
    w.sim.pb.s.t_max = 30;
    write_text(dir / "input1.txt", problem_text(Layout::recovery, w.sim.pb));
    struct Case {
        std::vector<std::string> args;
        std::string columns;
    };
    // The columns keep the order delta, rho, xv whatever order --learn names them in: "xv,delta"
    // still gives delta first.
    const Case cases[] = {
        {{}, ""},
        {{"--learn", "rho,xv"}, "\trho\txv"},
        {{"--learn", "xv,delta"}, "\tdelta\txv"},
        {{"--learn", "all"}, "\tdelta\trho\txv"},
        {{"--learn", "rho", "--accelerate", "--tries", "2"}, "\trho"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(args_label(c.args));
        const RunResult r = recover(dir, c.args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> lines = split(read_text(dir / "report1.txt"), '\n');
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], report_head + c.columns);
        const std::vector<std::string> f = split(lines[1], '\t');
        ASSERT_EQ(f.size(), split(lines[0], '\t').size());
        // Runs zero times for the case without --learn, whose row has just the seven fixed fields.
        for (std::size_t k = 7; k < f.size(); ++k) {
            char* end = nullptr;
            const double v = std::strtod(f[k].c_str(), &end);
            // The end check rejects trailing characters after the number, and v > 0 also rejects a
            // field with no number, for which strtod returns 0.
            EXPECT_TRUE(*end == '\0' && std::isfinite(v) && v > 0) << f[k];
        }
    }
}

TEST(LearnPrograms, ACalibrationLearnsEachRowAlikeOnAnyProcessCount)
{
    TempDir dir;
    const int n = 32;
    const double energy = 2.0 / n, delta = 1e-4 * default_density * n * energy;
    // Five rows do not divide evenly over two or three processes, so the shares differ in size.
    Problem pb = simulate_calibration(5, n, 4 * n, energy, delta, 6, 0.5).pb;
    pb.s.delta = 100 * delta;
    write_text(dir / "input1.txt", problem_text(Layout::calibration, pb));
    write_h5_problem_file(dir / "input1.h5", Layout::calibration, pb);
    struct Case {
        int np;
        std::vector<std::string> args;
    };
    // The first case is the reference for the others. It has to stay a text run, because its
    // output1.txt is read as the expected result.
    const Case cases[] = {
        {1, {}},
        {2, {}},
        {3, {"--schedule", "dynamic"}},
        {2, {"--checkpoint"}},
        {3, {"--schedule", "dynamic", "--checkpoint"}},
        {1, {"--format", "h5"}},
        {2, {"--format", "h5", "--schedule", "dynamic"}},
        {2, {"--format", "h5", "--checkpoint"}},
    };
    std::string report, result;
    for (const Case& c : cases) {
        SCOPED_TRACE("np " + std::to_string(c.np) + " " + args_label(c.args));
        std::vector<std::string> argv = mpirun_prefix(c.np);
        argv.insert(argv.end(), {calibration_bin, "1", "--seed", "5", "--report", "--learn", "all",
                                 "--accelerate", "--tries", "2"});
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const RunResult r = run_program(argv, dir.path.string(), run_timeout_s);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string got = read_text(dir / "report1.txt");
        const bool text = std::find(c.args.begin(), c.args.end(), "h5") == c.args.end();
        // An empty report marks the first pass; a written one holds at least the header.
        if (report.empty()) {
            report = got;
            result = read_text(dir / "output1.txt");
            continue;
        }
        // Compared byte for byte for the h5 runs too, so both formats must lead to the same
        // learned digits.
        EXPECT_EQ(got, report);
        // output1.txt is compared after text runs only; after an h5 run it would say nothing about
        // that run.
        if (text) {
            EXPECT_EQ(read_text(dir / "output1.txt"), result);
        }
    }
    // Each row's own values: no two rows learn the same delta to the last digit.
    const std::vector<std::string> lines = split(report, '\n');
    // The header and five rows; this also guards the indexing below.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], report_head + "\tdelta\trho\txv");
    std::set<std::string> deltas;
    for (std::size_t k = 1; k < lines.size(); ++k)
        deltas.insert(split(lines[k], '\t').at(7));
    // The set drops duplicates, so one delta shared by two rows would leave four, and one pooled
    // over all rows would leave one.
    EXPECT_EQ(deltas.size(), 5u);
}

}  // namespace velmora
