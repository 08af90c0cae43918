// The example-data generator: the export files it writes must have the layout the reader
// walks through (header lines, section order, record lengths), the answers file must follow
// the order of the program's questions, a seed must always give the same bytes, and the
// GenePix and Feature Extraction files of an experiment must carry its QuantArray numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/harness.hpp"

namespace virelda::e2e {
namespace {

namespace fs = std::filesystem;

const std::string kGenerator = std::string(VIRELDA_TOOLS_DIR) + "/make_experiment";

// Runs the generator with `args`; its own output goes to files beside `out`.
int generate(const fs::path& out, const std::string& args) {
    const fs::path log = out.parent_path() / (out.filename().string() + ".log");
    const std::string cmd = "'" + kGenerator + "' --out '" + out.string() + "' " + args + " >'" + log.string() +
                            "' 2>&1 </dev/null";
    const int st = std::system(cmd.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Lines without their LF (a CR, if any, stays on the line); element 0 is line 1.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        out.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return out;
}

std::vector<std::string> tokens(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string t; in >> t;) out.push_back(t);
    return out;
}

std::vector<std::string> tabFields(const std::string& line) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        std::size_t tab = line.find('\t', start);
        out.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) return out;
        start = tab + 1;
    }
}

bool isInteger(const std::string& t) {
    return !t.empty() && std::all_of(t.begin(), t.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
}

// Index (0-based) of the first line at or after `from` whose first tokens are "Begin" and `word`.
std::size_t findSection(const std::vector<std::string>& lines, std::size_t from, const std::string& word) {
    for (std::size_t i = from; i < lines.size(); ++i) {
        auto t = tokens(lines[i]);
        if (t.size() >= 2 && t[0] == "Begin" && t[1] == word) return i;
    }
    return lines.size();
}

struct Parsed {
    int version = 0;
    long long spotNumber = 0;
    std::vector<std::vector<std::string>> channelLines;  // ten fields each
    std::vector<std::vector<std::string>> records;       // tab fields of every data record
};

// Walks one export file the way the reader does, line by line (the files have no empty lines),
// checking each fixed position on the way.
Parsed walk(const std::string& text, int channels, const std::string& what) {
    SCOPED_TRACE(what);
    Parsed p;
    const auto lines = splitLines(text);
    EXPECT_GE(lines.size(), 40u);
    if (lines.size() < 40) return p;
    EXPECT_EQ(tokens(lines[0]).at(0), "User");

    auto valueAfter = [&](int lineNo, std::size_t labels) {
        auto t = tokens(lines[lineNo - 1]);
        EXPECT_EQ(t.size(), labels + 1) << "line " << lineNo << ": " << lines[lineNo - 1];
        EXPECT_TRUE(t.size() == labels + 1 && isInteger(t[labels])) << "line " << lineNo;
        return t.size() == labels + 1 ? std::atoll(t[labels].c_str()) : -1;
    };
    p.version = static_cast<int>(valueAfter(7, 1));
    const long long arrayRows = valueAfter(11, 2), arrayColumns = valueAfter(12, 2);
    const long long rows = valueAfter(13, 1), columns = valueAfter(14, 1);
    const long long arraySpots = valueAfter(21, 3);
    p.spotNumber = valueAfter(22, 2);
    EXPECT_EQ(arraySpots, arrayRows * arrayColumns * rows * columns);
    EXPECT_GE(arraySpots, p.spotNumber);

    // Files after the first are searched from line 28 on.
    const std::size_t image = findSection(lines, 0, "Image");
    EXPECT_GE(image + 1, 28u);
    EXPECT_LT(image + 2 + channels, lines.size());
    if (image + 2 + channels >= lines.size()) return p;
    for (int c = 0; c < channels; ++c) {
        std::string line = lines[image + 2 + c];
        if (!line.empty() && line.back() == '\r') line.pop_back();
        p.channelLines.push_back(tabFields(line));
        EXPECT_EQ(p.channelLines.back().size(), 10u) << line;
    }

    // Measurements: skip the rest of the Begin line and the heading, read an integer, then
    // skip spot-number + 1 lines counting the rest of the integer's line.
    const std::size_t meas = findSection(lines, image + 2 + channels, "Measurements");
    EXPECT_LT(meas + 2, lines.size());
    if (meas + 2 >= lines.size()) return p;
    EXPECT_TRUE(isInteger(tokens(lines[meas + 2]).at(0))) << lines[meas + 2];
    const std::size_t after = meas + 2 + static_cast<std::size_t>(p.spotNumber) + 1;
    const std::size_t data = findSection(lines, after, "Data");
    EXPECT_LT(data, lines.size());
    EXPECT_EQ(findSection(lines, meas + 1, "Data"), data) << "the skip ran past the data section";

    const std::size_t perChannel = p.version == 3 ? 12 : 4;
    const std::size_t fields = 5 + 1 + channels * perChannel + 3;
    for (long long s = 1; s <= p.spotNumber; ++s) {
        const std::size_t i = data + 1 + static_cast<std::size_t>(s);
        if (i >= lines.size()) {
            ADD_FAILURE() << "file ends before record " << s;
            return p;
        }
        std::string line = lines[i];
        if (!line.empty() && line.back() == '\r') line.pop_back();
        auto f = tabFields(line);
        EXPECT_EQ(f.size(), fields) << "record " << s;
        EXPECT_EQ(f.at(0), std::to_string(s));
        p.records.push_back(std::move(f));
    }
    const std::size_t next = data + 2 + static_cast<std::size_t>(p.spotNumber);
    if (next < lines.size()) {
        EXPECT_FALSE(isInteger(tokens(lines[next]).at(0))) << "more records than spots";
    }
    return p;
}

std::string fileNo(const std::string& prefix, int a) {
    return prefix + (a < 10 ? "0" : "") + std::to_string(a) + "_qa.txt";
}

TEST(Generator, ExportFilesHaveTheReaderLayout) {
    struct Case {
        std::string args;
        int arrays, channels, replicates, genes, version;
    };
    const Case cases[] = {
        {"--arrays 3 --channels 2 --replicates 3 --genes 40 --version 2 --dyes swap", 3, 2, 3, 40, 2},
        {"--arrays 2 --channels 3 --replicates 2 --genes 25 --version 3 --labels positional", 2, 3, 2, 25, 3},
        {"--arrays 4 --channels 4 --replicates 1 --genes 7 --version 3 --dyes latin --crlf", 4, 4, 1, 7, 3},
        {"--arrays 1 --channels 5 --replicates 4 --genes 30 --version 1 --dyes empty", 1, 5, 4, 30, 1},
    };
    ScratchDir dir("generator_layout");
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const fs::path out = dir.path / ("set" + std::to_string(++n));
        ASSERT_EQ(generate(out, c.args), 0);
        std::vector<std::string> names;
        for (int a = 1; a <= c.arrays; ++a) {
            const fs::path file = out / fileNo("array", a);
            ASSERT_TRUE(fs::exists(file)) << file;
            Parsed p = walk(readFile(file), c.channels, file.filename().string());
            EXPECT_EQ(p.version, c.version);
            EXPECT_EQ(p.spotNumber, 1LL * c.genes * c.replicates);
            ASSERT_EQ(p.records.size(), static_cast<std::size_t>(p.spotNumber));
            // Replicated spots of a gene sit in a row under one name; every file has the same genes.
            for (std::size_t s = 0; s < p.records.size(); ++s) {
                if (s % c.replicates) {
                    EXPECT_EQ(p.records[s][5], p.records[s - 1][5]) << "spot " << s + 1;
                }
                if (a == 1) {
                    names.push_back(p.records[s][5]);
                } else {
                    EXPECT_EQ(p.records[s][5], names[s]) << "spot " << s + 1;
                }
            }
        }
        EXPECT_FALSE(fs::exists(out / fileNo("array", c.arrays + 1)));
    }
}

TEST(Generator, DyeDesignsAndLabels) {
    ScratchDir dir("generator_design");
    auto channelLines = [&](const std::string& name, const std::string& args, int arrays, int channels) {
        const fs::path out = dir.path / name;
        EXPECT_EQ(generate(out, args + " --genes 5 --replicates 1"), 0);
        std::vector<std::vector<std::vector<std::string>>> all;
        for (int a = 1; a <= arrays; ++a)
            all.push_back(walk(readFile(out / fileNo("array", a)), channels, name).channelLines);
        return all;
    };
    const std::string dyes[] = {"Cy3", "Cy5", "Cy2"};

    // Same dyes, labels Control, Case1, Case2 in channel order.
    auto same = channelLines("same", "--arrays 2 --channels 3 --dyes same", 2, 3);
    for (int a = 0; a < 2; ++a)
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(same[a][c][2], dyes[c]);
            EXPECT_EQ(same[a][c][9], c == 0 ? "Control" : "Case" + std::to_string(c));
        }
    // Dye swap on the even arrays.
    auto swap = channelLines("swap", "--arrays 3 --channels 2 --dyes swap", 3, 2);
    for (int a = 0; a < 3; ++a) {
        EXPECT_EQ(swap[a][0][2], a == 1 ? "Cy5" : "Cy3");
        EXPECT_EQ(swap[a][1][2], a == 1 ? "Cy3" : "Cy5");
    }
    // Latin square: every dye once in every channel column.
    auto latin = channelLines("latin", "--arrays 3 --channels 3 --dyes latin", 3, 3);
    for (int c = 0; c < 3; ++c) {
        std::set<std::string> column;
        for (int a = 0; a < 3; ++a) column.insert(latin[a][c][2]);
        EXPECT_EQ(column.size(), 3u) << "channel " << c + 1;
    }
    // One empty dye field: the last channel of the last array.
    auto empty = channelLines("empty", "--arrays 2 --channels 2 --dyes empty", 2, 2);
    EXPECT_EQ(empty[1][1][2], "");
    EXPECT_EQ(empty[0][1][2], "Cy5");
    EXPECT_EQ(empty[1][0][2], "Cy3");

    // Shuffled named labels: each array still has one Control and Case1..Case4 once each.
    auto named = channelLines("named", "--arrays 6 --channels 5 --shuffle-labels --seed 3", 6, 5);
    bool controlMoved = false;
    for (const auto& array : named) {
        std::multiset<std::string> labels;
        for (const auto& ch : array) labels.insert(ch[9]);
        EXPECT_EQ(labels, (std::multiset<std::string>{"Case1", "Case2", "Case3", "Case4", "Control"}));
        controlMoved |= array[0][9] != "Control";
    }
    EXPECT_TRUE(controlMoved);
    // Positional labels: Control once, the other labels empty.
    auto positional = channelLines("positional", "--arrays 4 --channels 3 --labels positional --shuffle-labels", 4, 3);
    for (const auto& array : positional) {
        int controls = 0, blanks = 0;
        for (const auto& ch : array) {
            controls += ch[9] == "Control";
            blanks += ch[9].empty();
        }
        EXPECT_EQ(controls, 1);
        EXPECT_EQ(blanks, 2);
    }
}

TEST(Generator, AnswersFollowTheQuestionsOfARun) {
    struct Case {
        std::string args, answers;
    };
    const Case cases[] = {
        {"--arrays 3 --channels 2 --replicates 3 --genes 4 --dyes swap --anova both",
         "3\n3\n2\narray01_qa.txt\narray02_qa.txt\narray03_qa.txt\n1\nnormalized.txt\n"
         "y\n1\ny\ny\ny\ny\ny\nmerge_case1.txt\n"},
        {"--arrays 2 --channels 3 --replicates 2 --genes 4 --dyes empty --anova 1 --norm 2 --prefix hyb",
         "2\n2\n3\nhyb01_qa.txt\nhyb02_qa.txt\nCy2\ny\n2\nnormalized.txt\n"
         "y\n1\ny\ny\nn\nmerge_case1.txt\nmerge_case2.txt\n"},
        {"--arrays 2 --channels 4 --replicates 1 --genes 4 --anova none --crlf",
         "2\n1\n4\narray01_qa.txt\narray02_qa.txt\n1\nnormalized.txt\nn\n"
         "merge_case1.txt\nmerge_case2.txt\nmerge_case3.txt\n"},
        // One array: no ANOVA question is asked, whatever --anova says.
        {"--arrays 1 --channels 2 --replicates 2 --genes 4 --anova both",
         "1\n2\n2\narray01_qa.txt\n1\nnormalized.txt\nmerge_case1.txt\n"},
    };
    ScratchDir dir("generator_answers");
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const fs::path out = dir.path / ("set" + std::to_string(++n));
        ASSERT_EQ(generate(out, c.args), 0);
        EXPECT_EQ(readFile(out / "answers.txt"), c.answers);
    }
}

TEST(Generator, SeedGivesTheSameBytesAndCrlfOnlyChangesLineEnds) {
    ScratchDir dir("generator_seed");
    const std::string args = "--arrays 2 --channels 3 --replicates 2 --genes 60 --version 3 --shuffle-labels";
    ASSERT_EQ(generate(dir.path / "a", args + " --seed 11"), 0);
    ASSERT_EQ(generate(dir.path / "b", args + " --seed 11"), 0);
    ASSERT_EQ(generate(dir.path / "c", args + " --seed 12"), 0);
    ASSERT_EQ(generate(dir.path / "crlf", args + " --seed 11 --crlf --labels positional"), 0);
    ASSERT_EQ(generate(dir.path / "lf", args + " --seed 11 --labels positional"), 0);
    for (int a = 1; a <= 2; ++a) {
        const std::string name = fileNo("array", a);
        const std::string first = readFile(dir.path / "a" / name);
        EXPECT_EQ(first, readFile(dir.path / "b" / name));
        EXPECT_NE(first, readFile(dir.path / "c" / name));

        const std::string lf = readFile(dir.path / "lf" / name), crlf = readFile(dir.path / "crlf" / name);
        EXPECT_EQ(lf.find('\r'), std::string::npos);
        std::size_t newlines = 0;
        for (std::size_t i = 0; i < crlf.size(); ++i)
            if (crlf[i] == '\n') {
                ++newlines;
                ASSERT_TRUE(i > 0 && crlf[i - 1] == '\r') << "bare LF at byte " << i;
            }
        EXPECT_EQ(newlines, static_cast<std::size_t>(std::count(lf.begin(), lf.end(), '\n')));
        std::string stripped = crlf;
        std::erase(stripped, '\r');
        EXPECT_EQ(stripped, lf);
    }
    // Answers are tokens: they never carry a carriage return.
    EXPECT_EQ(readFile(dir.path / "crlf" / "answers.txt"), readFile(dir.path / "lf" / "answers.txt"));
}

// The intensities look like a scan: some spots below background, some without a gene name,
// a wide range of levels.
TEST(Generator, IntensitiesLookLikeAScan) {
    ScratchDir dir("generator_values");
    ASSERT_EQ(generate(dir.path / "set", "--arrays 1 --channels 2 --replicates 2 --genes 1500 --seed 5"), 0);
    Parsed p = walk(readFile(dir.path / "set" / fileNo("array", 1)), 2, "values");
    ASSERT_EQ(p.records.size(), 3000u);
    long long below = 0, emptyNames = 0, bright = 0, dim = 0, values = 0;
    for (const auto& r : p.records) {
        emptyNames += r[5].empty();
        for (int c = 0; c < 2; ++c) {
            const double intensity = std::atof(r[8 + 4 * c].c_str()), background = std::atof(r[9 + 4 * c].c_str());
            ++values;
            below += intensity < background;
            bright += intensity - background > 5000;
            dim += intensity - background < 100;
        }
    }
    EXPECT_GT(below, values / 200);  // more than 0.5 %
    EXPECT_LT(below, values / 10);
    EXPECT_GT(emptyNames, 0);
    EXPECT_LT(emptyNames, 3000 / 10);
    EXPECT_GT(bright, values / 50);
    EXPECT_GT(dim, values / 50);
}

// The gene-by-array and dye effects come from streams of their own: they move the intensities
// (and the saturation flag) and nothing else, and an SD of 0 is the same as leaving them out.
TEST(Generator, ExtraEffectsMoveOnlyTheIntensities) {
    ScratchDir dir("generator_effects");
    const std::string args = "--arrays 2 --dyes swap --replicates 3 --genes 200 --seed 9 --truth";
    ASSERT_EQ(generate(dir.path / "plain", args), 0);
    ASSERT_EQ(generate(dir.path / "zero", args + " --gene-array-sd 0 --dye-effect-sd 0"), 0);
    ASSERT_EQ(generate(dir.path / "both", args + " --gene-array-sd 0.2 --dye-effect-sd 0.3"), 0);
    EXPECT_EQ(readFile(dir.path / "plain" / "truth.txt"), readFile(dir.path / "both" / "truth.txt"));
    for (int a = 1; a <= 2; ++a) {
        const std::string name = fileNo("array", a);
        EXPECT_EQ(readFile(dir.path / "plain" / name), readFile(dir.path / "zero" / name));
        const Parsed plain = walk(readFile(dir.path / "plain" / name), 2, "plain");
        const Parsed both = walk(readFile(dir.path / "both" / name), 2, "both");
        ASSERT_EQ(plain.records.size(), both.records.size());
        std::size_t moved = 0;
        for (std::size_t s = 0; s < plain.records.size(); ++s)
            for (std::size_t f = 0; f < plain.records[s].size(); ++f) {
                if (f == 8 || f == 12) {  // the intensities
                    moved += plain.records[s][f] != both.records[s][f];
                } else if (f != 15) {  // 15: Flag
                    ASSERT_EQ(plain.records[s][f], both.records[s][f]) << "spot " << s + 1;
                }
            }
        EXPECT_GT(moved, plain.records.size());
    }
}

TEST(Generator, CommittedExamplesComeFromTheirDocumentedCommands) {
    // The commands are given in examples/README.md; regenerating must give the committed bytes.
    struct Case {
        std::string folder, args;
        std::vector<std::string> files;
    };
    const Case cases[] = {
        {"dye-swap",
         "--arrays 3 --channels 2 --replicates 3 --genes 400 --version 2 --seed 7 --dyes swap --labels named "
         "--anova both --norm 1 --truth",
         {"array01_qa.txt", "array02_qa.txt", "array03_qa.txt", "answers.txt", "truth.txt"}},
        {"genepix-swap",
         "--format genepix --arrays 4 --dyes swap --replicates 2 --genes 300 --targets --truth --seed 11",
         {"array01.gpr", "array02.gpr", "array03.gpr", "array04.gpr", "targets.txt", "truth.txt"}},
    };
    ScratchDir dir("generator_example");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        ASSERT_EQ(generate(dir.path / c.folder, c.args), 0);
        const fs::path committed = fs::path(VIRELDA_SOURCE_DIR) / "examples" / c.folder;
        for (const std::string& name : c.files)
            EXPECT_TRUE(readFile(dir.path / c.folder / name) == readFile(committed / name)) << name << " differs";
        std::size_t written = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path / c.folder)) ++written;
        EXPECT_EQ(written, c.files.size());
    }
}

// A table of a scanner file read by column name: the names, and the rows' cells.
struct Table {
    std::vector<std::string> names;
    std::vector<std::vector<std::string>> rows;
    std::size_t column(const std::string& name) const {
        const auto it = std::find(names.begin(), names.end(), name);
        EXPECT_NE(it, names.end()) << "no column " << name;
        return static_cast<std::size_t>(it - names.begin());
    }
    const std::string& cell(std::size_t row, const std::string& name) const { return rows.at(row).at(column(name)); }
};

std::string unquote(const std::string& t) {
    return t.size() >= 2 && t.front() == '"' && t.back() == '"' ? t.substr(1, t.size() - 2) : t;
}

// GenePix results: the Wavelengths record's values, and the table after the header records.
Table readGpr(const std::string& text, std::vector<std::string>& wavelengths) {
    const auto lines = splitLines(text);
    Table t;
    EXPECT_EQ(lines.at(0), "ATF\t1.0");
    const auto counts = tabFields(lines.at(1));
    const std::size_t records = std::stoul(counts.at(0));
    for (std::size_t i = 2; i < 2 + records; ++i) {
        const std::string record = unquote(lines.at(i));
        if (record.rfind("Wavelengths=", 0) == 0) wavelengths = tabFields(record.substr(12));
    }
    for (const auto& name : tabFields(lines.at(2 + records))) t.names.push_back(unquote(name));
    EXPECT_EQ(t.names.size(), std::stoul(counts.at(1)));
    for (std::size_t i = 3 + records; i < lines.size(); ++i) {
        std::vector<std::string> row;
        for (const auto& cell : tabFields(lines[i])) row.push_back(unquote(cell));
        EXPECT_EQ(row.size(), t.names.size()) << "line " << i + 1;
        t.rows.push_back(std::move(row));
    }
    return t;
}

// Feature Extraction: the FEATURES table, without its first cell (FEATURES, DATA).
Table readFe(const std::string& text) {
    Table t;
    bool inFeatures = false;
    for (const auto& line : splitLines(text)) {
        auto f = tabFields(line);
        if (f.at(0) == "FEATURES") {
            inFeatures = true;
            t.names.assign(f.begin() + 1, f.end());
        } else if (inFeatures && f.at(0) == "DATA") {
            t.rows.emplace_back(f.begin() + 1, f.end());
            EXPECT_EQ(t.rows.back().size(), t.names.size());
        }
    }
    return t;
}

// One experiment written in the three formats: every spot's intensity and background per
// channel, its gene name, and the dyes in channel order are the same numbers and words.
TEST(Generator, ScannerFormatsCarryTheQuantArrayNumbers) {
    ScratchDir dir("generator_formats");
    const std::string args = "--arrays 2 --dyes swap --replicates 2 --genes 150 --seed 21 --targets";
    ASSERT_EQ(generate(dir.path / "qa", args), 0);
    ASSERT_EQ(generate(dir.path / "gpr", args + " --format genepix"), 0);
    ASSERT_EQ(generate(dir.path / "fe", args + " --format agilent"), 0);
    for (int a = 1; a <= 2; ++a) {
        SCOPED_TRACE("array " + std::to_string(a));
        const std::string stem = std::string("array0") + std::to_string(a);
        const Parsed qa = walk(readFile(dir.path / "qa" / (stem + "_qa.txt")), 2, "qa");
        std::vector<std::string> wavelengths;
        const Table gpr = readGpr(readFile(dir.path / "gpr" / (stem + ".gpr")), wavelengths);
        const Table fe = readFe(readFile(dir.path / "fe" / (stem + "_fe.txt")));
        ASSERT_EQ(gpr.rows.size(), qa.records.size());
        ASSERT_EQ(fe.rows.size(), qa.records.size());
        ASSERT_EQ(wavelengths.size(), 2u);
        // Channel c's dye gives its wavelength and prefix; channel 1's columns come first.
        std::string nm[2], p[2];
        for (int c = 0; c < 2; ++c) {
            const bool cy5 = qa.channelLines[c][2] == "Cy5";
            nm[c] = cy5 ? "635" : "532";
            p[c] = cy5 ? "r" : "g";
            EXPECT_EQ(wavelengths[c], nm[c]);
        }
        EXPECT_NE(nm[0], nm[1]);
        EXPECT_LT(gpr.column("F" + nm[0] + " Mean"), gpr.column("F" + nm[1] + " Median"));
        EXPECT_LT(fe.column(p[0] + "MeanSignal"), fe.column(p[1] + "MeanSignal"));
        for (std::size_t s = 0; s < qa.records.size(); ++s) {
            const auto& q = qa.records[s];
            for (int c = 0; c < 2; ++c) {
                const std::string& intensity = q[8 + 4 * c];
                const std::string& background = q[9 + 4 * c];
                ASSERT_EQ(gpr.cell(s, "F" + nm[c] + " Mean"), intensity) << "spot " << s + 1;
                ASSERT_EQ(gpr.cell(s, "B" + nm[c] + " Median"), background) << "spot " << s + 1;
                ASSERT_EQ(fe.cell(s, p[c] + "MeanSignal"), intensity) << "spot " << s + 1;
                ASSERT_EQ(fe.cell(s, p[c] + "BGMedianSignal"), background) << "spot " << s + 1;
                // Medians: another plausible number, the same in both scanner files.
                EXPECT_EQ(gpr.cell(s, "F" + nm[c] + " Median"), fe.cell(s, p[c] + "MedianSignal"));
            }
            EXPECT_EQ(gpr.cell(s, "Name"), q[5]);
            EXPECT_EQ(fe.cell(s, "GeneName"), q[5]);
            EXPECT_EQ(fe.cell(s, "ProbeName"), gpr.cell(s, "ID"));
            EXPECT_EQ(fe.cell(s, "ControlType"), "0");
            EXPECT_EQ(gpr.cell(s, "ID"), gpr.cell(s ^ 1, "ID")) << "replicates share the probe";
            EXPECT_EQ(gpr.cell(s, "Flags"), "0");
            for (const char* flag : {"gIsSaturated", "rIsSaturated", "gIsFeatNonUnifOL", "rIsFeatNonUnifOL"})
                EXPECT_EQ(fe.cell(s, flag), "0");
        }
        EXPECT_NE(gpr.cell(0, "ID"), gpr.cell(2, "ID"));
        // targets.txt: the sample of each dye; the QuantArray Control label marks the reference.
        for (const std::string folder : {"qa", "gpr", "fe"}) {
            const auto rows = splitLines(readFile(dir.path / folder / "targets.txt"));
            ASSERT_EQ(rows.size(), 3u);
            EXPECT_EQ(rows[0], "FileName\tCy3\tCy5\tDate");
            const auto f = tabFields(rows[static_cast<std::size_t>(a)]);
            const bool controlInCy3 = (qa.channelLines[0][9] == "Control") == (p[0] == "g");
            EXPECT_EQ(f.at(1), controlInCy3 ? "reference" : "treated");
            EXPECT_EQ(f.at(2), controlInCy3 ? "treated" : "reference");
        }
    }
}

// Flags, control features and saturation marks appear only when asked for; flags fall on the
// same spots in both scanner formats.
TEST(Generator, FlagsControlsAndSaturationWhenAskedFor) {
    ScratchDir dir("generator_flags");
    const std::string args = "--arrays 1 --replicates 1 --genes 4000 --seed 3 --flags 100 --mark-saturated";
    ASSERT_EQ(generate(dir.path / "gpr", args + " --format genepix"), 0);
    ASSERT_EQ(generate(dir.path / "fe", args + " --format agilent --controls 5"), 0);
    std::vector<std::string> wavelengths;
    const Table gpr = readGpr(readFile(dir.path / "gpr" / "array01.gpr"), wavelengths);
    const Table fe = readFe(readFile(dir.path / "fe" / "array01_fe.txt"));
    ASSERT_EQ(gpr.rows.size(), 4000u);
    ASSERT_EQ(fe.rows.size(), 4005u);
    int flagged = 0, saturated = 0;
    for (std::size_t s = 0; s < gpr.rows.size(); ++s) {
        const bool flag = gpr.cell(s, "Flags") == "-50";
        EXPECT_TRUE(flag || gpr.cell(s, "Flags") == "0");
        EXPECT_EQ(fe.cell(s, "rIsFeatNonUnifOL"), flag ? "1" : "0") << "spot " << s + 1;
        flagged += flag;
        for (const auto& [nm, p] : {std::pair{"635", "r"}, std::pair{"532", "g"}}) {
            const bool full = gpr.cell(s, std::string("F") + nm + " Mean") == "65535";
            EXPECT_EQ(gpr.cell(s, std::string("F") + nm + " % Sat.") != "0", full);
            EXPECT_EQ(fe.cell(s, std::string(p) + "IsSaturated"), full ? "1" : "0");
            saturated += full;
        }
    }
    EXPECT_GT(flagged, 300);
    EXPECT_LT(flagged, 500);
    EXPECT_GT(saturated, 0);
    const std::string controls[] = {"(+)E1A_r60_1", "(-)3xSLv1", "(+)E1A_r60_a104", "(-)3xSLv1", "(+)E1A_r60_a107"};
    for (std::size_t k = 0; k < 5; ++k) {
        const std::size_t row = 4000 + k;
        EXPECT_EQ(fe.cell(row, "FeatureNum"), std::to_string(row + 1));
        EXPECT_EQ(fe.cell(row, "ControlType"), k % 2 ? "-1" : "1");
        EXPECT_EQ(fe.cell(row, "ProbeName"), controls[k]);
        EXPECT_EQ(fe.cell(row, "GeneName"), controls[k]);
    }
}

TEST(Generator, RefusesBadOptions) {
    ScratchDir dir("generator_options");
    for (const std::string bad :
         {"--channels 6", "--channels 1", "--dyes mixed", "--labels odd", "--anova 2", "--arrays 0", "--genes x",
          "--prefix a/b", "--frobnicate", "--seed", "--format tiff", "--format genepix --channels 3",
          "--format agilent --dyes empty", "--targets --channels 3", "--flags 5", "--mark-saturated",
          "--controls 2", "--format genepix --controls 2", "--format genepix --flags 1001",
          "--gene-array-sd -0.1", "--dye-effect-sd x"}) {
        EXPECT_EQ(generate(dir.path / "bad", bad), 2) << bad;
        EXPECT_FALSE(fs::exists(dir.path / "bad" / "answers.txt")) << bad;
    }
    EXPECT_EQ(generate(dir.path / "help", "--help"), 0);
    const std::string help = readFile(dir.path / "help.log");
    for (const char* text : {"usage: make_experiment", "--format F", "--targets", "--flags N", "--controls N",
                             "--mark-saturated", "--gene-array-sd S", "--dye-effect-sd S"})
        EXPECT_NE(help.find(text), std::string::npos) << text;
}

// The planted defects move only their arrays' signals: a noisy channel 2 (log-normal factor, SD
// 0.4 of its natural log), a smear (channel 1 three times as bright over one block of the
// sixteen), a dim array (both signals a tenth, the backgrounds as they were). Every other array
// and every other field keeps its bytes.
TEST(Generator, PlantedDefectsMoveOnlyTheirArraysSignals) {
    ScratchDir dir("generator_defects");
    const std::string args = "--arrays 4 --replicates 1 --genes 3200 --seed 13";
    ASSERT_EQ(generate(dir.path / "plain", args), 0);
    ASSERT_EQ(generate(dir.path / "planted", args + " --noisy-arrays 2 --smear-arrays 3,3 --dim-arrays=4"), 0);
    EXPECT_EQ(readFile(dir.path / "plain" / fileNo("array", 1)), readFile(dir.path / "planted" / fileNo("array", 1)));
    for (int a = 2; a <= 4; ++a) {
        SCOPED_TRACE("array " + std::to_string(a));
        const Parsed plain = walk(readFile(dir.path / "plain" / fileNo("array", a)), 2, "plain");
        const Parsed planted = walk(readFile(dir.path / "planted" / fileNo("array", a)), 2, "planted");
        ASSERT_EQ(plain.records.size(), 3200u);
        ASSERT_EQ(planted.records.size(), 3200u);
        // Per channel, the log of the ratio of the net signals (intensity - background) of the
        // bright spots, planted over plain; and the blocks whose spots moved.
        std::vector<double> logRatio[2];
        std::set<std::string> movedBlocks[2];
        for (std::size_t s = 0; s < plain.records.size(); ++s) {
            const auto& p = plain.records[s];
            const auto& q = planted.records[s];
            for (std::size_t f = 0; f < p.size(); ++f) {
                if (f != 8 && f != 12 && f != 15) {
                    ASSERT_EQ(p[f], q[f]) << "spot " << s + 1 << " field " << f + 1;
                }
            }
            for (int c = 0; c < 2; ++c) {
                const std::size_t i = 8 + 4 * static_cast<std::size_t>(c);
                if (p[i] != q[i]) movedBlocks[c].insert(p[1] + "," + p[2]);
                const double net = std::atof(p[i].c_str()) - std::atof(p[i + 1].c_str());
                const double moved = std::atof(q[i].c_str()) - std::atof(q[i + 1].c_str());
                if (net > 2000 && moved > 0 && std::atof(q[i].c_str()) < 65535) logRatio[c].push_back(std::log(moved / net));
            }
        }
        auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v.empty() ? 0.0 : v[v.size() / 2];
        };
        auto sd = [](const std::vector<double>& v) {
            double m = 0, ss = 0;
            for (double x : v) m += x / static_cast<double>(v.size());
            for (double x : v) ss += (x - m) * (x - m);
            return std::sqrt(ss / static_cast<double>(v.size() - 1));
        };
        ASSERT_GT(logRatio[0].size(), 100u);
        ASSERT_GT(logRatio[1].size(), 100u);
        if (a == 2) {  // noisy: channel 2 only, every block
            EXPECT_TRUE(movedBlocks[0].empty());
            EXPECT_EQ(movedBlocks[1].size(), 16u);
            EXPECT_NEAR(sd(logRatio[1]), 0.4, 0.06);
            EXPECT_NEAR(median(logRatio[1]), 0.0, 0.05);
        } else if (a == 3) {  // smear: channel 1 of one block, three times as bright
            EXPECT_EQ(movedBlocks[0].size(), 1u);
            EXPECT_TRUE(movedBlocks[1].empty());
            std::vector<double> inBlock;
            for (std::size_t s = 0; s < plain.records.size(); ++s) {
                const auto& p = plain.records[s];
                const double net = std::atof(p[8].c_str()) - std::atof(p[9].c_str());
                const double moved = std::atof(planted.records[s][8].c_str()) - std::atof(p[9].c_str());
                if (movedBlocks[0].count(p[1] + "," + p[2]) && net > 2000 && moved < 60000) inBlock.push_back(moved / net);
            }
            ASSERT_GT(inBlock.size(), 20u);
            EXPECT_NEAR(median(inBlock), 3.0, 0.15);
        } else {  // dim: both channels a tenth, backgrounds unchanged (checked above)
            for (int c = 0; c < 2; ++c) EXPECT_NEAR(median(logRatio[c]), std::log(0.1), 0.1) << "channel " << c + 1;
        }
    }
    // The planted files of a seed are the same bytes every time.
    ASSERT_EQ(generate(dir.path / "again", args + " --noisy-arrays 2 --smear-arrays 3 --dim-arrays 4"), 0);
    for (int a = 2; a <= 4; ++a)
        EXPECT_EQ(readFile(dir.path / "planted" / fileNo("array", a)), readFile(dir.path / "again" / fileNo("array", a)));
}

// On a scanner file a block is a compact part of the slide, as on the QuantArray layout: GenePix
// gives its Block, Row and Column; Feature Extraction, which has no blocks, its Row and Col on
// the slide's grid of rows and columns, the control features in rows below it.
TEST(Generator, ScannerPlacesShowTheBlocksOnTheSlide) {
    ScratchDir dir("generator_places");
    const std::string args = "--arrays 1 --replicates 2 --genes 700 --seed 4";
    ASSERT_EQ(generate(dir.path / "gpr", args + " --format genepix"), 0);
    ASSERT_EQ(generate(dir.path / "fe", args + " --format agilent --controls 30"), 0);
    std::vector<std::string> wavelengths;
    const Table gpr = readGpr(readFile(dir.path / "gpr" / "array01.gpr"), wavelengths);
    const std::string feText = readFile(dir.path / "fe" / "array01_fe.txt");
    const Table fe = readFe(feText);
    ASSERT_EQ(gpr.rows.size(), 1400u);
    ASSERT_EQ(fe.rows.size(), 1430u);
    int rows = 0, columns = 0;
    for (std::size_t s = 0; s < gpr.rows.size(); ++s) {
        rows = std::max(rows, std::stoi(gpr.cell(s, "Row")));
        columns = std::max(columns, std::stoi(gpr.cell(s, "Column")));
    }
    std::set<std::pair<int, int>> places;
    int gridRows = 0;
    for (std::size_t s = 0; s < gpr.rows.size(); ++s) {
        const int block = std::stoi(gpr.cell(s, "Block"));
        ASSERT_GE(block, 1);
        ASSERT_LE(block, 16);
        const int row = (block - 1) / 4 * rows + std::stoi(gpr.cell(s, "Row"));
        const int col = (block - 1) % 4 * columns + std::stoi(gpr.cell(s, "Column"));
        EXPECT_EQ(std::stoi(fe.cell(s, "Row")), row) << "spot " << s + 1;
        EXPECT_EQ(std::stoi(fe.cell(s, "Col")), col) << "spot " << s + 1;
        EXPECT_TRUE(places.insert({row, col}).second) << "two spots at one place";
        gridRows = std::max(gridRows, row);
    }
    EXPECT_EQ(gridRows, 4 * rows);
    for (std::size_t s = gpr.rows.size(); s < fe.rows.size(); ++s) {
        EXPECT_GT(std::stoi(fe.cell(s, "Row")), gridRows) << "control " << s + 1;
        EXPECT_TRUE(places.insert({std::stoi(fe.cell(s, "Row")), std::stoi(fe.cell(s, "Col"))}).second);
    }
    // FEPARAMS gives the rows and columns of the grid the features lie on.
    const auto header = tabFields(splitLines(feText).at(1)), values = tabFields(splitLines(feText).at(2));
    const auto rowsAt = std::find(header.begin(), header.end(), "Grid_NumRows") - header.begin();
    const auto colsAt = std::find(header.begin(), header.end(), "Grid_NumCols") - header.begin();
    int lastRow = 0;
    for (std::size_t s = 0; s < fe.rows.size(); ++s) lastRow = std::max(lastRow, std::stoi(fe.cell(s, "Row")));
    EXPECT_EQ(values.at(static_cast<std::size_t>(rowsAt)), std::to_string(lastRow));
    EXPECT_EQ(values.at(static_cast<std::size_t>(colsAt)), std::to_string(4 * columns));
}

TEST(Generator, RefusesBadDefectLists) {
    ScratchDir dir("generator_defect_options");
    for (const std::string bad : {"--noisy-arrays 0", "--smear-arrays 4", "--dim-arrays 1,x", "--dim-arrays 1,,2",
                                  "--noisy-arrays", "--smear-arrays=", "--arrays 2 --dim-arrays 2,3"}) {
        EXPECT_EQ(generate(dir.path / "bad", bad), 2) << bad;
        EXPECT_FALSE(fs::exists(dir.path / "bad" / "answers.txt")) << bad;
    }
    EXPECT_EQ(generate(dir.path / "help", "--help"), 0);
    const std::string help = readFile(dir.path / "help.log");
    for (const char* text : {"--noisy-arrays LIST", "--smear-arrays LIST", "--dim-arrays LIST"})
        EXPECT_NE(help.find(text), std::string::npos) << text;
}

}  // namespace
}  // namespace virelda::e2e
