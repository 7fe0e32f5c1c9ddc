// Recovery and calibration with the fast Bessel ratio against the same programs
// with GSL's ratio: converging problems run for a fixed number of sweeps
// (eps = 0) under --seed agree row by row to 1e-10 relative.
//
// Both runs visit the unknowns in the same orders, so what differs is the
// ratio's last bits, and the early sweeps amplify those about tenfold a sweep.
// The runs meet again only once both have settled on the same fixed point:
// measured here, rows still differ by up to 2e-7 after 1200 sweeps and by
// at most 5e-11 after 3000 (the simulator's default t_max), which is what
// these problems run for.

#include "common.hpp"
#include "score.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace velmora {

namespace {

namespace fs = std::filesystem;

// The relative residual of each row in a report file (second column).
std::vector<double> report_residuals(const std::string& path)
{
    std::istringstream in(read_text(path));
    std::string line;
    std::getline(in, line);
    std::vector<double> r;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        int row = 0;
        double residual = 0;
        fields >> row >> residual;
        r.push_back(residual);
    }
    return r;
}

struct Case {
    const char* what;
    std::vector<std::string> simulate;  // after the identifier
    std::vector<std::string> solve;     // after the identifier
    int processes;                      // 0: the recovery program
    int n;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class GslAgreement : public testing::TestWithParam<Case> {};

TEST_P(GslAgreement, FixedSweepsAgreeTo1e10)
{
    const Case& c = GetParam();
    const std::string id = "3";
    TempDir fast, gsl;
    std::vector<std::string> sim{VELMORA_SIMULATE_BIN, id, "-n", std::to_string(c.n), "--t-max",
                                 "3000", "--eps", "0", "--seed", "1"};
    sim.insert(sim.end(), c.simulate.begin(), c.simulate.end());
    const RunResult made = run_program(sim, fast.path.string());
    ASSERT_EQ(made.status, 0) << made.err;
    fs::copy_file(fast / problem_file_name(id), gsl / problem_file_name(id));

    // The GSL-ratio programs have only the scalar channel path: whatever
    // VELMORA_SIMD the suite runs under applies to the fast programs alone.
    auto command = [&](const std::string& recovery, const std::string& calibration) {
        std::vector<std::string> argv;
        if (recovery == VELMORA_RECOVERY_GSL_BIN)
            argv = {"env", "-u", "VELMORA_SIMD"};
        if (c.processes > 0) {
            const std::vector<std::string> mpi = mpirun_prefix(c.processes);
            argv.insert(argv.end(), mpi.begin(), mpi.end());
            argv.push_back(calibration);
        } else {
            argv.push_back(recovery);
        }
        argv.insert(argv.end(), {id, "--seed", "5", "--report"});
        argv.insert(argv.end(), c.solve.begin(), c.solve.end());
        return argv;
    };
    // Generous: under the sanitizers on two cores these solves take minutes.
    const double timeout_s = 240;
    const RunResult a = run_program(command(VELMORA_RECOVERY_BIN, VELMORA_CALIBRATION_BIN),
                                    fast.path.string(), timeout_s);
    const RunResult b = run_program(
        command(VELMORA_RECOVERY_GSL_BIN, VELMORA_CALIBRATION_GSL_BIN), gsl.path.string(),
        timeout_s);
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;

    // Converged: the estimate explains the magnitudes, so this compares two
    // fixed points, not two diverging trajectories.
    for (const double r : report_residuals(fast / report_file_name(id)))
        EXPECT_LT(r, 2e-3);

    // A rotation or conjugate of a solution solves the problem equally well, so
    // the two runs are compared row by row as Velmora_Score compares an
    // estimate with the truth, the GSL run standing for the truth.
    const auto x = read_complex_file(fast / result_file_name(id));
    const auto x_gsl = read_complex_file(gsl / result_file_name(id));
    ASSERT_EQ(x.size(), x_gsl.size());
    ASSERT_FALSE(x.empty());
    for (const RowScore& d : score_rows(x_gsl, x, static_cast<std::size_t>(c.n)))
        EXPECT_LE(d.error, 1e-10);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, GslAgreement,
    testing::Values(
        Case{"recovery", {"-m", "256"}, {}, 0, 32},
        Case{"recovery_normalized", {"-m", "256", "--energy", "1"}, {"--normalize", "--tries", "2"},
             0, 32},
        Case{"calibration", {"--layout", "calibration", "-m", "5", "-p", "256"}, {}, 2, 32},
        Case{"calibration_normalized",
             {"--layout", "calibration", "-m", "5", "-p", "256", "--energy", "1"},
             {"--normalize", "--tries", "2"}, 3, 32}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.what); });

}  // namespace

}  // namespace velmora
