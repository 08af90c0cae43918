// A run whose ANOVA cannot be tested goes on to the merge files: the dye-swap fixture's two
// arrays read with all 12 spots as replicates of one gene. Both models are refused with their
// reason, no report is written, and the merge file is the one the independent account of the
// run (tests/e2e/derive, virelda_model.run with the ANOVA declined) gives: one_gene/merge.txt.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "e2e/harness.hpp"

namespace virelda::e2e {
namespace {

namespace fs = std::filesystem;

TEST(OneGene, UntestableAnovaIsReportedAndTheRunEndsWithItsMergeFile) {
    const fs::path source = fs::path(VIRELDA_SOURCE_DIR) / "tests" / "e2e";
    ScratchDir dir("one_gene");
    for (const char* name : {"swap01.txt", "swap02.txt"})
        fs::copy_file(source / "fixtures" / "dye_swap_2x2" / "input" / name, dir.path / name);

    const RunResult r =
        runProgram(dir.path, "2\n12\n2\nswap01.txt\nswap02.txt\n1\nnormalized.txt\ny\n1\ny\nmerge.txt\n", 120);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 0);
    // Standard error holds only the fixture's own warning about a gene name that differs.
    EXPECT_EQ(r.err, readFile(source / "fixtures" / "dye_swap_2x2" / "stderr.txt"));

    const std::string reason =
        "only 1 gene: no degrees of freedom are left for the gene effects, so no F test can be made.\n"
        "No ANOVA table is given and no report can be saved for this model.\n";
    const std::string stage =
        "Model--->  \n\n"
        "ANOVA for Model 1 cannot be tested:\n" + reason +
        "\n\n\n Do you want to try the other model?\n\nPlease answer Y or N:\n\n"
        "Model 2:     log(y)=mu+Ai+Vk+Gg+(VG)kg+Eikg\n"
        "ANOVA for Model 2 cannot be tested:\n" + reason +
        "\n\n Ok! Check out the ANONA results given in\n\n\n\n"
        "Type in the file names you want save your merge results for ratio Case1(Ch2)/Control(Ch1).\n";
    EXPECT_NE(r.out.find(stage), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("OK!\n Check output files <merge.txt> and <normalized.txt> for results.\n"),
              std::string::npos);

    ASSERT_TRUE(fs::exists(dir.path / "merge.txt"));
    EXPECT_EQ(readFile(dir.path / "merge.txt"), readFile(source / "one_gene" / "merge.txt"));
    EXPECT_FALSE(fs::exists(dir.path / "AnovaTable1.txt"));
    EXPECT_FALSE(fs::exists(dir.path / "AnovaTable2.txt"));
}

}  // namespace
}  // namespace virelda::e2e
