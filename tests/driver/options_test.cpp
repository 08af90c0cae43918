// The options of a run: their checks (one message naming the option) and the answers they give.
#include "driver/options.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "file_fixture.hpp"

namespace virelda {
namespace {

namespace fs = std::filesystem;

// Gives each test two small files, a.txt and b.txt, to name as exports. They must exist, since a
// missing export is a fault of its own and would hide the one a case is after; a.txt also serves
// as the plain file standing where --out wants a folder.
class OptionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::ofstream("a.txt") << "x\n";
        std::ofstream("b.txt") << "x\n";
    }
    // Built with the fixture object, so it is in place before SetUp writes its files; the relative
    // names in SetUp and in the tests depend on that order.
    testing::WorkingFolder here_{"options"};
};

// Each case puts one fault into otherwise default options and expects checkOptions to return a
// message that starts with the option, or the export file, at fault. A last set of options, with
// several values at the ends of their ranges, must pass.
TEST_F(OptionsTest, EveryBadValueIsNamedWithItsOption) {
    struct Case {
        const char* prefix;
        // A plain function pointer is enough because the lambdas below capture nothing; a case may
        // touch only the Options it is handed.
        void (*set)(Options&);
    } cases[] = {
        {"--replicates: 0 ", [](Options& o) { o.replicates = 0; }},
        {"--replicates: -3 ", [](Options& o) { o.replicates = -3; }},
        {"--channels: 1 ", [](Options& o) { o.channels = 1; }},
        {"--channels: 6 ", [](Options& o) { o.channels = 6; }},
        {"--normalize: \"Mean\" ", [](Options& o) { o.normalize.emplace("Mean"); }},
        {"--anova: \"3\" ", [](Options& o) { o.anova.emplace("3"); }},
        {"--lowess-span: 0 ", [](Options& o) { o.lowessSpan = 0.0; }},
        {"--lowess-span: 1.5 ", [](Options& o) { o.lowessSpan = 1.5; }},
        {"--lowess-iterations: -1 ", [](Options& o) { o.lowessIterations = -1; }},
        {"--threads: 0 ", [](Options& o) { o.threads = 0; }},
        {"--threads: 1025 ", [](Options& o) { o.threads = 1025; }},
        {"export file \"missing.txt\" cannot", [](Options& o) { o.exports = {"a.txt", "missing.txt"}; }},
        {"export file \".\" cannot", [](Options& o) { o.exports = {"."}; }},  // a folder
        {"export file \"a.txt\" is given twice", [](Options& o) { o.exports = {"a.txt", "b.txt", "a.txt"}; }},
        {"--dye: \"a.txt\" is not FILE=", [](Options& o) { o.exports = {"a.txt"}, o.dyes = {"a.txt"}; }},
        {"--dye: \"c.txt\" is not one of", [](Options& o) { o.exports = {"a.txt"}, o.dyes = {"c.txt=Cy3,Cy5"}; }},
        {"--dye: \"a.txt=Cy3\" gives 1 dyes for 2",
         [](Options& o) { o.exports = {"a.txt"}, o.channels = 2, o.dyes = {"a.txt=Cy3"}; }},
        {"--dye: \"Cy5Cy5Cy5Cy5\" is not",
         [](Options& o) { o.exports = {"a.txt"}, o.dyes = {"a.txt=Cy3,Cy5Cy5Cy5Cy5"}; }},
        {"--dye: \"\" is not", [](Options& o) { o.exports = {"a.txt"}, o.dyes = {"a.txt=Cy3,"}; }},
        {"--merge-files: 1 names for 2 cases", [](Options& o) { o.channels = 3, o.mergeFiles = {"m.txt"}; }},
        {"--anova-files: give --anova", [](Options& o) { o.anovaFiles = {"t.txt"}; }},
        {"--anova-files: 2 names for 1 table", [](Options& o) { o.anova = "2", o.anovaFiles = {"t1", "t2"}; }},
        {"--out: \"a.txt\" exists and is not a folder", [](Options& o) { o.outDir = "a.txt"; }},
        {"--background: \"rma\" is not a correction", [](Options& o) { o.background = "rma", o.tablesDir = "t"; }},
        // The top tables' analysis without a table or report to change.
        {"--background: it changes the analysis of the top tables", [](Options& o) { o.background = "normexp"; }},
        {"--duplicate-correlation: it changes", [](Options& o) { o.duplicateCorrelation = true; }},
        {"--dye-effect: it changes", [](Options& o) { o.dyeEffect = true; }},
        {"--trend: it changes", [](Options& o) { o.trend = true; }},
    };
    // A fresh Options for each case keeps one fault from covering the next. With start position 0,
    // rfind can match only at the beginning of the message, so the comparison with 0 means "starts
    // with".
    for (const Case& c : cases) {
        Options o;
        c.set(o);
        const std::optional<std::string> fault = checkOptions(o);
        // Must be an ASSERT: the next line dereferences the fault.
        ASSERT_TRUE(fault.has_value()) << c.prefix;
        EXPECT_EQ(fault->rfind(c.prefix, 0), 0u) << *fault;
    }
    // The counts have to agree: 5 channels need 5 dyes and give 4 cases, hence 4 merge names, and
    // "both" makes 2 ANOVA tables. A span of 1, 0 iterations and 1024 threads are accepted limits.
    // The report folder is what lets --background and --trend through, as they are refused when
    // there is no table or report to change.
    Options good;
    good.exports = {"a.txt", "b.txt"};
    good.replicates = 1, good.channels = 5, good.normalize = "median", good.anova = "both";
    good.lowessSpan = 1.0, good.lowessIterations = 0, good.threads = 1024;
    good.dyes = {"b.txt=Cy3,Cy5,A,B,C"};
    good.mergeFiles = {"1", "2", "3", "4"};
    good.anovaFiles = {"t1", "t2"};
    good.background = "none", good.reportDir = "r", good.trend = true;
    EXPECT_EQ(checkOptions(good), std::nullopt);
}

// The answers of --anova follow the dialogue: run, first model, save, default name or another,
// the other model.
TEST_F(OptionsTest, AnswersFollowTheQuestionsTheyName) {
    Options o;
    o.exports = {"a.txt", "b.txt"};
    o.dyes = {"b.txt=Cy5,Cy3"};
    o.normalize = "median";
    o.anova = "both";
    o.outDir = "res";
    o.mergeFiles = {"m.txt", "/abs/m2.txt"};
    Answers a = answersFor(o);
    auto take = [&](Question q, int i = 0, int j = 0) { return a.take(Ask{q, i, j}).value_or("<none>"); };
    // No option states the number of arrays here; the answer is the count of export files, 2.
    EXPECT_EQ(take(Question::NumArrays), "2");
    EXPECT_EQ(take(Question::ExportFile, 2), "b.txt");
    EXPECT_EQ(take(Question::NumReplicates), "<none>");
    // Array 2 is b.txt, whose --dye value lists Cy5 first, so its dye 1 is Cy5.
    EXPECT_EQ(take(Question::Dye, 2, 1), "Cy5");
    EXPECT_EQ(take(Question::Dye, 1, 1), "<none>");  // the file names its dyes
    EXPECT_EQ(take(Question::DyesConfirmed), "y");
    // The dialogue's methods are numbered: "median" is answered as 2.
    EXPECT_EQ(take(Question::NormMethod), "2");
    EXPECT_EQ(take(Question::NormalizedFile), "res/normalized.txt");
    EXPECT_EQ(take(Question::AnovaRun), "y");
    // "both" answers model 1 first and reaches model 2 through the yes to AnovaOtherModel below.
    EXPECT_EQ(take(Question::AnovaModel), "1");
    EXPECT_EQ(take(Question::AnovaSave, 2), "y");
    // With an output folder the default name has to be declined, or the question for a file name,
    // which carries the folder, would not be reached.
    EXPECT_EQ(take(Question::AnovaDefaultName, 2), "n");
    EXPECT_EQ(take(Question::AnovaFile, 2), "res/AnovaTable2.txt");
    EXPECT_EQ(take(Question::AnovaOtherModel), "y");
    // A relative name is put into the --out folder, while an absolute one is kept as written.
    EXPECT_EQ(take(Question::MergeFile, 1), "res/m.txt");
    EXPECT_EQ(take(Question::MergeFile, 2), "/abs/m2.txt");
    EXPECT_EQ(take(Question::Overwrite), "<none>");

    // With a single model the first model asked for is 2 itself, and the other one is declined.
    Options two;
    two.anova = "2";
    Answers b = answersFor(two);
    EXPECT_EQ(b.take(Ask{Question::AnovaModel}), "2");
    EXPECT_EQ(b.take(Ask{Question::AnovaDefaultName, 1}), "y");  // no folder, no name: the default
    EXPECT_EQ(b.take(Ask{Question::AnovaOtherModel}), "n");
    // Once the analysis is declined there is no model to choose, so that question has no answer.
    Options none;
    none.anova = "none";
    none.overwrite = true;
    Answers c = answersFor(none);
    EXPECT_EQ(c.take(Ask{Question::AnovaRun}), "n");
    EXPECT_EQ(c.take(Ask{Question::AnovaModel}), std::nullopt);
    EXPECT_EQ(c.take(Ask{Question::Overwrite, 3}), "y");
    EXPECT_EQ(c.take(Ask{Question::Overwrite, 3}), "y");  // standing
}

// The second argument of existingOutput is the number of cases, which decides the per-case files
// looked for. The steps share one Options and one folder: files made early stay on disk, so each
// later step must pass because of the option it changes, and reordering them would alter what is
// tested.
TEST_F(OptionsTest, AnExistingOutputIsNamedWithTheOptionThatNamesIt) {
    Options o;
    o.outDir = "res";
    o.anova = "1";
    fs::create_directories("res");
    EXPECT_EQ(existingOutput(o, 2), std::nullopt);
    std::ofstream("res/Case2.txt") << "old\n";
    EXPECT_EQ(existingOutput(o, 1), std::nullopt);  // a run with one case does not write it
    EXPECT_EQ(existingOutput(o, 2).value_or("").rfind("--out: \"res/Case2.txt\" exists", 0), 0u);
    o.overwrite = true;
    EXPECT_EQ(existingOutput(o, 2), std::nullopt);
    o.overwrite = false;
    // Without --out the table falls back to its default name in the working folder and the message
    // names --anova. The old res/Case2.txt is still there but no longer in the way.
    o.outDir.reset();
    std::ofstream("AnovaTable1.txt") << "old\n";
    EXPECT_EQ(existingOutput(o, 2).value_or("").rfind("--anova: \"AnovaTable1.txt\" exists", 0), 0u);
    o.exports = {"a.txt"};  // one array: no ANOVA is offered, so its table is not written
    EXPECT_EQ(existingOutput(o, 2), std::nullopt);
    // Emptied so that the one-array rule cannot be the reason for the next result: the table now
    // goes to t.txt, which does not exist, and the old AnovaTable1.txt does not matter.
    o.exports.clear();
    o.anovaFiles = {"t.txt"};
    EXPECT_EQ(existingOutput(o, 2), std::nullopt);

    // The tables of --tables, or of --out without it: top tables per case, fold changes per model.
    o.tablesDir = "tab";
    fs::create_directories("tab");
    std::ofstream("tab/top_case2.tsv") << "old\n";
    EXPECT_EQ(existingOutput(o, 1), std::nullopt);
    EXPECT_EQ(existingOutput(o, 2).value_or("").rfind("--tables: \"tab/top_case2.tsv\" exists", 0), 0u);
    // Asked with one case below, so that the old top_case2.tsv cannot be reported in its place.
    std::ofstream("tab/anova1_foldchanges.tsv") << "old\n";
    EXPECT_EQ(existingOutput(o, 1).value_or("").rfind("--tables: \"tab/anova1_foldchanges.tsv\" exists", 0), 0u);
    // Model 2 alone does not write the fold changes of model 1, so the old file is no obstacle.
    o.anova = "2";
    EXPECT_EQ(existingOutput(o, 1), std::nullopt);
    o.tablesDir.reset();
    o.outDir = "tab";
    o.anova = "both";
    o.anovaFiles.clear();
    EXPECT_EQ(existingOutput(o, 1).value_or("").rfind("--out: \"tab/anova1_foldchanges.tsv\" exists", 0), 0u);

    // The quality report of --report, or of --out without it.
    o = Options{};
    o.outDir = "rep";
    fs::create_directories("rep");
    EXPECT_EQ(existingOutput(o, 1), std::nullopt);
    std::ofstream("rep/report.html") << "old\n";
    EXPECT_EQ(existingOutput(o, 1).value_or("").rfind("--out: \"rep/report.html\" exists", 0), 0u);
    // The report now goes to rep2, so the old rep/report.html must not be blamed on --out. An
    // empty string, when there is no fault, satisfies this check too.
    o.reportDir = "rep2";
    EXPECT_EQ(existingOutput(o, 1).value_or("").rfind("--out: \"rep/", 0), std::string::npos);
    o.reportDir = "rep";
    o.outDir.reset();
    EXPECT_EQ(existingOutput(o, 1).value_or("").rfind("--report: \"rep/report.html\" exists", 0), 0u);
}

// VIRELDA_THREADS: unset or empty gives nothing; a whole number from 1 to 1024 is taken; anything
// else is a fault that names the variable.
TEST(Options, ThreadsFromTheEnvironment) {
    // A null pointer is what getenv returns for an unset variable.
    EXPECT_FALSE(threadsFromEnvironment(nullptr).threads);
    EXPECT_FALSE(threadsFromEnvironment("").fault);
    EXPECT_EQ(threadsFromEnvironment("1").threads, 1);
    EXPECT_EQ(threadsFromEnvironment("1024").threads, 1024);
    // Besides values just out of range, the list holds a trailing letter, a leading blank that
    // many number parsers would skip, and a number too large for a 32-bit int, which must be
    // refused and not wrapped into range.
    for (const char* bad : {"0", "1025", "-2", "2x", " 2", "two", "99999999999"}) {
        const ThreadsFromEnvironment t = threadsFromEnvironment(bad);
        EXPECT_FALSE(t.threads) << bad;
        ASSERT_TRUE(t.fault) << bad;
        EXPECT_EQ(*t.fault, "VIRELDA_THREADS: \"" + std::string(bad) + "\" is not a number of threads from 1 to 1024");
    }
}

}  // namespace
}  // namespace virelda
