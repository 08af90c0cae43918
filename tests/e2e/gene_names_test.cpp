// Exports whose gene names differ spot by spot are merged as they are, under the last file's
// names, and the user is told once per file on standard error.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "console/format.hpp"
#include "e2e/harness.hpp"

namespace virelda::e2e {
namespace {

namespace fs = std::filesystem;
const fs::path kExample = fs::path(VIRELDA_SOURCE_DIR) / "examples" / "dye-swap";

// `text` with the gene name of data record `spot` replaced.
std::string renameSpot(std::string text, int spot, const std::string& from, const std::string& to) {
    const std::string record = sformat("\n%d\t", spot);
    std::size_t at = text.find(record, text.find("Begin Data"));
    at = text.find("\t" + from + "\t", at);
    EXPECT_NE(at, std::string::npos);
    return text.replace(at + 1, from.size(), to);
}

TEST(GeneNames, FilesThatNameSpotsOtherwiseAreMergedWithOneWarningEach) {
    ScratchDir plain("names_plain"), renamed("names_renamed");
    for (const char* f : {"array01_qa.txt", "array02_qa.txt", "array03_qa.txt"}) {
        fs::copy_file(kExample / f, plain.path / f);
        fs::copy_file(kExample / f, renamed.path / f);
    }
    const std::string answers = readFile(kExample / "answers.txt");
    const RunResult want = runProgram(plain.path, answers);
    ASSERT_EQ(want.status, 0) << want.err;
    ASSERT_EQ(want.err, "");

    // Array 2 from another layout in its first gene's three spots; array 3 only in spot 4.
    std::string two = readFile(renamed.path / "array02_qa.txt");
    for (int spot = 1; spot <= 3; ++spot) two = renameSpot(two, spot, "IMAGE:1699254", "EST 44039");
    writeFile(renamed.path / "array02_qa.txt", two);
    writeFile(renamed.path / "array03_qa.txt",
              renameSpot(readFile(renamed.path / "array03_qa.txt"), 6, "H56087", "H56087b"));

    const RunResult got = runProgram(renamed.path, answers);
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.out, want.out);  // the console is unchanged
    EXPECT_EQ(got.err,
              "Warning: array02_qa.txt gives 3 of its 1200 spots another gene name than array01_qa.txt; the first is "
              "spot 1: \"IMAGE:1699254\" in array01_qa.txt, \"EST 44039\" in array02_qa.txt. The result files carry "
              "the names of the last array.\n"
              "Warning: array03_qa.txt gives 1 of its 1200 spots another gene name than array01_qa.txt; the first is "
              "spot 6: \"H56087\" in array01_qa.txt, \"H56087b\" in array03_qa.txt. The result files carry the "
              "names of the last array.\n");
    // The merge keeps the last file's names.
    const std::string merged = readFile(renamed.path / "merge_case1.txt");
    EXPECT_NE(merged.find("\tH56087b\t"), std::string::npos);
    EXPECT_EQ(merged.find("EST 44039"), std::string::npos);
}

}  // namespace
}  // namespace virelda::e2e
