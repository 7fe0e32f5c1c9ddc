// The recorded cases: results and reports of earlier builds under --seed, which
// every later build must reproduce byte for byte. They pin the default path of
// both programs (and the options they name) against any change that was not
// meant to alter results; tests/recorded/record.sh re-records them when one is.

#include "channel_batch.hpp"
#include "test_support.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace velmora {

namespace {

const std::string recovery_bin = VELMORA_RECOVERY_BIN;
const std::string calibration_bin = VELMORA_CALIBRATION_BIN;
const std::filesystem::path cases_dir = VELMORA_RECORDED_DIR;

struct RecordedCase {
    std::string name, program, id;
    int np = 1;
    std::vector<std::string> args;
};

std::vector<RecordedCase> read_cases()
{
    std::vector<RecordedCase> cases;
    std::ifstream in(cases_dir / "cases.txt");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream words(line);
        RecordedCase c;
        words >> c.name >> c.program >> c.np >> c.id;
        for (std::string w; words >> w;)
            c.args.push_back(w);
        cases.push_back(c);
    }
    return cases;
}

// Runs c on np processes (ignored for the recovery program) in a fresh directory
// and compares both files with the recorded ones; with simd, under
// VELMORA_SIMD=simd (mpirun hands it on to every rank).
void replay(const RecordedCase& c, int np, const std::string& simd = "")
{
    SCOPED_TRACE(c.name + " on " + std::to_string(np) + " process(es)" +
                 (simd.empty() ? "" : ", " + std::string(simd_env_var) + "=" + simd));
    const std::filesystem::path dir = cases_dir / "cases" / c.name;
    TempDir work;
    const std::string input = "input" + c.id + ".txt";
    std::filesystem::copy_file(dir / input, work / input);

    std::vector<std::string> argv;
    if (!simd.empty())
        argv = {"env", std::string(simd_env_var) + "=" + simd};
    if (c.program == "recovery") {
        argv.push_back(recovery_bin);
    } else {
        const std::vector<std::string> mpi = mpirun_prefix(np);
        argv.insert(argv.end(), mpi.begin(), mpi.end());
        argv.push_back(calibration_bin);
    }
    argv.push_back(c.id);
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const RunResult r = run_program(argv, work.path.string(), 120);
    ASSERT_NE(r.status, -1) << "timed out";
    EXPECT_EQ(read_text(work / ("output" + c.id + ".txt")),
              read_text((dir / "expected_output.txt").string()));
    EXPECT_EQ(read_text(work / ("report" + c.id + ".txt")),
              read_text((dir / "expected_report.txt").string()));
    if (std::filesystem::exists(dir / "expected_stdout.txt")) {
        EXPECT_EQ(r.out, read_text((dir / "expected_stdout.txt").string()));
    }
}

}  // namespace

TEST(Recorded, RecoveryCasesReproduceByteForByte)
{
    const auto cases = read_cases();
    ASSERT_FALSE(cases.empty());
    for (const auto& c : cases)
        if (c.program == "recovery")
            replay(c, 1);
}

TEST(Recorded, CalibrationCasesReproduceOnAnyProcessCount)
{
    for (const auto& c : read_cases()) {
        if (c.program != "calibration")
            continue;
        for (const int np : {c.np, 1, 4})
            replay(c, np);
    }
}

TEST(Recorded, EveryChannelPathReproducesByteForByte)
{
    // Every SIMD path this CPU runs, and the scalar channel, give the same bytes.
    for (const std::string& simd : simd_paths())
        for (const auto& c : read_cases())
            replay(c, c.np, simd);
}

}  // namespace velmora
