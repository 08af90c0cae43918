// The export reader: file check, header, image sections and data sections, over the small
// hand-written fixtures of tests/input/fixtures and variants of them.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <random>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <thread>

#include "console/format.hpp"
#include "input/reader.hpp"
#include "input_helpers.hpp"

namespace virelda {
namespace {

using namespace virelda::testing;

std::string replacedAll(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

const char* const kHeaderEcho =
    "Version = 2\nArrayRows = 1\nArrayColumns = 2\nRows = 2\nColumns = 3\nArraySpots = 12\nSpotNumber = 4\n\n";

void expectIntensities(const DArray& Intensity, int a, int c, std::vector<double> expected) {
    for (std::size_t s = 1; s <= expected.size(); ++s)
        EXPECT_DOUBLE_EQ(Intensity[a][c][static_cast<long>(s)], expected[s - 1]) << "array " << a << " channel " << c
                                                                                 << " spot " << s;
}

// Three files on disk, read through their descriptors: echo, design tables, names and
// background-subtracted intensities; GeneName keeps the last file's names; every file is closed
// after its data.
TEST(ExportReader, ReadsThreeFilesFromDisk) {
    TempDir dir;
    std::string base = fixture("two_channel.txt");
    std::vector<std::string> paths = {
        dir.write("a1.txt", base),
        dir.write("a2.txt", replacedAll(base, "GENE", "SECOND")),
        dir.write("a3.txt", replacedAll(replaced(base, "\t2100\t150\t", "\t2100\t160\t"), "GENE", "THIRD")),
    };
    CharMatrix DataFileName = fileNames(paths);
    Dimensions dims = dimensionsFor(3, 2);
    std::istringstream in;
    std::ostringstream out;
    Console con(in, out);

    ExportFiles files = checkExportFiles(con, DataFileName, 3);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(files.descriptorsHeld(), 3u);
    readHeader(files, dims, out);
    EXPECT_EQ(out.str(), kHeaderEcho);
    EXPECT_EQ(dims.Version, 2);
    EXPECT_EQ(dims.SpotNumber, 4);

    out.str("");
    Design design = readImageSections(files, dims, DataFileName, out);
    std::string expected;
    for (int a = 1; a <= 3; ++a)
        expected += "  Data Set " + std::to_string(a) + ":\t " + paths[static_cast<std::size_t>(a - 1)] +
                    "\nChannel (Fluor.)\tImage Files:\n"
                    "string=Case1\nCaseStr[1]=Case1\n"
                    "ControlChannel[" + std::to_string(a) + "]=1\nCase[" + std::to_string(a) + "][1]=2\n\n\n";
    EXPECT_EQ(out.str(), expected);
    for (int a = 1; a <= 3; ++a) {
        EXPECT_EQ(design.ChannelName[a][1], "ch1");
        EXPECT_EQ(design.ChannelName[a][2], "ch2");
        EXPECT_EQ(design.ImageFile[a][1], "slide_cy3.tif");  // after the last backslash
        EXPECT_EQ(design.ImageFile[a][2], "slide_cy5.tif");  // no backslash: the whole path
        EXPECT_EQ(design.Dye[a][1], "Cy3");
        EXPECT_EQ(design.Dye[a][2], "Cy5");
        EXPECT_EQ(design.ControlChannel[a], 1);
        EXPECT_EQ(design.Case[a][1], 2);
    }

    out.str("");
    settleDyes(con, design, dims);
    EXPECT_EQ(out.str(), "");  // every dye detected: no question
    EXPECT_EQ(design.SameDyes, 1);

    DArray Intensity = darray(1, 3, 1, 2, 1, 4);
    CharMatrix GeneName = cmatrix(1, 4, kGeneNameWidth);
    for (int a = 1; a <= 3; ++a) {
        readDataSection(files, a, dims, GeneName, Intensity);
        EXPECT_EQ(files.descriptorsHeld(), static_cast<std::size_t>(3 - a));
    }
    for (int a = 1; a <= 3; ++a) expectIntensities(Intensity, a, 1, {900, 1000.25, -30, -10});
    expectIntensities(Intensity, 1, 2, {1850, 1950, 340, 7});
    expectIntensities(Intensity, 3, 2, {1850, 1940, 340, 7});
    EXPECT_EQ(GeneName[1], "THIRD-A");
    EXPECT_EQ(GeneName[2], "THIRD-A");
    EXPECT_EQ(GeneName[3], "\t");  // an empty name is held as its tab
    EXPECT_EQ(GeneName[4], "THIRD C with blanks");
}

// A file with Windows line ends reads: the carriage returns are white space to the numbers, and
// an empty label is held as its carriage return, which numbers the channel by position.
TEST(ExportReader, ReadsAFileWithWindowsLineEnds) {
    std::string text = withCrLf(replaced(fixture("two_channel.txt"), "\tCase1\n", "\t\n"));
    Reading r;
    readAll(r, {text}, 2);
    EXPECT_EQ(r.out, std::string(kHeaderEcho) +
                         "  Data Set 1:\t array1.txt\nChannel (Fluor.)\tImage Files:\n"
                         "string=\r\nCase[1][1]=2\n"
                         "ControlChannel[1]=1\nCase[1][1]=2\n\n\n");
    expectIntensities(r.Intensity, 1, 1, {900, 1000.25, -30, -10});
    expectIntensities(r.Intensity, 1, 2, {1850, 1950, 340, 7});
    EXPECT_EQ(r.GeneName[4], "GENE C with blanks");
    EXPECT_EQ(r.design.ImageFile[1][2], "slide_cy5.tif");
}

// Records in every form a file may hold them, generated at random: numbers plain, signed, in
// exponent form, longer than a double's digits, separated by runs of blanks and tabs; names with
// blanks or empty; records cut over two lines; CR LF ends. Each intensity must be what the
// standard conversion makes of the two numbers, and each name the text up to its tab, whichever
// way the reader takes the record.
TEST(ExportReader, ReadsEveryFormOfRecordAsTheStandardConversion) {
    const std::string base = fixture("two_channel.txt");
    const std::string head = base.substr(0, base.find("Begin Measurements"));
    std::mt19937 random(5);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    auto digits = [&](int n) {
        std::string d;
        for (int i = 0; i < n; ++i) d += static_cast<char>('0' + pick(10));
        return d;
    };
    // Texts joined by appending only (g++ 12's optimizer misjudges the inserts of string sums).
    auto join = [](std::initializer_list<std::string> parts) {
        std::string t;
        for (const std::string& part : parts) t += part;
        return t;
    };
    auto number = [&] {
        switch (pick(9)) {
            case 0: return digits(1 + pick(6));
            case 1: return join({"-", digits(1 + pick(5)), ".", digits(1 + pick(4))});
            case 2: return join({digits(1 + pick(5)), ".", digits(pick(8))});
            case 3: return join({"+", digits(1 + pick(4))});
            case 4: return join({digits(1 + pick(3)), ".", digits(2), pick(2) ? "e" : "E", pick(2) ? "-" : "+",
                                 std::to_string(pick(30))});
            case 5: return join({".", digits(1 + pick(5))});
            case 6: return join({digits(21 + pick(5)), ".", digits(3)});  // beyond 19 digits
            case 7: return join({"1", digits(2), "e", std::to_string(280 + pick(20))});
            default: return join({digits(1 + pick(8)), ".", digits(1 + pick(6))});
        }
    };
    auto gap = [&] { return std::string(pick(5) == 0 ? " \t " : "\t"); };
    auto value = [](std::string text) {
        if (text[0] == '+') text.erase(0, 1);
        double v = 0;
        std::from_chars(text.data(), text.data() + text.size(), v);
        return v;
    };
    const int spots = 300;
    for (int round = 0; round < 20; ++round) {
        std::string text = replaced(head, "Spot Number\t4", join({"Spot Number\t", std::to_string(spots)}));
        text += "Begin Measurements\nNumber\theading\n";
        for (int s = 1; s <= spots; ++s) {
            text += std::to_string(s);
            text += "\t1\t1\t1\t1\t100\t300\t100\t300\n";
        }
        text += "End Measurements\n\nBegin Data\nNumber\theading\n";
        std::vector<double> expected[3];
        std::vector<std::string> names;
        for (int s = 1; s <= spots; ++s) {
            std::string name = pick(6) == 0 ? "" : pick(2) ? join({"GENE ", digits(3)}) : join({"g", digits(2), " x"});
            if (name.empty()) name = "n";  // a name cannot begin with its own tab
            names.push_back(name);
            std::string record = join({std::to_string(s), gap(), pick(8) == 0 ? "+1" : "1", gap(), "1", gap(),
                                       std::to_string(1 + pick(20)), gap(), std::to_string(pick(300) - 10), "\t", name,
                                       "\t"});
            for (int c = 1; c <= 2; ++c) {
                const std::string i = number(), b = number();
                expected[c].push_back(value(i) - value(b));
                record += join({number(), gap(), number(), gap(), i, gap(), b, gap()});
            }
            record += join({number(), pick(10) == 0 ? "\n" : gap(), number(), gap(), number()});
            text += record;
            text += pick(3) == 0 ? "  \n" : "\n";
        }
        text += "End Data\n";
        if (round % 4 == 3) text = withCrLf(replaced(text, "\tCase1\n", "\t\n"));  // a label with CR would stop the run
        Reading r;
        ASSERT_EQ(fatalMessage([&] { readAll(r, {text}, 2); }), "") << "round " << round;
        for (int s = 1; s <= spots; ++s) {
            for (int c = 1; c <= 2; ++c) {
                const double got = r.Intensity[1][c][s], want = expected[c][static_cast<std::size_t>(s - 1)];
                ASSERT_TRUE(got == want || (std::isnan(got) && std::isnan(want)))
                    << "round " << round << " spot " << s << " channel " << c << ": " << got << " against " << want;
            }
            ASSERT_EQ(r.GeneName[s], names[static_cast<std::size_t>(s - 1)]) << "round " << round << " spot " << s;
        }
    }
}

// Version 3: twelve numbers in every channel block; three channels, cases by position.
TEST(ExportReader, ReadsVersion3Records) {
    Reading r;
    readAll(r, {fixture("three_channel_v3.txt")}, 3);
    EXPECT_EQ(r.dims.Version, 3);
    EXPECT_EQ(r.out,
              "Version = 3\nArrayRows = 1\nArrayColumns = 2\nRows = 2\nColumns = 3\nArraySpots = 2\nSpotNumber = 2\n\n"
              "  Data Set 1:\t array1.txt\nChannel (Fluor.)\tImage Files:\n"
              "string=\n\nCase[1][1]=2\n"
              "string=\n\nCase[1][2]=3\n"
              "ControlChannel[1]=1\nCase[1][1]=2\nCase[1][2]=3\n\n\n");
    expectIntensities(r.Intensity, 1, 1, {480, 489});
    expectIntensities(r.Intensity, 1, 2, {570, 579});
    expectIntensities(r.Intensity, 1, 3, {660, 669});
    EXPECT_EQ(r.GeneName[2], "G2");
    EXPECT_EQ(r.design.ImageFile[1][3], "c3.tif");
}

// Fields longer than their places are cut as a fixed buffer would hold them; tokens of any
// length are read.
TEST(ExportReader, CutsOverLongFields) {
    std::string text = fixture("two_channel.txt");
    text = replaced(text, "ch1\tC:\\scans\\slide_cy3.tif\tCy3",
                    "channel-one-long\t" + std::string(120, 'p') + "\\x.tif\tCy3");
    text = replaced(text, "\tCy5\t", "\tCy5-extended\t");
    text = replaced(text, "\tCase1\n", "\t" + std::string(120, 'x') + "Case1\n");  // "Case" past the buffer
    text = replaced(text, "\tGENE C with blanks\t", "\t" + std::string(600, 'g') + "\t");
    text = replaced(text, "Begin Image Info", std::string(100000, 'T') + "\nBegin Image Info");
    Reading r;
    readAll(r, {text}, 2);
    EXPECT_EQ(r.design.ChannelName[1][1], "channel-on");
    EXPECT_EQ(r.design.ImageFile[1][1], std::string(100, 'p'));  // the backslash lies past 100
    EXPECT_EQ(r.design.Dye[1][2], "Cy5-extend");
    EXPECT_EQ(r.design.Case[1][1], 2);  // numbered by position
    EXPECT_NE(r.out.find("string=" + std::string(100, 'x') + "\nCase[1][1]=2\n"), std::string::npos);
    EXPECT_EQ(r.GeneName[4], std::string(500, 'g'));
    expectIntensities(r.Intensity, 1, 2, {1850, 1950, 340, 7});
}

// Only a line that begins with "Begin" followed by the section's word is the section; files 2
// onward are searched from line 28 on first.
TEST(ExportReader, FindsSectionsByTheBeginRule) {
    std::string base = fixture("two_channel.txt");
    // Lines beginning "Begin" with another word, and "Image" not after "Begin", are passed over.
    std::string decoys = replaced(base, "Comment:\tnone\n", "Comment:\tBegin Image here\n");
    decoys = replaced(decoys, "End Image Info\n", "End Image Info\nBegin Data Info\nBegin Begin Measure\n");
    Reading r;
    readAll(r, {decoys}, 2);
    expectIntensities(r.Intensity, 1, 2, {1850, 1950, 340, 7});

    // "Begin Image" on lines 27 and 28: a later file's image section is the one from line 28 on
    // (its channel lines follow it), as it always was.
    std::string twice = replaced(base, "Comment:\tnone\n", "Begin Image Old\n");
    Reading t;
    readAll(t, {base, twice}, 2);
    EXPECT_EQ(t.design.ChannelName[2][1], "ch1");
    EXPECT_EQ(t.design.ChannelName[2][2], "ch2");
}

// A later file whose image section comes before line 28 (a section the first file has is missing,
// a line fewer above it) reads: where no "Begin Image" line comes from line 28 on, the section is
// looked for from the start of the file. A file without one names the lines it was looked for in.
TEST(ExportReader, FindsALaterFilesImageSectionAboveLine28) {
    const std::string base = fixture("two_channel.txt");
    const std::string protocol = "Begin Protocol Info\nQuantitation\tFixed\nBackground\tLocal\nEnd Protocol Info\n";
    const std::string noProtocol = replaced(base, protocol, "");
    // Sections on lines 23 (Protocol) and 27 (Settings); the image section on line 29.
    const std::string withSettings = replaced(base, "Comment:\tnone\n", "Begin Settings\nEnd Settings\n");
    const std::string bare = replaced(noProtocol, "Comment:\tnone\n", "");
    struct Case {
        const char* what;
        std::vector<std::string> texts;
    } cases[] = {
        {"on line 27", {base, replaced(base, "Comment:\tnone\n", "")}},
        {"one section missing", {base, noProtocol}},
        {"two sections missing", {withSettings, bare}},
        {"one of two missing", {withSettings, replaced(withSettings, "Begin Settings\nEnd Settings\n", "")}},
        {"missing from the first file too", {noProtocol, noProtocol}},
        {"blank lines first", {base, "\n\n" + noProtocol}},
        {"a later file, third", {base, base, noProtocol}},
        {"the first file, searched from its header's end", {noProtocol, base}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reading r;
        ASSERT_EQ(fatalMessage([&] { readAll(r, c.texts, 2); }), "");
        for (int a = 1; a <= r.dims.NumArrays; ++a) {
            EXPECT_EQ(r.design.ChannelName[a][2], "ch2");
            expectIntensities(r.Intensity, a, 2, {1850, 1950, 340, 7});
        }
    }
    EXPECT_EQ(readingFails({base, replaced(base, "Begin Image Info", "Begin Images Info")}, 2),
              "Damaged export file <array2.txt>: no line begins with \"Begin Image\" from line 1 to the end of the "
              "file (line 48): its Image section is missing.");
}

// A header whose values are not all at their usual places is read by the values' keys: a header
// line more or fewer, or its lines in another order, read as the export as written does, as the
// first file (the same echo) and as a later one. A value whose key no header line carries is read
// at its usual place still; a header that reads at the usual places keeps the values read there.
TEST(ExportReader, ReadsHeaderValuesByTheirKeys) {
    const std::string base = fixture("two_channel.txt");
    const std::string date = "Date:\t2003-01-15\n";
    const std::string fewer = replaced(base, date, "");
    // Version below Spot Number; the grid's lines upside down.
    const std::string reordered =
        replaced(replaced(replaced(base, "Version\t2\n", ""), "Spot Number\t4\n", "Spot Number\t4\nVersion\t2\n"),
                 "Array Rows\t1\nArray Columns\t2\nRows\t2\nColumns\t3\n",
                 "Columns\t3\nRows\t2\nArray Columns\t2\nArray Rows\t1\n");
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"as written", base},
        {"a line more above Version", replaced(base, date, date + "Operator\tx\n")},
        {"a line more below Version", replaced(base, "Version\t2\n", "Version\t2\nOperator\t5\n")},
        {"a line fewer above Version", fewer},
        {"a line fewer above the spot count", replaced(base, "Row Spacing\t180\n", "")},
        {"lines in another order", reordered},
        {"Version given twice, alike", replaced(base, "Computer:\tBENCH-2\n", "Computer:\tBENCH-2\nVersion\t2\n")},
        {"blanks for tabs, a line fewer", replaced(replaced(fewer, "Version\t2", "Version  2"), "Rows\t2", "Rows 2")},
        // No header line carries the key: read at the usual place.
        {"an unknown label", replaced(base, "Array Columns\t2", "Block Columns\t2")},
        {"an unknown label, a line fewer", replaced(fewer, "Array Rows\t1", "Block Rows\t1")},
        // Another line carries the key, but the usual places read: their values stand.
        {"the key on another line",
         replaced(replaced(base, "Version\t2", "Format\t2"), "Protocol:\tnone", "Version\t3")},
        // Keys are not looked for past a header line of 100 KB: the usual places read.
        {"a header line of 100 KB", replaced(base, "linear", std::string(100000, 'x'))},
    };
    Reading expected;
    readAll(expected, {base, base}, 2);
    ASSERT_EQ(expected.out.rfind(kHeaderEcho, 0), 0u);
    for (const Case& c : cases) {
        for (int changed = 1; changed <= 2; ++changed) {
            SCOPED_TRACE(std::string(c.what) + ", file " + std::to_string(changed));
            std::vector<std::string> texts = {base, base};
            texts[static_cast<std::size_t>(changed - 1)] = c.text;
            Reading r;
            ASSERT_EQ(fatalMessage([&] { readAll(r, texts, 2); }), "");
            EXPECT_EQ(r.dims.Version, 2);
            EXPECT_EQ(r.dims.SpotNumber, 4);
            EXPECT_EQ(r.out, expected.out);
            for (int a = 1; a <= 2; ++a) {
                expectIntensities(r.Intensity, a, 1, {900, 1000.25, -30, -10});
                expectIntensities(r.Intensity, a, 2, {1850, 1950, 340, 7});
            }
            EXPECT_EQ(r.GeneName[4], "GENE C with blanks");
        }
    }
}

// More channels asked for than a file's image section lists: the message says how many the
// file has and how many were asked for; the array's summary is printed as before.
TEST(ExportReader, SaysHowManyChannelsTheFileHas) {
    const std::string base = fixture("two_channel.txt");
    const std::string channelLines = base.substr(base.find("ch1\t"), base.find("End Image Info") - base.find("ch1\t"));
    auto message = [](int has, const std::string& after, int asked) {
        return "The export file <array1.txt> (array 1) has " + std::to_string(has) + " channels (its image section "
               "ends after " + after + "), but the run was asked for " + std::to_string(asked) +
               " channels. Answer the number of channels the export files have.";
    };
    struct Case {
        const char* what;
        std::string text;
        int channels;
        std::string message;
    } cases[] = {
        {"3 of 2", base, 3, message(2, "the line of channel 2", 3)},
        {"5 of 2", base, 5, message(2, "the line of channel 2", 5)},
        {"4 of 3, version 3", fixture("three_channel_v3.txt"), 4, message(3, "the line of channel 3", 4)},
        {"file ends after the section", base.substr(0, base.find("End Image Info\n") + 15), 3,
         message(2, "the line of channel 2", 3)},
        {"no channel line", replaced(base, channelLines, ""), 2, message(0, "its heading", 2)},
        {"Windows line ends", withCrLf(base), 3, message(2, "the line of channel 2", 3)},
    };
    for (const Case& c : cases) EXPECT_EQ(readingFails({c.text}, c.channels), c.message) << c.what;

    // The console shows what it showed before: the third "channel" read from the lines after the
    // section (label "1\t", taken as case 1 by position), and the array's summary.
    Reading r;
    EXPECT_NE(fatalMessage([&] { readAll(r, {base}, 3); }), "");
    const std::string summary = "string=1\t\nCase[1][1]=3\nControlChannel[1]=1\nCase[1][1]=3\nCase[1][2]=0\n\n\n";
    ASSERT_GE(r.out.size(), summary.size());
    EXPECT_EQ(r.out.substr(r.out.size() - summary.size()), summary);
}

// The file check's two exits: the console text, status 1, and one line on standard error with
// the reason; a later file is not looked at.
TEST(ExportReader, FileCheckExits) {
    TempDir dir;
    std::string good = dir.write("good.txt", fixture("two_channel.txt"));
    std::string lower = dir.write("lower.txt", "user Name:\tx\n");
    std::string longer = dir.write("longer.txt", "Username:\tx\n");
    std::string empty = dir.write("empty.txt", "");
    std::string blank = dir.write("blank.txt", " \n\t\r\n\n");
    std::string csv = dir.write("data.csv", "Gene,Ch1 Intensity,Ch2 Intensity\nA,1,2\n");
    std::string control = dir.write("control.txt", "\n\x01\"a\\b\"\tUser\n");
    std::string endless = dir.write("endless.txt", std::string(70, 'w') + "\n");
    std::string deep = dir.write("deep.txt", std::string(4097, '\n') + "User\n");
    std::string bom = dir.write("bom.txt", "\xEF\xBB\xBFUser Name:\tx\n");
    std::string utf16 = dir.write("utf16.txt", std::string("\xFF\xFEU\0s\0e\0r\0 \0N\0", 12));
    std::string utf16be = dir.write("utf16be.txt", std::string("\xFE\xFF\0U\0s\0e\0r\0 ", 11));
    std::string missing = (dir.path / "missing.txt").string();
    std::string notValid = " is not a valid ASCII format QA output file!\n\tCheck the User's Manual to see how to "
                           "convert it a Unicode QA output file\n to an ASCII format file.\n\n"
                           "Press any key to exit the program.\n";
    auto notOpened = [](const std::string& name) {
        return "\aCannot open the array data file: <" + name + ">!\nPress any key to exit the program.\n";
    };
    struct Case {
        std::vector<std::string> files;
        std::string out;
        std::string err;
    } cases[] = {
        {{good, missing}, notOpened(missing), "virelda: " + missing + ": cannot be opened: No such file or directory\n"},
        {{good, dir.path.string()}, notOpened(dir.path.string()),
         "virelda: " + dir.path.string() + ": cannot be opened: Is a directory\n"},
        {{lower, missing}, "\n\a " + lower + notValid,
         "virelda: " + lower + ": not a QuantArray export: its first word is \"user\", not \"User\"\n"},
        {{good, longer}, "\n\a " + longer + notValid,
         "virelda: " + longer + ": not a QuantArray export: its first word is \"Username:\", not \"User\"\n"},
        {{empty}, "\n\a " + empty + notValid, "virelda: " + empty + ": not a QuantArray export: the file is empty\n"},
        {{blank}, "\n\a " + blank + notValid,
         "virelda: " + blank + ": not a QuantArray export: the file holds only white space\n"},
        {{csv}, "\n\a " + csv + notValid,
         "virelda: " + csv + ": not a QuantArray export: its first word is \"Gene,Ch1\", not \"User\"\n"},
        // Control characters, quotes and backslashes are shown as escapes.
        {{control}, "\n\a " + control + notValid,
         "virelda: " + control + ": not a QuantArray export: its first word is \"\\x01\\\"a\\\\b\\\"\", not \"User\"\n"},
        // A long first word is shown cut to its first 24 characters.
        {{endless}, "\n\a " + endless + notValid,
         "virelda: " + endless + ": not a QuantArray export: its first word is \"wwwwwwwwwwwwwwwwwwwwwwww...\", not "
         "\"User\"\n"},
        // A byte-order mark is shown, not passed to the terminal; UTF-16 is named.
        {{bom}, "\n\a " + bom + notValid,
         "virelda: " + bom + ": not a QuantArray export: its first word is \"\\xEF\\xBB\\xBFUser\", not \"User\"\n"},
        {{utf16}, "\n\a " + utf16 + notValid,
         "virelda: " + utf16 + ": not a QuantArray export: it is Unicode (UTF-16) text, not ASCII\n"},
        {{utf16be}, "\n\a " + utf16be + notValid,
         "virelda: " + utf16be + ": not a QuantArray export: it is Unicode (UTF-16) text, not ASCII\n"},
        {{deep}, "\n\a " + deep + notValid,
         "virelda: " + deep + ": not a QuantArray export: it begins with more than 4096 characters of white space\n"},
    };
    for (const Case& c : cases) {
        CharMatrix names = fileNames(c.files);
        for (const char* keys : {"x\n", ""}) {  // a key, or input already ended
            std::istringstream in(keys);
            std::ostringstream out, err;
            Console con(in, out);
            con.err = &err;
            int status = -1;
            try {
                checkExportFiles(con, names, static_cast<int>(c.files.size()));
            } catch (const ProgramExit& exit) {
                status = exit.status;
            }
            EXPECT_EQ(status, 1) << c.files.back();
            EXPECT_EQ(out.str(), c.out);
            EXPECT_EQ(err.str(), c.err);
        }
    }

    // Without a place for the reason, the console text and the status are the same.
    std::istringstream in;
    std::ostringstream out;
    Console con(in, out);
    int status = -1;
    try {
        checkExportFiles(con, fileNames({csv}), 1);
    } catch (const ProgramExit& exit) {
        status = exit.status;
    }
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out.str(), "\n\a " + csv + notValid);

    // As much white space as the check looks through, then "User": an export's beginning.
    std::ostringstream err;
    con.err = &err;
    const std::string padded = dir.write("padded.txt", std::string(4096, ' ') + fixture("two_channel.txt"));
    EXPECT_EQ(checkExportFiles(con, fileNames({padded}), 1).count(), 1);
    EXPECT_EQ(err.str(), "");
}

// Every damaged file ends the run with a message that names the file and, where it can, the line
// and what was expected there.
TEST(ExportReader, ReportsDamagedFiles) {
    const std::string base = fixture("two_channel.txt");
    auto cut = [&](std::string_view after) { return base.substr(0, base.find(after) + after.size()); };
    const std::string huge = replaced(base, "Spot Number\t4", "Spot Number\t2000000000");
    // Fewer spots than the file has bytes, but more than it can hold at the shortest record.
    const std::string tooMany = replaced(base, "Spot Number\t4", "Spot Number\t40");
    const std::string fewer = replaced(base, "Date:\t2003-01-15\n", "");
    const std::string versionLast =
        replaced(replaced(base, "Version\t2\n", ""), "Spot Number\t4\n", "Spot Number\t4\nVersion\t2\n");
    const std::string prefix = "Damaged export file <array1.txt>";
    struct Case {
        const char* what;
        std::vector<std::string> texts;
        std::string message;
    } cases[] = {
        {"data section missing", {base.substr(0, base.find("Begin Data"))},
         prefix + ": no line begins with \"Begin Data\" from line 41 to the end of the file (line 41): its Data "
                  "section is missing."},
        {"measurements missing", {replaced(base, "Begin Measurements", "Begin Measurement")},
         prefix + ": no line begins with \"Begin Measurements\" from line 32 to the end of the file (line 48): its "
                  "Measurements section is missing."},
        {"ends after the image section's channel lines", {cut("\tCase1\n")},
         prefix + ": no line begins with \"Begin Measurements\" after line 31, the last line of the file: its "
                  "Measurements section is missing."},
        {"ends inside a record", {cut("3\t1\t1\t2\t1\t\t30\t10\t50")},
         prefix + ", line 46: the file ends where the background of channel 1 in spot record 3 of 4 was expected."},
        {"ends inside a gene name", {cut("4\t1\t1\t2\t2\tGENE C")},
         prefix + ", line 47: the file ends inside the gene name of spot record 4 of 4."},
        {"ends inside the measurements", {cut("2\t1\t1\t1\t2\t100\t300\t100\t300\n")},
         prefix + ", line 38: the file ends inside its measurements section, which holds SpotNumber = 4 records."},
        {"ends inside a channel line", {cut("ch2\tslide_cy5.tif\tCy5")},
         prefix + ", line 31: the file ends inside the line of channel 2 of its image section."},
        {"ends inside the header", {"User Name:\tx\nComputer:\ty\n"},
         prefix + ", line 3: the file ends inside its header."},
        {"ends before a header label", {"User Name:\tx\n2\n3\n4\n5\n6\n"},
         prefix + ", line 7: the file ends in its header, before the value Version."},
        {"ends before a header value", {"User Name:\tx\n2\n3\n4\n5\n6\nVersion\n"},
         prefix + ", line 8: the file ends where the header value Version was expected."},
        {"not a number", {replaced(base, "\t2100\t", "\tabc\t")},
         prefix + ", line 45: expected a number (the intensity of channel 2 in spot record 2 of 4), found \"abc\"."},
        {"not an integer", {replaced(base, "2\t1\t1\t1\t2\tGENE-A", "2\t1\tx1\t1\t2\tGENE-A")},
         prefix + ", line 45: expected an integer (integer 3 of the 5 that begin a record in spot record 2 of 4), "
                  "found \"x1\"."},
        {"nan background", {replaced(base, "\t1000\t100\t", "\t1000\tnan\t")},
         prefix + ", line 44: the background of channel 1 in spot record 1 of 4 is not a finite number."},
        {"inf intensity", {replaced(base, "\t1000\t100\t", "\t-inf\t100\t")},
         prefix + ", line 44: the intensity of channel 1 in spot record 1 of 4 is not a finite number."},
        {"too large", {replaced(base, "\t7\t0\t0\t0\t0.6", "\t1e999\t0\t0\t0\t0.6")},
         prefix + ", line 47: the intensity of channel 2 in spot record 4 of 4 is too large to be read."},
        {"difference not finite", {replaced(base, "\t1000\t100\t", "\t1.7e308\t-1.7e308\t")},
         prefix + ", line 44: intensity minus background of channel 1 in spot record 1 is not a finite number."},
        {"header value", {replaced(base, "Version\t2", "Version\ttwo")},
         prefix + ", line 7: expected an integer (the header value Version), found \"two\"."},
        {"header value too large", {replaced(base, "Spot Number\t4", "Spot Number\t99999999999")},
         prefix + ", line 22: the header value SpotNumber is too large to be read."},
        {"no spots", {replaced(base, "Spot Number\t4", "Spot Number\t0")},
         prefix + ", line 22: SpotNumber = 0: a file must hold at least one spot record."},
        {"more spots than bytes", {huge},
         prefix + ", line 22: SpotNumber = 2000000000 is more spot records than the file's " +
             std::to_string(huge.size()) + " bytes can hold."},
        {"more spots than the bytes hold as records", {tooMany},
         prefix + ", line 22: SpotNumber = 40 is more spot records than the file's " +
             std::to_string(tooMany.size()) + " bytes can hold."},
        {"image section missing", {replaced(base, "Begin Image Info", "Begin Images Info")},
         prefix + ": no line begins with \"Begin Image\" from line 22 to the end of the file (line 48): its Image "
                  "section is missing."},
        // A value taken from the line that carries its key is reported on that line; SpotNumber is
        // reported on its line, also when a value below it was read last.
        {"header value too large, a line fewer", {replaced(fewer, "Version\t2", "Version\t99999999999")},
         prefix + ", line 6: the header value Version is too large to be read."},
        {"no spots, Version below them", {replaced(versionLast, "Spot Number\t4", "Spot Number\t0")},
         prefix + ", line 21: SpotNumber = 0: a file must hold at least one spot record."},
        {"Version given twice, differently, a line more",
         {replaced(base, "Computer:\tBENCH-2\n", "Computer:\tBENCH-2\nVersion\t3\n")},
         prefix + ": its header gives Version twice, 3 on line 3 and 2 on line 8: remove the line that does not "
                  "belong."},
        // Neither at its usual place nor on a line of its own: the usual place's fault.
        {"no Version, a line fewer", {replaced(fewer, "Version\t2", "Format\t2")},
         prefix + ", line 7: expected an integer (the header value Version), found \"none\"."},
        {"later file's spot number", {base, replaced(base, "Spot Number\t4", "Spot Number\t3")},
         "The export file <array2.txt> does not match the first file <array1.txt>: it has Version = 2 and "
         "SpotNumber = 3, the first file Version = 2 and SpotNumber = 4. All the export files of a run must have "
         "the same layout."},
        {"later file's version", {base, base, replaced(base, "Version\t2", "Version\t3")},
         "The export file <array3.txt> does not match the first file <array1.txt>: it has Version = 3 and "
         "SpotNumber = 4, the first file Version = 2 and SpotNumber = 4. All the export files of a run must have "
         "the same layout."},
        {"later file's damaged header", {base, replaced(base, "Array Rows\t1", "Array Rows\t-")},
         "Damaged export file <array2.txt>, line 11: expected an integer (the header value ArrayRows), found \"-\"."},
    };
    for (const Case& c : cases) EXPECT_EQ(readingFails(c.texts, 2), c.message) << c.what;
}

// The header echo stops at the value that cannot be read; a mismatch of a later file is found
// before any image section is read.
TEST(ExportReader, ReportsBeforeReadingOn) {
    std::string base = fixture("two_channel.txt");
    Reading r;
    EXPECT_NE(fatalMessage([&] { readAll(r, {replaced(base, "Rows\t2\n", "Rows\tx\n")}, 2); }), "");
    EXPECT_EQ(r.out, "Version = 2\nArrayRows = 1\nArrayColumns = 2\n");
    Reading m;
    EXPECT_NE(fatalMessage([&] { readAll(m, {base, replaced(base, "Spot Number\t4", "Spot Number\t5")}, 2); }), "");
    EXPECT_EQ(m.out, kHeaderEcho);
}

// Labels that do not give an array one control and every case end the run after the array's
// summary, before any data section, naming the array and showing its labels.
TEST(ExportReader, RefusesLabelsWithoutAFullDesign) {
    const std::string base = fixture("two_channel.txt");
    const std::string head = "The channel labels of array 1 (<array1.txt>) do not name one control channel and 1 case.\n";
    const std::string rule = "A label containing \"Control\" marks the control channel, the label \"Case1\" the case "
                             "channel; channels with other labels (an empty one, for example) are taken as cases in "
                             "their order.";
    struct Case {
        const char* what;
        std::string text;
        std::string message;
        std::string summary;  // the last lines printed before the message
    } cases[] = {
        {"Windows line ends", withCrLf(base),
         head + "Its labels, channel by channel: 1 \"Control\\r\", 2 \"Case1\\r\".\nNo channel is case 1.\n" + rule +
             "\nA label ending in \\r (a carriage return) comes from a file with Windows line ends: \"Case1\\r\" is "
             "not \"Case1\". Convert the file to Unix line ends (for example with dos2unix) and run the program "
             "again.",
         "string=Case1\r\nCaseStr[1]=Case1\nControlChannel[1]=1\nCase[1][1]=0\n\n\n"},
        {"two controls", replaced(base, "\tCase1\n", "\tControl\n"),
         head + "Its labels, channel by channel: 1 \"Control\", 2 \"Control\".\n"
                "Channels 1 and 2 are each labelled as the control.\nNo channel is case 1.\n" + rule,
         "Image Files:\nControlChannel[1]=2\nCase[1][1]=0\n\n\n"},
        {"beyond the last case", replaced(replaced(base, "\tControl\n", "\t\n"), "\tCase1\n", "\tcase1\n"),
         head + "Its labels, channel by channel: 1 \"\", 2 \"case1\".\nNo channel is labelled as the control.\n"
                "Channel 2 would be case 2 by its position, but the run has 1 case.\n" + rule,
         "string=\n\nCase[1][1]=1\nstring=case1\nCase[1][2]=2\nControlChannel[1]=0\nCase[1][1]=1\n\n\n"},
        {"label ending in a tab", replaced(base, "\tCase1\n", "\tCase1\tx\n"),
         head + "Its labels, channel by channel: 1 \"Control\", 2 \"Case1\\t\".\nNo channel is case 1.\n" + rule,
         "string=Case1\t\nCaseStr[1]=Case1\nControlChannel[1]=1\nCase[1][1]=0\n\n\n"},
    };
    for (const Case& c : cases) {
        Reading r;
        EXPECT_EQ(fatalMessage([&] { readAll(r, {c.text}, 2); }), c.message) << c.what;
        ASSERT_GE(r.out.size(), c.summary.size());
        EXPECT_EQ(r.out.substr(r.out.size() - c.summary.size()), c.summary) << c.what;
    }
}

// With fewer descriptors than files, files are put aside and reopened at their positions.
TEST(ExportReader, ReadsMoreFilesThanItKeepsOpen) {
    TempDir dir;
    std::string base = fixture("two_channel.txt");
    std::vector<std::string> paths;
    for (int a = 1; a <= 5; ++a)
        paths.push_back(dir.write("f" + std::to_string(a) + ".txt",
                                  replaced(base, "\t2000\t150\t", "\t" + std::to_string(2000 + a) + "\t150\t")));
    CharMatrix DataFileName = fileNames(paths);
    Dimensions dims = dimensionsFor(5, 2);
    std::istringstream in;
    std::ostringstream out;
    Console con(in, out);
    ExportFiles files = checkExportFiles(con, DataFileName, 5, 2);
    EXPECT_LE(files.descriptorsHeld(), 2u);
    readHeader(files, dims, out);
    Design design = readImageSections(files, dims, DataFileName, out);
    EXPECT_LE(files.descriptorsHeld(), 2u);
    DArray Intensity = darray(1, 5, 1, 2, 1, 4);
    CharMatrix GeneName = cmatrix(1, 4, kGeneNameWidth);
    for (int a = 1; a <= 5; ++a) {
        readDataSection(files, a, dims, GeneName, Intensity);
        EXPECT_LE(files.descriptorsHeld(), 2u);
        expectIntensities(Intensity, a, 2, {1850.0 + a, 1950, 340, 7});
    }
    EXPECT_EQ(files.descriptorsHeld(), 0u);
}

// A pipe keeps its descriptor and buffer between the passes (it cannot be reopened).
TEST(ExportReader, ReadsAPipe) {
    TempDir dir;
    std::string base = fixture("two_channel.txt");
    std::string first = dir.write("first.txt", base);
    std::string pipe = (dir.path / "pipe").string();
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    std::thread writer([&] { std::ofstream(pipe, std::ios::binary) << replacedAll(base, "GENE", "PIPED"); });
    CharMatrix DataFileName = fileNames({first, pipe});
    Dimensions dims = dimensionsFor(2, 2);
    std::istringstream in;
    std::ostringstream out;
    Console con(in, out);
    {
        ExportFiles files = checkExportFiles(con, DataFileName, 2, 1);
        readHeader(files, dims, out);
        Design design = readImageSections(files, dims, DataFileName, out);
        DArray Intensity = darray(1, 2, 1, 2, 1, 4);
        CharMatrix GeneName = cmatrix(1, 4, kGeneNameWidth);
        for (int a = 1; a <= 2; ++a) readDataSection(files, a, dims, GeneName, Intensity);
        expectIntensities(Intensity, 2, 2, {1850, 1950, 340, 7});
        EXPECT_EQ(GeneName[4], "PIPED C with blanks");
    }
    writer.join();
}

// A file put aside (more arrays than open files) and reopened by name must be the file that was
// checked: one replaced under its name, or changed in place, ends the run naming it.
TEST(ExportReader, RefusesAFileChangedWhilePutAside) {
    const std::string base = fixture("two_channel.txt");
    const struct {
        const char* what;
        std::function<void(const std::filesystem::path&)> change;
    } cases[] = {
        {"replaced by another file",
         [&](const std::filesystem::path& p) {
             std::ofstream(p.string() + ".new", std::ios::binary) << replacedAll(base, "GENE", "OTHER");
             std::filesystem::rename(p.string() + ".new", p);
         }},
        {"grown in place", [](const std::filesystem::path& p) { std::ofstream(p, std::ios::app) << "\n"; }},
        {"touched", [](const std::filesystem::path& p) {
             std::filesystem::last_write_time(p, std::filesystem::last_write_time(p) - std::chrono::hours(1));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string first = dir.write("first.txt", base), second = dir.write("second.txt", base);
        CharMatrix DataFileName = fileNames({first, second});
        Dimensions dims = dimensionsFor(2, 2);
        std::istringstream in;
        std::ostringstream out;
        Console con(in, out);
        ExportFiles files = checkExportFiles(con, DataFileName, 2, 1);  // one descriptor at a time
        readHeader(files, dims, out);  // file 1 is put aside when file 2 is read
        c.change(first);
        EXPECT_EQ(fatalMessage([&] { readImageSections(files, dims, DataFileName, out); }),
                  "The export file <" + first +
                      "> was changed or replaced while the run was waiting: it is no longer the file that was "
                      "checked. Run the analysis again on files that stay in place.");
    }
}

// What may be named as an export: a regular file, a pipe with data or a writer, a device that
// ends. A folder, a pipe that nobody writes to and an endless device are refused, without
// waiting for anything.
TEST(ExportReader, RefusesSpecialFilesThatCannotBeRead) {
    TempDir dir;
    const std::string file = dir.write("a.txt", "User\n");
    const std::string fifo = (dir.path / "fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(exportNameProblem(file), "");
    EXPECT_EQ(exportNameProblem(dir.path.string()), "it is a folder");
    EXPECT_EQ(exportNameProblem(fifo), "it is a pipe that nobody writes to");
    for (const char* device : {"/dev/zero", "/dev/full", "/dev/urandom"}) {
        if (std::filesystem::exists(device)) {
            EXPECT_EQ(exportNameProblem(device), "it is a device whose data never ends") << device;
        }
    }
    if (std::filesystem::exists("/dev/null")) {
        EXPECT_EQ(exportNameProblem("/dev/null"), "");
    }
    // With a writer the pipe is accepted, and nothing it sends is taken.
    const int writer = ::open(fifo.c_str(), O_RDWR);
    ASSERT_GE(writer, 0);
    EXPECT_EQ(exportNameProblem(fifo), "");
    ASSERT_EQ(::write(writer, "User", 4), 4);
    EXPECT_EQ(exportNameProblem(fifo), "");
    char back[8] = {};
    EXPECT_EQ(::read(writer, back, sizeof back), 4);
    ::close(writer);
}

// The first word of a file is read with a bound: a pipe that sends one endless word is found not
// to be an export (it would otherwise be read for ever).
TEST(ExportReader, FirstWordIsReadWithABound) {
    TempDir dir;
    const std::string fifo = (dir.path / "endless").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        const std::string chunk(4096, 'x');
        while (!stop && ::write(fd, chunk.data(), chunk.size()) > 0) {
        }
        ::close(fd);
    });
    ::signal(SIGPIPE, SIG_IGN);
    CharMatrix DataFileName = fileNames({fifo});
    std::istringstream in;
    std::ostringstream out, err;
    Console con(in, out);
    con.err = &err;
    int status = -1;
    try {
        checkExportFiles(con, DataFileName, 1);
    } catch (const ProgramExit& exit) {
        status = exit.status;
    }
    stop = true;
    writer.join();
    EXPECT_EQ(status, 1);
    EXPECT_NE(out.str().find(" is not a valid ASCII format QA output file!"), std::string::npos);
    EXPECT_EQ(err.str(), "virelda: " + fifo + ": not a QuantArray export: its first word is "
                         "\"xxxxxxxxxxxxxxxxxxxxxxxx...\", not \"User\"\n");
}

// The process's own limit on open files does not bound the number of arrays.
TEST(ExportReaderDeathTest, ReadsBeyondTheProcessLimitOnOpenFiles) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir dir;
    std::string base = fixture("two_channel.txt");
    constexpr int kArrays = 150;
    std::vector<std::string> paths;
    for (int a = 1; a <= kArrays; ++a) paths.push_back(dir.write(sformat("f%d.txt", a), base));
    // The child ends with exit(), past the folder's destructor: it removes its folder itself.
    auto finish = [&](int status) {
        std::error_code ec;
        std::filesystem::remove_all(dir.path, ec);
        std::exit(status);
    };
    auto run = [&] {
        rlimit rl{64, 64};
        if (setrlimit(RLIMIT_NOFILE, &rl) != 0) finish(3);
        CharMatrix DataFileName = fileNames(paths);
        Dimensions dims = dimensionsFor(kArrays, 2);
        std::istringstream in;
        std::ostringstream out;
        Console con(in, out);
        ExportFiles files = checkExportFiles(con, DataFileName, kArrays);
        if (files.descriptorsHeld() > 64) finish(4);
        readHeader(files, dims, out);
        Design design = readImageSections(files, dims, DataFileName, out);
        DArray Intensity = darray(1, kArrays, 1, 2, 1, 4);
        CharMatrix GeneName = cmatrix(1, 4, kGeneNameWidth);
        for (int a = 1; a <= kArrays; ++a) readDataSection(files, a, dims, GeneName, Intensity);
        finish(Intensity[kArrays][2][4] == 7 ? 0 : 5);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

// The two sample export sets written outside this project read in place.
TEST(ExportReader, ReadsTheSampleSets) {
    std::filesystem::path samples = std::filesystem::path(VIRELDA_SOURCE_DIR) / "../shared/samples";
    if (!std::filesystem::exists(samples / "dye-swap-3x2"))
        GTEST_SKIP() << "the shared sample export sets are not beside this checkout (looked in " << samples.string()
                     << ")";

    struct Set {
        std::vector<std::string> files;
        int channels, version, spots;
        double first, last;  // array 1 channel 1 spot 1; last array, last channel, last spot
        std::string lastGene;
        std::vector<int> dyeCodeOfArray2;
    } sets[] = {
        {{"dye-swap-3x2/sample01_qa.txt", "dye-swap-3x2/sample02_qa.txt", "dye-swap-3x2/sample03_qa.txt"},
         2, 2, 600, 7923 - 172, 510 - 349, "GENE00300", {2, 1}},
        {{"three-channel-v3/tri01_qa.txt", "three-channel-v3/tri02_qa.txt"}, 3, 3, 360, 651 - 217, 350 - 133,
         "GENE00120", {1, 2, 3}},
    };
    for (const Set& set : sets) {
        std::vector<std::string> texts;
        for (const std::string& f : set.files) texts.push_back(readFile(samples / f));
        Reading r;
        readAll(r, texts, set.channels);
        const long arrays = static_cast<long>(texts.size());
        EXPECT_EQ(r.dims.Version, set.version);
        EXPECT_EQ(r.dims.SpotNumber, set.spots);
        EXPECT_DOUBLE_EQ(r.Intensity[1][1][1], set.first);
        EXPECT_DOUBLE_EQ(r.Intensity[arrays][set.channels][set.spots], set.last);
        EXPECT_EQ(r.GeneName[set.spots], set.lastGene);
        for (long a = 1; a <= arrays; ++a) {
            EXPECT_EQ(r.design.ControlChannel[a], 1);
            for (int k = 1; k < set.channels; ++k) EXPECT_EQ(r.design.Case[a][k], k + 1);
        }
        for (int c = 1; c <= set.channels; ++c)
            EXPECT_EQ(r.design.DyeCode[1][c - 1], set.dyeCodeOfArray2[static_cast<std::size_t>(c - 1)]);
    }
}

}  // namespace
}  // namespace virelda
