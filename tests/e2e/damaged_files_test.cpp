// Damaged export files given to the real program: cut short at many places, a section header
// missing, numbers replaced by text, by "nan" or by a 10,000-digit token, a 1 MB line, binary
// garbage, an empty file, a folder in place of a file, and impossible header values. Every run
// must end with a message that names the file and exit status 1, never crash, and leave no result
// file behind; where the damage leaves every value the run needs intact, the run must give the
// very same result files as the undamaged export.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "console/format.hpp"
#include "e2e/harness.hpp"

namespace virelda::e2e {
namespace {

namespace fs = std::filesystem;

constexpr const char* kAnswers = "1\n1\n2\nx.txt\n1\nnormalized.txt\nmerge.txt\n";
constexpr const char* kNotAnExport =
    "\n\a x.txt is not a valid ASCII format QA output file!\n"
    "\tCheck the User's Manual to see how to convert it a Unicode QA output file\n"
    " to an ASCII format file.\n\nPress any key to exit the program.\n";
// The console's list of the export files, the last text before the file check's.
constexpr std::string_view kListed = "The data sets you want to analyze are\n  Array 1:\t x.txt\n\n\n";
constexpr std::string_view kNotAnExportErr = "virelda: x.txt: not a QuantArray export: ";

std::string baseExport() {
    std::string text = readFile(fs::path(VIRELDA_SOURCE_DIR) / "tests/input/fixtures/two_channel.txt");
    EXPECT_FALSE(text.empty());
    return text;
}

std::string replaced(std::string text, std::string_view from, std::string_view to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

std::string garbage(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string g(n, '\0');
    for (char& ch : g) ch = static_cast<char>(rng() & 0xff);
    return g;
}

enum class Expect {
    Damaged,     // fatal-error lines naming x.txt on standard error, status 1
    NotAnExport, // the file check's message, its reason on standard error, status 1
    SameResult,  // a normal run with the undamaged export's result files
};

struct Outcome {
    RunResult run;
    std::vector<std::string> written;  // files of the folder besides x.txt
    std::string normalized, merge;
};

Outcome runWith(const std::string& exportText, const std::string& tag) {
    ScratchDir dir("damaged_" + tag);
    writeFile(dir.path / "x.txt", exportText);
    Outcome o;
    o.run = runProgram(dir.path, kAnswers, 60);
    for (const auto& entry : fs::directory_iterator(dir.path))
        if (entry.path().filename() != "x.txt") o.written.push_back(entry.path().filename().string());
    o.normalized = readFile(dir.path / "normalized.txt");
    o.merge = readFile(dir.path / "merge.txt");
    return o;
}

class DamagedExport : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        base_ = new Outcome(runWith(baseExport(), "base"));
        ASSERT_EQ(base_->run.status, 0) << base_->run.err;
        ASSERT_FALSE(base_->normalized.empty());
        ASSERT_FALSE(base_->merge.empty());
    }
    static void TearDownTestSuite() {
        delete base_;
        base_ = nullptr;
    }

    // The console of a run whose file check refused x.txt: the undamaged run's text up to the
    // list of the export files, then the file check's message.
    static std::string refusedConsole() {
        const std::string& out = base_->run.out;
        const std::size_t listed = out.find(kListed);
        EXPECT_NE(listed, std::string::npos) << out;
        return out.substr(0, listed + kListed.size()) + kNotAnExport;
    }

    // reason: the file check's reason on standard error; when not given, only its beginning
    // (and that it is one line) is checked.
    static void check(const std::string& what, const std::string& text, Expect expect,
                      const std::optional<std::string>& reason = std::nullopt) {
        SCOPED_TRACE(what);
        Outcome o = runWith(text, "case");
        ASSERT_FALSE(o.run.timedOut);
        ASSERT_EQ(o.run.signal, 0) << o.run.err;
        switch (expect) {
            case Expect::Damaged:
                EXPECT_EQ(o.run.status, 1);
                EXPECT_EQ(o.run.err.rfind("Run-time error...\n", 0), 0u) << o.run.err;
                EXPECT_NE(o.run.err.find("<x.txt>"), std::string::npos) << o.run.err;
                EXPECT_TRUE(o.run.err.ends_with("\n...now exiting to system...\n")) << o.run.err;
                EXPECT_TRUE(o.written.empty()) << o.written.front();
                break;
            case Expect::NotAnExport:
                EXPECT_EQ(o.run.status, 1);
                EXPECT_EQ(o.run.out, refusedConsole());
                if (reason) {
                    EXPECT_EQ(o.run.err, std::string(kNotAnExportErr) + *reason + "\n");
                } else {
                    EXPECT_EQ(o.run.err.rfind(kNotAnExportErr, 0), 0u) << o.run.err;
                    EXPECT_EQ(o.run.err.find('\n'), o.run.err.size() - 1) << o.run.err;
                }
                EXPECT_TRUE(o.written.empty()) << o.written.front();
                break;
            case Expect::SameResult:
                EXPECT_EQ(o.run.status, 0) << o.run.err;
                EXPECT_EQ(o.normalized, base_->normalized);
                EXPECT_EQ(o.merge, base_->merge);
                break;
        }
        EXPECT_EQ(o.run.status == 0 && expect != Expect::NotAnExport, o.run.out.find("OK!") != std::string::npos);
    }

    static Outcome* base_;
};

Outcome* DamagedExport::base_ = nullptr;

// Cut after every line end, one byte either side of it, and every 17th byte. A cut before the
// whole first token ("User") is not an export; a cut after the first digit of the record's last
// number (passed over, never used) still holds every value; every other cut is damaged. The cuts
// are dealt out to a few shards, which the test runner runs side by side.
constexpr int kCutShards = 8;
class DamagedExportCut : public DamagedExport, public ::testing::WithParamInterface<int> {};

TEST_P(DamagedExportCut, CutShortAnywhere) {
    const std::string base = baseExport();
    const std::size_t lastNeeded = base.rfind("\t0.6\n") + 2;
    std::vector<std::size_t> cuts;
    for (std::size_t p = 0; p <= base.size(); p += 17) cuts.push_back(p);
    for (std::size_t p = 0; p < base.size(); ++p)
        if (base[p] == '\n') cuts.insert(cuts.end(), {p, p + 1, p + 2});
    for (std::size_t p : {std::size_t{1}, std::size_t{3}, std::size_t{4}, lastNeeded - 1, lastNeeded})
        cuts.push_back(p);
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    for (std::size_t i = static_cast<std::size_t>(GetParam()); i < cuts.size(); i += kCutShards) {
        const std::size_t p = cuts[i];
        if (p > base.size()) continue;
        Expect e = p < 4 ? Expect::NotAnExport : p < lastNeeded ? Expect::Damaged : Expect::SameResult;
        const std::string reason =
            p == 0 ? "the file is empty" : "its first word is \"" + base.substr(0, p) + "\", not \"User\"";
        check("cut after " + std::to_string(p) + " bytes", base.substr(0, p), e, reason);
    }
}
INSTANTIATE_TEST_SUITE_P(Shards, DamagedExportCut, ::testing::Range(0, kCutShards));

TEST_F(DamagedExport, DamageOfEveryKind) {
    const std::string base = baseExport();
    const std::string digits10k = "1" + std::string(9999, '0');
    const std::string line1MB(1 << 20, 'x');
    std::string crOnly = base;
    std::replace(crOnly.begin(), crOnly.end(), '\n', '\r');
    const std::string dataHead = base.substr(0, base.find('\n', base.find("Begin Data\n") + 11) + 1);
    struct Case {
        const char* what;
        std::string text;
        Expect expect;
    } cases[] = {
        {"empty file", "", Expect::NotAnExport},
        {"garbage", "\x01" + garbage(4000, 7), Expect::NotAnExport},
        {"garbage after User", "User\n" + garbage(4000, 11), Expect::Damaged},
        {"garbage for the data section", dataHead + garbage(4000, 13), Expect::Damaged},
        {"image section header missing", replaced(base, "Begin Image Info\n", "\n"), Expect::Damaged},
        {"measurements section header missing", replaced(base, "Begin Measurements\n", "\n"), Expect::Damaged},
        {"data section header missing", replaced(base, "Begin Data\n", "\n"), Expect::Damaged},
        {"lines ended by carriage returns alone", crOnly, Expect::Damaged},
        {"header value as text", replaced(base, "Version\t2", "Version\ttwo"), Expect::Damaged},
        {"measurement number as text", replaced(base, "\n1\t1\t1\t1\t1\t100", "\none\t1\t1\t1\t1\t100"),
         Expect::Damaged},
        {"record integer as text", replaced(base, "\n2\t1\t1\t1\t2\tGENE-A", "\n2\t1\tone\t1\t2\tGENE-A"),
         Expect::Damaged},
        {"intensity as text", replaced(base, "\t2100\t", "\tabc\t"), Expect::Damaged},
        {"intensity with a decimal comma", replaced(base, "\t1100.5\t", "\t1100,5\t"), Expect::Damaged},
        {"intensity nan", replaced(base, "\t2100\t", "\tnan\t"), Expect::Damaged},
        {"background nan", replaced(base, "\t1000\t100\t", "\t1000\tNaN\t"), Expect::Damaged},
        {"intensity inf", replaced(base, "\t2100\t", "\tinf\t"), Expect::Damaged},
        {"intensity of 10,000 digits", replaced(base, "\t2100\t", "\t" + digits10k + "\t"), Expect::Damaged},
        {"SpotNumber of 10,000 digits", replaced(base, "Spot Number\t4", "Spot Number\t" + digits10k),
         Expect::Damaged},
        {"Version of 10,000 digits", replaced(base, "Version\t2", "Version\t" + digits10k), Expect::Damaged},
        {"Version beyond int", replaced(base, "Version\t2", "Version\t2147483648"), Expect::Damaged},
        {"intensity of 10,000 digits, same value", replaced(base, "\t2100\t", "\t2100." + digits10k.substr(1) + "\t"),
         Expect::SameResult},
        {"unused number of 10,000 digits", replaced(base, "\t20\t10\t2100", "\t" + digits10k + "\t10\t2100"),
         Expect::SameResult},
        {"1 MB comment line", replaced(base, "Comment:\tnone", "Comment:\t" + line1MB), Expect::SameResult},
        {"1 MB first token of a line", replaced(base, "End Image Info", line1MB), Expect::SameResult},
        {"1 MB number", replaced(base, "\t2100\t", "\t" + std::string(1 << 20, '7') + "\t"), Expect::Damaged},
        {"SpotNumber 0", replaced(base, "Spot Number\t4", "Spot Number\t0"), Expect::Damaged},
        {"SpotNumber negative", replaced(base, "Spot Number\t4", "Spot Number\t-4"), Expect::Damaged},
        {"SpotNumber huge, file short", replaced(base, "Spot Number\t4", "Spot Number\t2000000000"), Expect::Damaged},
        {"SpotNumber larger than the records", replaced(base, "Spot Number\t4", "Spot Number\t5"), Expect::Damaged},
    };
    for (const Case& c : cases) check(c.what, c.text, c.expect);
}

// A file that is no export ends the run with status 1: the console shows the file check's
// message as it always has, and standard error one line with the file and the reason.
TEST_F(DamagedExport, NotAnExportFailsWithTheReason) {
    struct Case {
        const char* what;
        std::string name;                // the export file answered
        std::optional<std::string> text; // written to the scratch folder under `name` (none: an existing file)
        std::string reason;
    } cases[] = {
        {"empty file", "x.txt", "", "the file is empty"},
        {"/dev/null", "/dev/null", std::nullopt, "the file is empty"},
        {"CSV", "data.csv", "Gene,Ch1 Intensity,Ch2 Intensity\nGENE-A,1000,2000\n",
         "its first word is \"Gene,Ch1\", not \"User\""},
        {"CSV without blanks", "data.csv", "Gene,Ch1,Ch2\nGENE-A,1000,2000\n",
         "its first word is \"Gene,Ch1,Ch2\", not \"User\""},
        {"white space only", "x.txt", "  \n\t\n\r\n", "the file holds only white space"},
        {"UTF-16 export", "x.txt", std::string("\xFF\xFEU\0s\0e\0r\0 \0N\0", 14),
         "it is Unicode (UTF-16) text, not ASCII"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir("not_an_export");
        if (c.text) writeFile(dir.path / c.name, *c.text);
        RunResult r = runProgram(dir.path, "1\n1\n2\n" + c.name + "\n1\nnormalized.txt\nmerge.txt\n", 60);
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(r.status, 1);
        // The undamaged run's console up to the list of the export files, with this file's name.
        std::string console = refusedConsole();
        for (std::size_t at = console.find(" x.txt"); at != std::string::npos; at = console.find(" x.txt", at + 1))
            console.replace(at + 1, 5, c.name);
        EXPECT_EQ(r.out, console);
        EXPECT_EQ(r.err, "virelda: " + c.name + ": not a QuantArray export: " + c.reason + "\n");
        std::vector<std::string> written;
        for (const auto& entry : fs::directory_iterator(dir.path))
            if (entry.path().filename().string()[0] != '.' && entry.path().filename() != c.name)
                written.push_back(entry.path().filename().string());
        EXPECT_TRUE(written.empty()) << written.front();
    }
}

// A 1 MB gene name is held cut to its 500 characters; everything else is as in the undamaged run.
TEST_F(DamagedExport, OverlongGeneNameIsCut) {
    const std::string name(1 << 20, 'G');
    Outcome o = runWith(replaced(baseExport(), "\tGENE C with blanks\t", sformat("\t%s\t", name.c_str())), "long_name");
    ASSERT_EQ(o.run.status, 0) << o.run.err;
    EXPECT_EQ(o.normalized, replaced(base_->normalized, "\tGENE C with blanks\t", sformat("\t%s\t", name.substr(0, 500).c_str())));
}

// The text with its lines (numbered from 1) changed by `edit`.
std::string withLines(const std::string& text, const std::function<void(std::vector<std::string>&)>& edit) {
    std::vector<std::string> lines;
    for (std::size_t at = 0;;) {
        const std::size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    edit(lines);
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) out += (i == 0 ? "" : "\n") + lines[i];
    return out;
}

// A converter's header with a line more or fewer, or with its lines in another order, and a
// section fewer before the image section: the bundled example with every file so changed gives
// the very run of the example as written, its console text and every result file byte for byte.
TEST(DamagedExportName, HeaderLayoutsGiveTheSameRun) {
    const fs::path example = fs::path(VIRELDA_SOURCE_DIR) / "examples/dye-swap";
    const std::vector<std::string> names = {"array01_qa.txt", "array02_qa.txt", "array03_qa.txt"};
    using Lines = std::vector<std::string>;
    auto line = [](Lines& l, std::size_t n) { return l.begin() + static_cast<std::ptrdiff_t>(n - 1); };
    struct Layout {
        const char* what;
        std::function<void(Lines&)> edit;
    } layouts[] = {
        {"as written", [](Lines&) {}},
        {"a header line more", [&](Lines& l) { l.insert(line(l, 4), "Operator\tx"); }},
        {"a header line fewer", [&](Lines& l) { l.erase(line(l, 2)); }},
        {"header lines in another order",
         [&](Lines& l) {
             std::iter_swap(line(l, 11), line(l, 12));  // Array Rows, Array Columns
             const std::string version = l[6];          // below Spot Number
             l.insert(line(l, 23), version);
             l.erase(line(l, 7));
         }},
        {"no settings section", [&](Lines& l) { l.erase(line(l, 23), line(l, 27)); }},
    };
    struct Run {
        RunResult result;
        std::vector<std::pair<std::string, std::string>> files;  // what the run wrote
    };
    std::optional<Run> asWritten;
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.what);
        ScratchDir dir("header_layout");
        for (const std::string& name : names)
            writeFile(dir.path / name, withLines(readFile(example / name), layout.edit));
        Run run;
        run.result = runProgram(dir.path, readFile(example / "answers.txt"), 60);
        ASSERT_EQ(run.result.status, 0) << run.result.err;
        std::vector<fs::path> written;
        for (const auto& entry : fs::directory_iterator(dir.path))
            if (std::find(names.begin(), names.end(), entry.path().filename()) == names.end())
                written.push_back(entry.path());
        std::sort(written.begin(), written.end());
        for (const fs::path& p : written) run.files.emplace_back(p.filename().string(), readFile(p));
        if (!asWritten) {
            EXPECT_EQ(run.files.size(), 4u);  // normalized.txt, two ANOVA tables, merge_case1.txt
            asWritten = std::move(run);
            continue;
        }
        EXPECT_EQ(run.result.out, asWritten->result.out);
        EXPECT_EQ(run.result.err, asWritten->result.err);
        EXPECT_TRUE(run.files == asWritten->files) << "the result files differ";
    }
}

// More replicated spots per gene than the file has spots leaves no gene: the run ends before
// the data sections with a message, whatever the number typed.
TEST(DamagedExportName, MoreReplicatesThanSpots) {
    ScratchDir dir("damaged_replicates");
    writeFile(dir.path / "x.txt", baseExport());
    writeFile(dir.path / "y.txt", baseExport());
    for (const char* replicates : {"5", "2147483647", "99999999999"}) {
        SCOPED_TRACE(replicates);
        RunResult r = runProgram(dir.path, std::string("2\n") + replicates + "\n2\nx.txt\ny.txt\n1\nn.txt\nn\nm.txt\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find("The Total Number of Gene is 0.\n"), std::string::npos);
        EXPECT_EQ(r.err, "Run-time error...\nNo gene to analyse: the export files hold SpotNumber = 4 spot records, "
                         "fewer than the " + std::string(replicates == std::string("5") ? "5" : "2147483647") +
                         " replicated spots of one gene. Check the number of replicated spots in each array.\n"
                         "...now exiting to system...\n");
        EXPECT_FALSE(fs::exists(dir.path / "n.txt"));
    }
}

// An export read through a pipe (as a shell's process substitution hands it over, /dev/fd/N)
// cannot tell its length in advance: a header that promises far more spots than the pipe gives
// is found out by reading ahead, before any table is allocated for them.
TEST(DamagedExportName, PipeWithAHugeSpotNumber) {
    ScratchDir dir("damaged_pipe");
    // Far more spots than the pipe holds, yet few enough that a program that allocated for them
    // before reading would fail this test rather than exhaust the machine.
    const std::string text = replaced(baseExport(), "Spot Number\t4", "Spot Number\t50000000");
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_LT(text.size(), 4096u);  // fits in the pipe before anyone reads
    ASSERT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fds[1]);  // the program inherits the reading end only
    const std::string name = "/dev/fd/" + std::to_string(fds[0]);
    RunResult r = runProgram(dir.path, "1\n1\n2\n" + name + "\n1\nnormalized.txt\nmerge.txt\n", 60);
    ::close(fds[0]);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Run-time error...\nDamaged export file <" + name + ">: SpotNumber = 50000000 is more spot "
                     "records than the file's " + std::to_string(text.size()) +
                     " bytes can hold.\n...now exiting to system...\n");
}

// A folder named as an export is refused by the set-up dialogue, which names it and asks again.
TEST(DamagedExportName, FolderInPlaceOfAFile) {
    ScratchDir dir("damaged_folder");
    fs::create_directory(dir.path / "folder.txt");
    writeFile(dir.path / "x.txt", baseExport());
    RunResult r = runProgram(dir.path, "1\n1\n2\nfolder.txt\nx.txt\n1\nnormalized.txt\nmerge.txt\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\n Array 1:  \aCannot open  file: <folder.txt>.\n Please enter the file name again.\n"
                         "\n Array 1:  "),
              std::string::npos);
    EXPECT_NE(r.out.find("  Array 1:\t x.txt\n"), std::string::npos);

    // Answers that end while the name is asked again: the end-of-input message, status 1.
    r = runProgram(dir.path, "1\n1\n2\nfolder.txt\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("\aCannot open  file: <folder.txt>."), std::string::npos);
    EXPECT_NE(r.err.find("standard input ended"), std::string::npos);
}

}  // namespace
}  // namespace virelda::e2e
