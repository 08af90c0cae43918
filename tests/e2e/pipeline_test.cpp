// Whole runs of the program over small export sets, from the set-up questions to the credits.
// Each case is a folder under fixtures/: input/ holds the files present before the run,
// answers.txt what the user types, expected/ every file the run must write (byte for byte) and
// console.txt, the text the run must print, in which <<<ANY>>> marks text of the program's own
// wording (banner lettering, citations, credits). The expected files come from an independent
// Python account of the run, tests/e2e/derive/derive.py; rerun it after changing a fixture.
// stderr.txt, where present, holds the warnings the run must print on standard error.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "e2e/harness.hpp"

namespace virelda::e2e {
namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = fs::path(VIRELDA_SOURCE_DIR) / "tests" / "e2e" / "fixtures";
const std::string kGap = "<<<ANY>>>";

// Control characters written visibly, so that a failure message shows tabs and bells.
std::string visible(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c == '\t') out += "\\t";
        else if (c == '\n') out += "\\n\n";
        else if (c == '\a') out += "\\a";
        else if (c < 32 || c > 126) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else out += static_cast<char>(c);
    }
    return out;
}

// Where `actual` first departs from `want` placed at `at`: the bytes around that point.
std::string departure(const std::string& want, const std::string& actual, std::size_t at) {
    std::size_t i = 0;
    while (i < want.size() && at + i < actual.size() && want[i] == actual[at + i]) ++i;
    const std::size_t from = i > 120 ? i - 120 : 0;
    return "first difference at byte " + std::to_string(at + i) + "\n--- expected:\n" +
           visible(want.substr(from, 240)) + "\n--- got:\n" + visible(actual.substr(at + from, 240));
}

// `actual` must be the pieces of `expected` between the gap marks, in order, with any text in
// each gap; the text before the first gap is a prefix and the text after the last one a suffix.
::testing::AssertionResult matchesWithGaps(const std::string& expected, const std::string& actual) {
    std::vector<std::string> pieces;
    for (std::size_t start = 0;;) {
        const std::size_t gap = expected.find(kGap, start);
        pieces.push_back(expected.substr(start, gap == std::string::npos ? std::string::npos : gap - start));
        if (gap == std::string::npos) break;
        start = gap + kGap.size();
    }
    std::size_t pos = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const std::string& piece = pieces[i];
        const bool last = i + 1 == pieces.size();
        std::size_t at;
        if (i == 0) {
            at = 0;
        } else if (last) {
            at = actual.size() >= piece.size() ? actual.size() - piece.size() : 0;
            if (at < pos) at = pos;
        } else {
            at = actual.find(piece, pos);
            if (at == std::string::npos) {
                // Anchor on the piece's opening bytes to show where it goes wrong.
                const std::string head = piece.substr(0, std::min<std::size_t>(piece.size(), 24));
                std::size_t anchor = actual.find(head, pos);
                if (anchor == std::string::npos) anchor = pos;
                return ::testing::AssertionFailure()
                       << "console piece " << i << " not found after byte " << pos << "; "
                       << departure(piece, actual, anchor);
            }
        }
        if (actual.compare(at, piece.size(), piece) != 0)
            return ::testing::AssertionFailure() << "console piece " << i << ": " << departure(piece, actual, at);
        pos = at + piece.size();
    }
    return ::testing::AssertionSuccess();
}

std::set<std::string> filesIn(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file()) out.insert(e.path().filename().string());
    return out;
}

class Pipeline : public ::testing::TestWithParam<const char*> {};

TEST_P(Pipeline, OutputFilesAndConsoleAsDerived) {
    const fs::path fixture = kFixtures / GetParam();
    const fs::path expectedDir = fixture / "expected";
    ScratchDir dir(std::string("pipeline_") + GetParam());
    const std::set<std::string> inputs = filesIn(fixture / "input");
    for (const auto& name : inputs) fs::copy_file(fixture / "input" / name, dir.path / name);

    const RunResult r = runProgram(dir.path, readFile(fixture / "answers.txt"), 120);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 0);
    // Standard error holds the warnings the fixture provokes, if any.
    EXPECT_EQ(r.err, fs::exists(fixture / "stderr.txt") ? readFile(fixture / "stderr.txt") : "");

    std::set<std::string> outputs = filesIn(expectedDir);
    outputs.erase("console.txt");
    for (const auto& name : outputs) {
        SCOPED_TRACE("output file " + name);
        ASSERT_TRUE(fs::exists(dir.path / name));
        const std::string want = readFile(expectedDir / name), got = readFile(dir.path / name);
        EXPECT_TRUE(want == got) << departure(want, got, 0);
    }
    // Files the run was not to write are left as they were, and nothing else appears.
    std::set<std::string> present = inputs;
    present.insert(outputs.begin(), outputs.end());
    EXPECT_EQ(filesIn(dir.path), present);
    for (const auto& name : inputs) {
        if (outputs.count(name)) continue;
        EXPECT_EQ(readFile(dir.path / name), readFile(fixture / "input" / name)) << name;
    }

    EXPECT_TRUE(matchesWithGaps(readFile(expectedDir / "console.txt"), r.out));
}

// dye_swap_2x2: two arrays of two channels, dyes swapped on the second, two replicated spots of
//   six genes (an empty gene name, a spot below background, one at background, an outlier);
//   mean normalization; both ANOVA models saved under the default names; one merge file.
// three_channel_v3: one array of three channels in Version 3 records, labels Case2, Control,
//   Case1, three replicated spots with two spots left over; median normalization after a
//   refused answer; the normalized-data file overwritten, an existing merge name declined.
INSTANTIATE_TEST_SUITE_P(Fixtures, Pipeline, ::testing::Values("dye_swap_2x2", "three_channel_v3"));

}  // namespace
}  // namespace virelda::e2e
