// Inputs the fuzzer found (tests/fuzz/regressions/) and its seed corpus
// (tests/fuzz/corpus/), replayed through read_problem in both layouts, with and
// without y: each loads or is refused with an input_error naming the field,
// never anything worse. Under the sanitizer build this replays them with
// AddressSanitizer and UBSan too.

#include "problem_file.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <string>

namespace velmora {

namespace fs = std::filesystem;

namespace {

const fs::path fuzz_dir = VELMORA_FUZZ_DIR;

struct Outcome {
    bool ok = false;
    std::string error;
    std::string warning;
};

Outcome load(const fs::path& file, Layout layout, bool with_y)
{
    Outcome r;
    Problem pb;
    try {
        read_problem(file.string(), layout, with_y, 0, pb);
        r.ok = true;
        r.warning = pb.warning;
    } catch (const input_error& e) {
        r.error = e.what();
    }
    return r;
}

// Both layouts, with y and without: a failure without y is a failure with y
// (the reader without y stops at the same place or earlier).
void expect_loads_or_refused(const fs::path& file)
{
    for (const Layout layout : {Layout::recovery, Layout::calibration}) {
        SCOPED_TRACE(layout == Layout::recovery ? "recovery layout" : "calibration layout");
        const Outcome with_y = load(file, layout, true);
        const Outcome without_y = load(file, layout, false);
        if (with_y.ok) {
            EXPECT_TRUE(without_y.ok) << without_y.error;
        }
        for (const Outcome* r : {&with_y, &without_y}) {
            if (!r->ok) {
                EXPECT_EQ(r->error.rfind(file.string() + ": ", 0), 0u) << r->error;
            }
        }
    }
}

void expect_message(const fs::path& file, Layout layout, const char* fragment)
{
    const Outcome r = load(file, layout, true);
    if (!fragment) {
        EXPECT_TRUE(r.ok) << r.error;
        return;
    }
    ASSERT_FALSE(r.ok) << "loaded";
    EXPECT_NE(r.error.find(fragment), std::string::npos) << r.error;
}

struct Regression {
    const char* file;
    const char* recovery;     // fragment of the message with y; nullptr: it loads
    const char* calibration;  // the same in the calibration layout
    const char* found;        // what the fuzzer reported
};

const Regression regressions[] = {
    {"escape_in_token", "damp: expected a number, found \"\\x1b[2J\"",
     "nnz: expected an integer, found \"0.01\"",
     "an ESC byte in a bad token went raw into the message (a terminal escape sequence)"},
};

}  // namespace

TEST(FuzzRegressions, EachLoadsOrIsRefusedWithItsMessage)
{
    std::set<std::string> listed;
    for (const Regression& c : regressions) {
        SCOPED_TRACE(c.file);
        listed.insert(c.file);
        const fs::path file = fuzz_dir / "regressions" / c.file;
        ASSERT_TRUE(fs::is_regular_file(file));
        expect_loads_or_refused(file);
        expect_message(file, Layout::recovery, c.recovery);
        expect_message(file, Layout::calibration, c.calibration);
    }
    // A regression file without a row in the table would never be checked.
    for (const auto& entry : fs::directory_iterator(fuzz_dir / "regressions"))
        EXPECT_TRUE(listed.count(entry.path().filename().string())) << entry.path() << " is not in the table";
}

TEST(FuzzRegressions, SeedCorpusLoadsOrIsRefused)
{
    // Seeds are named for what they are: valid_<layout>_* load in that layout,
    // broken_* load in neither.
    for (const auto& entry : fs::directory_iterator(fuzz_dir / "corpus")) {
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        expect_loads_or_refused(entry.path());
        if (name.rfind("valid_recovery_", 0) == 0)
            expect_message(entry.path(), Layout::recovery, nullptr);
        if (name.rfind("valid_calibration_", 0) == 0)
            expect_message(entry.path(), Layout::calibration, nullptr);
        if (name.rfind("broken_", 0) == 0) {
            EXPECT_FALSE(load(entry.path(), Layout::recovery, true).ok);
            EXPECT_FALSE(load(entry.path(), Layout::calibration, true).ok);
        }
    }
}

}  // namespace velmora
