// Answers that stop early: the example run's answer script cut after each of its tokens must
// end every time with the end-of-input line on standard error and status 1, in good time, with
// no crash and no closing "OK!"; the whole script must still give a normal run.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/harness.hpp"

namespace virelda::e2e {
namespace {

namespace fs = std::filesystem;

const fs::path kExample = fs::path(VIRELDA_SOURCE_DIR) / "examples/dye-swap";
const char* const kExports[] = {"array01_qa.txt", "array02_qa.txt", "array03_qa.txt"};
constexpr const char* kEndOfInput =
    "virelda: standard input ended while a question was waiting for an answer; run abandoned.\n";

std::vector<std::string> answerTokens() {
    std::istringstream in(readFile(kExample / "answers.txt"));
    std::vector<std::string> tokens;
    for (std::string t; in >> t;) tokens.push_back(t);
    return tokens;
}

// The first n tokens, one per line; the last one is not followed by a line end, so the input
// ends right after it.
std::string prefix(const std::vector<std::string>& tokens, std::size_t n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) text += (i > 0 ? "\n" : "") + tokens[i];
    return text;
}

std::vector<int> cutPoints() {
    std::vector<int> points;
    for (int n = 0; n <= static_cast<int>(answerTokens().size()); ++n) points.push_back(n);
    return points;
}

// A folder with the example's three exports and nothing else.
struct ExampleDir : ScratchDir {
    explicit ExampleDir(const std::string& name) : ScratchDir(name) {
        for (const char* e : kExports) fs::copy_file(kExample / e, path / e);
    }
    std::vector<std::string> written() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(path)) {
            std::string n = entry.path().filename().string();
            if (n != kExports[0] && n != kExports[1] && n != kExports[2]) names.push_back(n);
        }
        return names;
    }
};

class AnswersCut : public ::testing::TestWithParam<int> {};

TEST_P(AnswersCut, EndsWithTheEndOfInputMessage) {
    const std::vector<std::string> tokens = answerTokens();
    ASSERT_EQ(tokens.size(), 16u) << "the example's answer script changed; check the cut points";
    const std::size_t n = static_cast<std::size_t>(GetParam());
    ExampleDir dir("eof_prefix_" + std::to_string(n));
    RunResult r = runProgram(dir.path, prefix(tokens, n), 120);
    ASSERT_FALSE(r.timedOut) << "cut after " << n << " tokens";
    ASSERT_EQ(r.signal, 0) << "cut after " << n << " tokens\n" << r.err;
    if (n == tokens.size()) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_NE(r.out.find("OK!\n Check output files <merge_case1.txt> and <normalized.txt> for results.\n"),
                  std::string::npos);
        return;
    }
    EXPECT_EQ(r.status, 1) << "cut after " << n << " tokens";
    EXPECT_EQ(r.err, kEndOfInput) << "cut after " << n << " tokens";
    EXPECT_EQ(r.out.find("OK!"), std::string::npos) << "cut after " << n << " tokens";
    // A file written before the cut was written to its end (its last row is there: spot 1200,
    // gene 400 with the spots 1198 to 1200); the merge result file is never begun.
    for (const std::string& name : dir.written()) {
        const std::string text = readFile(dir.path / name);
        if (name == "normalized.txt")
            EXPECT_NE(text.find("\n1200\t"), std::string::npos) << "cut after " << n << " tokens";
        else if (name == "AnovaTable1.txt" || name == "AnovaTable2.txt")
            EXPECT_NE(text.find("\n1198-1200\t"), std::string::npos) << name << ", cut after " << n << " tokens";
        else
            ADD_FAILURE() << "cut after " << n << " tokens left " << name;
    }
}

INSTANTIATE_TEST_SUITE_P(ExampleRun, AnswersCut, ::testing::ValuesIn(cutPoints()));

}  // namespace
}  // namespace virelda::e2e

namespace virelda::e2e {
namespace {

// A huge number of arrays is taken as typed: the names are asked for one by one, and the
// answers ending there end the run as anywhere else.
TEST(AnswersEnd, AfterTheNamesOfAHugeNumberOfArrays) {
    ExampleDir dir("eof_huge_arrays");
    RunResult r = runProgram(dir.path, "2000000000\n3\n2\narray01_qa.txt\narray02_qa.txt\n");
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, kEndOfInput);
    EXPECT_NE(r.out.find("\n Array 2:  \n Array 3:  "), std::string::npos);
}

}  // namespace
}  // namespace virelda::e2e
