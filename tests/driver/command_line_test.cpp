// The command line as a hostile user would write it: every line that could make the run write
// over an export or over another of its outputs ends with status 2 and one message, before any
// export is read or any folder made.
#include "driver/command_line.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "file_fixture.hpp"

namespace virelda {
namespace {

namespace fs = std::filesystem;

class CommandLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories("F");
        fs::current_path("F");
        for (const char* name : {"array01_qa.txt", "array02_qa.txt", "array03_qa.txt"})
            std::ofstream(name) << "User " << name << "\n";
    }
    testing::WorkingFolder here_{"command_line"};
    const fs::path dir_ = here_.path();
    // The names in the experiment's folder, and the content of its exports.
    std::string snapshot() const {
        std::string all;
        for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
            all += entry.path().string() + (fs::is_symlink(entry.symlink_status()) ? " link" : "") + "\n";
            if (entry.path().filename().string().starts_with("array") && !fs::is_symlink(entry.symlink_status())) {
                std::ifstream in(entry.path());
                all += std::string(std::istreambuf_iterator<char>(in), {});
            }
        }
        return all;
    }
};

struct Outcome {
    std::optional<int> status;
    std::string out, err;
};

Outcome prepare(std::vector<std::string> args, bool withExports = true) {
    const std::vector<std::string> base = {"--replicates", "2", "--channels", "2", "--normalize", "mean", "--anova", "both"};
    args.insert(args.begin(), base.begin(), base.end());
    if (withExports)
        for (const char* name : {"array01_qa.txt", "array02_qa.txt", "array03_qa.txt"}) args.emplace_back(name);
    std::ostringstream out, err;
    PreparedRun prepared;
    Outcome o;
    o.status = prepareRun(args, out, err, prepared);
    o.out = out.str();
    o.err = err.str();
    return o;
}

TEST_F(CommandLineTest, NothingIsWrittenOverAnInputOrAnotherOutput) {
    fs::create_directories("links");
    fs::create_symlink("../array01_qa.txt", "links/normalized.txt");
    fs::create_directories("dangling");
    fs::create_symlink("/nonexistent-virelda-planted.txt", "dangling/normalized.txt");
    const std::string here = fs::current_path().string();
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        // An empty value would take the next argument as the value, or a 0.
        {{"--merge-files", "m.txt", "--overwrite", "--normalized-file="}, "--normalized-file: the value is empty; give NAME"},
        {{"--merge-files="}, "--merge-files: the value is empty; give NAME,..."},
        {{"--merge-files", ","}, "--merge-files: an empty name; give one name per file"},
        {{"--anova-files="}, "--anova-files: the value is empty; give NAME,..."},
        {{"--dye="}, "--dye: the value is empty; give FILE=DYE,DYE,..."},
        {{"--lowess-iterations", ""}, "--lowess-iterations: the value is empty; give N"},
        {{"--threads", " "}, "--threads: the value is empty; give N"},
        {{"--out", "\t"}, "--out: the value is empty; give DIR"},
        // Two outputs of one file.
        {{"--out", "o", "--merge-files", "report.html"},
         "--out: \"o/report.html\" is also the file of --merge-files; every output needs a file of its own\n"},
        {{"--out", "o", "--merge-files", "top_case1.tsv"}, "--out: \"o/top_case1.tsv\" is also the file of --merge-files"},
        {{"--out", "o", "--merge-files", "normalized.txt"}, "--merge-files: \"o/normalized.txt\" is also the file of --out"},
        {{"--anova-files", "x.txt,./x.txt"}, "--anova-files: \"./x.txt\" is also the file of --anova-files (\"x.txt\")"},
        {{"--tables", ".", "--merge-files", "top_case1.tsv"}, "--tables: \"./top_case1.tsv\" is also the file of --merge-files"},
        // An output that is an input, however it is reached.
        {{"--normalized-file", "../F/array03_qa.txt", "--overwrite"},
         "--normalized-file: \"../F/array03_qa.txt\" is the export file \"array03_qa.txt\""},
        {{"--normalized-file", here + "/array02_qa.txt"}, "--normalized-file: \"" + here + "/array02_qa.txt\" is the export"},
        {{"--out", "links", "--overwrite"}, "--out: \"links/normalized.txt\" is the export file \"array01_qa.txt\""},
        {{"--merge-files", "array01_qa.txt", "--overwrite"}, "--merge-files: \"array01_qa.txt\" is the export file"},
        // A link that leads nowhere is an existing output all the same.
        {{"--out", "dangling"}, "--out: \"dangling/normalized.txt\" exists; give --overwrite"},
        // Folders that cannot be.
        {{"--out", "o3", "--report", "array01_qa.txt"}, "--report: \"array01_qa.txt\" exists and is not a folder"},
        {{"--tables", "array02_qa.txt/t"},
         "--tables: the folder \"array02_qa.txt/t\" cannot be made in \"array02_qa.txt\": Not a directory\n"},
        {{"--normalized-file", "array02_qa.txt/n.txt"},
         "--normalized-file: \"array02_qa.txt/n.txt\": the folder \"array02_qa.txt\" cannot be written: Not a directory\n"},
        {{"--normalized-file", "links"}, "--normalized-file: \"links\" is a folder, not a file"},
        // A folder that cannot be made part way: the folders made before it are taken away.
        {{"--out", "new/deeper/" + std::string(300, 'x')}, "--out: cannot make the folder \"new/deeper/xxx"},
        {{"--out", "made", "--report", "new/" + std::string(300, 'x')}, "--report: cannot make the folder \"new/xxx"},
        // Values given as written, and the nearest option of a mistyped one.
        {{"--lowess-span", "1.0000000001"}, "--lowess-span: 1.0000000001 is outside (0, 1]"},
        {{"--lowess-span", "2/3"}, "--lowess-span: \"2/3\" is not a number"},
        {{"--lowess-iterations", "2x"}, "--lowess-iterations: \"2x\" is not a whole number"},
        {{"--threads", "99999999999"}, "--threads: \"99999999999\" is not a whole number"},
        {{"--out", "a", "--out", "b"}, "--out: "},
        {{"--lowess-iterations", "1000000000"}, "--lowess-iterations: 1000000000 is more than 50"},
        {{"--norm", "mean"}, "The following argument was not expected: --norm (did you mean --normalize?)"},
        {{"--overwrit"}, "The following argument was not expected: --overwrit (did you mean --overwrite?)"},
        {{"--frobnicate"}, "The following argument was not expected: --frobnicate\n"},
    };
    const std::string before = snapshot();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front() + " " + (c.args.size() > 1 ? c.args[1] : ""));
        const Outcome o = prepare(c.args);
        EXPECT_EQ(o.status, 2);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err.rfind("virelda: " + c.err, 0), 0u) << o.err;
        EXPECT_EQ(snapshot(), before);
    }
    EXPECT_FALSE(fs::exists("/nonexistent-virelda-planted.txt"));

    // The same lines with their faults mended pass, and only then are the folders made.
    EXPECT_EQ(prepare({"--out", "o3", "--report", "rep"}).status, std::nullopt);
    EXPECT_TRUE(fs::is_directory("o3") && fs::is_directory("rep"));
    EXPECT_EQ(prepare({"--out", "dangling", "--overwrite"}).status, std::nullopt);
    EXPECT_EQ(prepare({"--lowess-iterations", "50", "--lowess-span", "1"}).status, std::nullopt);
}

// --help lists every option the parser takes, each once.
TEST_F(CommandLineTest, HelpListsEveryOption) {
    const Outcome o = prepare({"--help"}, false);
    EXPECT_EQ(o.status, 0);
    for (const char* option : {"--replicates N|by-name", "--targets FILE", "--control SAMPLE",
                               "--foreground mean|median", "--keep-flagged", "--channels N", "--dye FILE=DYE,DYE,...", "--normalize mean|median",
                               "--anova none|1|2|both", "--out DIR", "--normalized-file NAME", "--merge-files NAME,...",
                               "--anova-files NAME,...", "--overwrite", "--lowess-span F", "--lowess-iterations N",
                               "--tables DIR", "--report DIR", "--threads N", "-h, --help", "-V, --version"}) {
        const std::size_t at = o.out.find("\n  " + std::string(option) + " ");
        EXPECT_NE(at, std::string::npos) << option;
        EXPECT_EQ(o.out.find("\n  " + std::string(option) + " ", at + 1), std::string::npos) << option;
    }
    EXPECT_EQ(o.out.rfind("Virelda 1.0b: statistical analysis", 0), 0u);
}

}  // namespace
}  // namespace virelda
