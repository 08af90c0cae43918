// Whole runs over GenePix and Feature Extraction files with a targets file: one experiment
// written in the three formats the program reads gives the same results, flagged spots are left
// out and counted, and a bad targets file or scan ends the run with a message that says why.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/harness.hpp"

namespace virelda::e2e {
namespace {

namespace fs = std::filesystem;

// Each test fills its own scratch folder by running the generator as a separate program, then
// starts the tested binary there with nothing on standard input, so the command line must settle
// everything the run needs. Results are judged from outside: exit status, the two streams and the
// files written. Inputs must exist before the run, and most expectations compare two runs with
// each other instead of with stored numbers.
const std::string kGenerator = std::string(VIRELDA_TOOLS_DIR) + "/make_experiment";

int generate(const fs::path& out, const std::string& args) {
    // The paths are quoted for the shell and must hold no single quote themselves; args stays
    // unquoted so that the shell splits it into separate options.
    const std::string cmd = "'" + kGenerator + "' --out '" + out.string() + "' " + args + " >/dev/null 2>&1 </dev/null";
    const int st = std::system(cmd.c_str());
    // A generator that was ended by a signal or could not be started gives -1, which no exit
    // status equals, so a check against 0 fails in these cases too.
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Splits at white space alone and knows no quotes: an argument with a blank inside would come out
// as two.
std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> w;
    for (std::string s; in >> s;) w.push_back(s);
    return w;
}

// A merge file without the lines that name the files and the channels' images, which differ
// from format to format by nature.
std::string withoutFileLines(const std::string& text) {
    std::istringstream in(text);
    std::string kept;
    for (std::string line; std::getline(in, line);) {
        bool names = false;
        // One mark anywhere in the line is enough to drop the whole line.
        for (const char* mark : {"_qa.txt", ".gpr", "_fe.txt", ".tif"}) names = names || line.find(mark) != std::string::npos;
        // The newline is added even if the last line had none, so texts that differ only in a
        // final newline compare equal.
        if (!names) kept += line + "\n";
    }
    return kept;
}

TEST(ScannerFiles, OneExperimentInThreeFormatsGivesTheSameResults) {
    ScratchDir dir("three_formats");
    // The same seed and sizes serve all three formats, so that differences in the results can come
    // only from the format. The string may be followed by further options, since --targets takes
    // no value here.
    const std::string experiment = "--arrays 4 --channels 2 --replicates 2 --genes 150 --dyes swap --seed 11 --targets";
    // The leading blank matters: this text is joined directly to the arguments of each format.
    const std::string common = " --replicates 2 --normalize mean --anova both --out res";
    struct Format {
        // Serves both as the generator's --format value and as the subfolder, which keeps the
        // three runs' files and their equal res folders apart.
        const char* name;
        std::string args;
        // The merge file is called Case1.txt in the run without a targets file and after the
        // sample, treated, in the runs with one.
        std::string merge;
    } formats[] = {
        {"quantarray", "--channels 2 array01_qa.txt array02_qa.txt array03_qa.txt array04_qa.txt", "Case1.txt"},
        {"genepix", "--targets targets.txt --control reference", "treated.txt"},
        {"agilent", "--targets targets.txt --control reference", "treated.txt"},
    };
    for (const Format& f : formats) {
        ASSERT_EQ(generate(dir.path / f.name, experiment + " --format " + f.name), 0) << f.name;
        const RunResult r = runProgram(dir.path / f.name, "", 120, VIRELDA_BINARY, words(f.args + common));
        // Shows at most the last 3000 characters of the console. The size test is needed because
        // the subtraction is unsigned: with 500 characters it would wrap round to a huge position
        // and substr would throw.
        ASSERT_EQ(r.status, 0) << f.name << "\n" << r.err << r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0);
    }
    // The QuantArray run is the yardstick for the other two.
    const fs::path qa = dir.path / "quantarray" / "res";
    for (const Format& f : {formats[1], formats[2]}) {
        const fs::path res = dir.path / f.name / "res";
        for (const char* table : {"top_case1.tsv", "AnovaTable1.txt", "AnovaTable2.txt", "anova1_foldchanges.tsv",
                                  "anova2_foldchanges.tsv"})
            EXPECT_EQ(readFile(res / table), readFile(qa / table)) << f.name << " " << table;
        const std::string merge = readFile(res / f.merge);
        // Two empty texts would also be equal, so the table's presence is checked before the
        // comparison.
        EXPECT_NE(merge.find("Results for Ratio"), std::string::npos);
        EXPECT_EQ(withoutFileLines(merge), withoutFileLines(readFile(qa / "Case1.txt"))) << f.name;
    }
}

TEST(ScannerFiles, FlaggedSpotsAreLeftOutAndCountedUnlessKept) {
    ScratchDir dir("flagged");
    ASSERT_EQ(generate(dir.path, "--format genepix --arrays 2 --replicates 2 --genes 100 --dyes swap --seed 3 --targets "
                                 "--flags 40"),
              0);
    const std::vector<std::string> args = words("--targets targets.txt --control reference --replicates 2 "
                                                "--normalize median --anova none --out res");
    const RunResult left = runProgram(dir.path, "", 60, VIRELDA_BINARY, args);
    ASSERT_EQ(left.status, 0) << left.err;
    // 100 genes with 2 replicates make the 200 spots.
    EXPECT_NE(left.out.find("GenePix results: 200 spots; channels 1 Cy3 (F532 Mean), 2 Cy5 (F635 Mean); "),
              std::string::npos) << left.out;
    // The search begins at the blank after the count, so the number itself is not fixed here.
    EXPECT_NE(left.out.find(" spots flagged, left out\n"), std::string::npos);
    const std::string normalized = readFile(dir.path / "res" / "normalized.txt");
    // A left-out spot shows as two dash cells followed by a ratio of zero.
    EXPECT_NE(normalized.find("\t-\t -\t 0.000000\t"), std::string::npos);

    // Differs from the first run only in --keep-flagged and in the output folder, which leaves the
    // first run's files untouched.
    std::vector<std::string> kept = words("--targets targets.txt --control reference --replicates 2 --normalize median "
                                          "--anova none --out kept --keep-flagged");
    const RunResult all = runProgram(dir.path, "", 60, VIRELDA_BINARY, kept);
    ASSERT_EQ(all.status, 0) << all.err;
    EXPECT_NE(all.out.find(" spots flagged, kept\n"), std::string::npos);
    // This pattern is the beginning of the one found above, so its absence rules out left-out
    // spots as well.
    EXPECT_EQ(readFile(dir.path / "kept" / "normalized.txt").find("\t-\t"), std::string::npos);
}

TEST(ScannerFiles, GenesByProbeIdAreTheConsecutiveSpotsWhereTheLayoutHasThem) {
    ScratchDir dir("by_name");
    ASSERT_EQ(generate(dir.path, "--format agilent --arrays 3 --replicates 3 --genes 80 --dyes swap --seed 8 --targets "
                                 "--controls 6"),
              0);
    // Ends in "--out " so that each run puts its own folder name first.
    const std::string common = "--targets targets.txt --control reference --normalize mean --anova 1 --out ";
    const RunResult rows = runProgram(dir.path, "", 60, VIRELDA_BINARY, words(common + "rows --replicates 3"));
    const RunResult ids = runProgram(dir.path, "", 60, VIRELDA_BINARY, words(common + "ids --replicates by-name"));
    ASSERT_EQ(rows.status, 0) << rows.err;
    ASSERT_EQ(ids.status, 0) << ids.err;
    EXPECT_NE(ids.out.find("Replicated spots: every spot of one probe ID is one gene (--replicates by-name).\n"),
              std::string::npos);
    EXPECT_NE(ids.out.find("6 spots (control features, spots without a probe ID) are in the normalized data only"),
              std::string::npos);
    for (const char* file : {"top_case1.tsv", "treated.txt", "normalized.txt", "AnovaTable1.txt", "normalized.tsv"})
        EXPECT_EQ(readFile(dir.path / "ids" / file), readFile(dir.path / "rows" / file)) << file;
    // The tidy normalized table says where every spot lies; the control features belong to no gene.
    const std::string tidy = readFile(dir.path / "ids" / "normalized.tsv");
    // Searching backwards from position 0 can match only at the very start, so this tests the
    // whole beginning of the header.
    EXPECT_EQ(tidy.rfind("Spot\tGene\tName\tID\tBlock\tRow\tColumn\tLine\tArray1.Ch1\t", 0), 0u);
    EXPECT_NE(tidy.find("\n1\t1\t"), std::string::npos);
    EXPECT_NE(tidy.find("\n241\tNA\t(+)E1A_r60_"), std::string::npos) << tidy.substr(tidy.size() - 2000);
}

TEST(ScannerFiles, BadTargetsAndScansEndTheRunSayingWhy) {
    ScratchDir dir("bad_scans");
    ASSERT_EQ(generate(dir.path, "--format genepix --arrays 2 --replicates 1 --genes 20 --dyes swap --seed 5 --targets"), 0);
    // Without --format the generator writes a QuantArray export, needed for the cases that mix
    // formats or ask for probe IDs.
    ASSERT_EQ(generate(dir.path / "qa", "--arrays 1 --replicates 1 --genes 20 --seed 5"), 0);
    // The header is well formed, with six columns as announced, but offers F532 only as a median,
    // while these runs look for the mean.
    writeFile(dir.path / "damaged.gpr", "ATF\t1.0\n1\t6\n\"Type=GenePix Results 3\"\n\"Name\"\t\"ID\"\t\"F635 Mean\"\t\"B635\"\t\"F532 Median\"\t\"B532\"\n"
                                         "\"g\"\t\"p\"\t5\t1\t5\t1\n");
    writeFile(dir.path / "t_damaged.txt", "FileName\tCy3\tCy5\narray01.gpr\tR\tT\ndamaged.gpr\tT\tR\n");
    // Array 1 damaged, and a later scan damaged otherwise: the later one is read while array 1
    // is, but array 1's fault is the one told, as when the scans are read one after the other.
    writeFile(dir.path / "cut.gpr", "ATF\t1.0\n9\t6\n\"Type=GenePix Results 3\"\n");
    writeFile(dir.path / "t_first.txt", "FileName\tCy3\tCy5\ndamaged.gpr\tR\tT\narray01.gpr\tT\tR\ncut.gpr\tR\tT\n");
    // Status 2 goes with refused options or targets files, status 1 with faults that show only
    // from the scan files. The --normalized-file case gives the full path of a file that --targets
    // names relatively, so the clash must be noticed across two spellings. The last two cases
    // differ in the thread count alone and expect the same message.
    struct Case {
        std::string args;
        int status;
        std::string message;  // on standard error
    } cases[] = {
        {"--targets none.txt", 2, "--targets: \"none.txt\" cannot be opened: No such file or directory"},
        {"--targets targets.txt array01.gpr", 2, "give no export file as an argument with it"},
        {"--control reference array01.gpr", 2, "--control: it names a sample of a targets file; give --targets with it"},
        {"--targets targets.txt", 2, "name the control with --control"},
        {"--targets targets.txt --control mock", 2, "no sample \"mock\" (--control); the samples are \"reference\", \"treated\""},
        {"--targets targets.txt --control reference --channels 3", 2, "--channels: 3 channels, but the targets file names 2 dyes"},
        {"--targets targets.txt --control reference --normalized-file " + (dir.path / "targets.txt").string(), 2,
         "is the targets file \"targets.txt\"; no output is written over an input"},
        {"--targets targets.txt --control reference --foreground max", 2, "--foreground: \"max\" is neither mean nor median"},
        {"--channels 2 array01.gpr qa/array01_qa.txt", 1, "one run reads QuantArray exports or scanner files, not both"},
        {"--replicates by-name --channels 2 qa/array01_qa.txt", 1, "QuantArray exports have none"},
        {"--targets t_damaged.txt --control R", 1, "damaged.gpr: no column \"F532 Mean\"; the file's columns are \"Name\", \"ID\", \"F635 Mean\"" },
        {"--targets t_first.txt --control R --threads 7", 1, "damaged.gpr: no column \"F532 Mean\""},
        {"--targets t_first.txt --control R --threads 1", 1, "damaged.gpr: no column \"F532 Mean\""},
    };
    for (const Case& c : cases) {
        // A case that brings its own --replicates keeps it; the others get 1, the number the files
        // were generated with.
        const std::string replicates = c.args.find("--replicates") == std::string::npos ? " --replicates 1" : "";
        std::vector<std::string> args = words(c.args + replicates + " --normalize mean --anova none --out o");
        const RunResult r = runProgram(dir.path, "", 60, VIRELDA_BINARY, args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << "\n" << r.err;
    }
}

}  // namespace
}  // namespace virelda::e2e
