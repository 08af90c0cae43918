// Exports whose gene names differ spot by spot are merged as they are, under the last file's
// names, and the user is told once per file on standard error.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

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

// Text that a spreadsheet would evaluate, or that would split a row, reaches no output as it is:
// every output file is the plain run's file with the names written as text cells (a leading '
// before = + - @, control bytes as spaces, and in the tables for R the quotes doubled inside a
// quoted cell), byte for byte otherwise.
TEST(GeneNames, NamesThatLookLikeFormulasOrHoldLineEndsStayTextOnTheirRow) {
    ScratchDir plain("names_plain_cells"), odd("names_odd_cells");
    for (const char* f : {"array01_qa.txt", "array02_qa.txt", "array03_qa.txt"}) fs::copy_file(kExample / f, plain.path / f);
    const std::string answers = readFile(kExample / "answers.txt");
    const std::vector<std::string> args = {"--tables", "tab"};
    const RunResult want = runProgram(plain.path, answers, 60, VIRELDA_BINARY, args);
    ASSERT_EQ(want.status, 0) << want.err;

    // Every file names spots 1-3 and 4-6 alike (no warning); array 2 is read under a name that
    // begins with a minus, and array 1 names an image file after an at sign.
    const std::string formula = "=HYPERLINK(\"http://x\",\"y\")", broken = "cr\rlf\ninside\x1b[31m";
    const std::string image = "C:\\Scans\\May 2003\\array01\\array01_ch1.tif";
    for (const char* f : {"array01_qa.txt", "array02_qa.txt", "array03_qa.txt"}) {
        std::string text = readFile(kExample / f);
        for (int spot = 1; spot <= 3; ++spot) text = renameSpot(text, spot, "IMAGE:1699254", formula);
        for (int spot = 4; spot <= 6; ++spot) text = renameSpot(text, spot, "H56087", broken);
        if (std::string(f) == "array01_qa.txt") {
            const std::size_t at = text.find(image);
            ASSERT_NE(at, std::string::npos);
            text.replace(at, image.size(), "@img\x7f.tif");
        }
        writeFile(odd.path / (std::string(f) == "array02_qa.txt" ? "-array02.txt" : f), text);
    }
    std::string oddAnswers = answers;
    oddAnswers.replace(oddAnswers.find("array02_qa.txt"), 14, "-array02.txt");
    const RunResult got = runProgram(odd.path, oddAnswers, 60, VIRELDA_BINARY, args);
    ASSERT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.err, "");

    const auto replaced = [](std::string text, const std::string& from, const std::string& to) {
        for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
        return text;
    };
    int checked = 0;
    for (const char* f : {"normalized.txt", "AnovaTable1.txt", "AnovaTable2.txt", "merge_case1.txt",
                          "tab/top_case1.tsv", "tab/anova1_foldchanges.tsv", "tab/anova2_foldchanges.tsv"}) {
        SCOPED_TRACE(f);
        const bool forR = std::string(f).ends_with(".tsv");
        std::string expected = readFile(plain.path / f);
        ASSERT_NE(expected.find("\tIMAGE:1699254\t"), std::string::npos);
        expected = replaced(expected, "\tIMAGE:1699254\t",
                            forR ? "\t\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\"\t" : "\t'=HYPERLINK(\"http://x\",\"y\")\t");
        expected = replaced(expected, "\tH56087\t", "\tcr lf inside [31m\t");
        expected = replaced(expected, "array02_qa.txt", "'-array02.txt");
        expected = replaced(expected, "\tarray01_ch1.tif\n", "\t'@img .tif\n");  // the files keep the base name
        EXPECT_EQ(readFile(odd.path / f), expected);
        ++checked;
    }
    EXPECT_EQ(checked, 7);
    // The merge file shows both file names and the image name; the normalized-data file the file names.
    EXPECT_NE(readFile(odd.path / "merge_case1.txt").find("'-array02.txt-Ratio\t"), std::string::npos);
    EXPECT_NE(readFile(odd.path / "merge_case1.txt").find("\t'@img .tif\n"), std::string::npos);
    EXPECT_NE(readFile(odd.path / "normalized.txt").find("\t '-array02.txt\t"), std::string::npos);
}

}  // namespace
}  // namespace virelda::e2e
