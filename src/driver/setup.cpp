/*
 * Carries the text side of a run: the opening banner, the questions that size the analysis, and
 * the closing credits. The dialogue settles the numbers of arrays, replicates and channels in
 * turn, repeating each question until its value is in range, and then collects one export file
 * name per array, so the name loop can rely on a positive array count. The answers leave by two
 * ways: the counts through the caller's Dimensions, the names through the returned matrix.
 */
#include "driver/setup.hpp"

#include <cstdio>
#include <limits>
#include <ostream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "console/console.hpp"
#include "console/format.hpp"
#include "console/output_file.hpp"
#include "input/reader.hpp"

namespace virelda {

namespace {
constexpr const char* kRule = "  -----------------------------------------------------------------------\n";
// Unlike kRule this has no line end of its own, so whatever is printed after it has to start with
// a newline.
constexpr const char* kClosingRule = "  ------------------------------------------------------------------------";
}  // namespace

// The output stops right after a closing rule, in mid-line; the newlines that open the set-up
// dialogue's first question end that line.
void printBanner(std::ostream& out) {
    out << kRule << kRule
        << "    @     @   @@@@@   @@@@@@    @@@@@@@   @         @@@@@@       @       \n"
           "    @     @     @     @     @   @         @         @     @     @ @      \n"
           "    @     @     @     @     @   @         @         @     @    @   @     \n"
           "     @   @      @     @@@@@@    @@@@@     @         @     @   @     @    \n"
           "     @   @      @     @   @     @         @         @     @   @@@@@@@    \n"
           "      @ @       @     @    @    @         @         @     @   @     @    \n"
           "       @      @@@@@   @     @   @@@@@@@   @@@@@@@   @@@@@@    @     @    \n"
        << kClosingRule
        << "\n          Thank you for using Virelda " << kVersion << " for Linux.               \n"
        << kClosingRule
        << "\n  This program is designed to perform statistical analysis for \n"
        << "\n  QuantArray output data sets, and to merge several data sets. \n"
        << kClosingRule;
}

void printCredits(std::ostream& out) {
    out << "\n  Virelda " << kVersion << ": normalization, ANOVA and replicate merging of cDNA microarray data.\n"
        << "  Written by the Virelda developers. Thank you for using it.\n\n";
}

CharMatrix runSetupDialogue(Console& con, Dimensions& dims, bool replicatesByName) {
    std::ostream& out = con.out;

    out << "\n\nInput the number of arrays:  ";
    // Only the first asking names its question; the repeats after a rejected value call integer()
    // without an Ask.
    dims.NumArrays = con.integer(Ask{Question::NumArrays});
    while (dims.NumArrays <= 0) {
        out << "\n\n\aInvalid Input! You are expected to enter a positive integer!\n\n"
            << "Input the number of arrays again:  ";
        dims.NumArrays = con.integer();
    }

    if (replicatesByName) {
        // The scans' probe IDs make the genes; the number of spots comes from them.
        out << "\nReplicated spots: every spot of one probe ID is one gene (--replicates by-name).\n";
        // A value of 1 also passes the range check below, so that loop asks nothing in this mode.
        dims.NumReplicates = 1;
    } else {
        out << "\nInput the number of replicated spots in each array:  ";
        dims.NumReplicates = con.integer(Ask{Question::NumReplicates});
    }
    while (dims.NumReplicates <= 0) {
        out << "\n\aInvalid Input! You are expected to enter a positive integer!\n\n"
            << "Input the number of replicated spots in each array again:  ";
        dims.NumReplicates = con.integer();
    }

    out << "\n\nHow many channels you have in each array? \n\nPlease enter the NUMBER of CHANNELS:  ";
    dims.NumChannels = con.integer(Ask{Question::NumChannels});
    out << "\n\n";
    // Accepts 2 to 5 channels; 1 and 6 are both asked again.
    while (dims.NumChannels < 2 || dims.NumChannels > 5) {
        out << "\n\n\aInvalid Input! \n\n"
            << "\n\nYou are expected to enter an integer greater than 1 and less than 6!\n\n"
            << "Input the number of channels again:  ";
        dims.NumChannels = con.integer();
    }
    // Derived only once the channel count is valid, so it lies between 1 and 4: two channels give
    // 1 case, five give 4.
    dims.NumCases = dims.NumChannels - 1;

    // Names are held whole: users have long paths. They are kept as they are accepted, so the
    // memory grows with the names typed, not with the number of arrays announced: a mistyped
    // 2000000000 costs nothing until that many names have been given.
    std::vector<std::string> accepted;
    std::unordered_map<std::string, int> arrayOf;  // accepted name -> its array
    out << "\nInput the file names of the QuantArray data to be Analyzed"
        << "\n        (no space allowed in a filename):  \n\n"
        << "\n";
    for (int a = 1; a <= dims.NumArrays; ++a) {
        // Repeats for the same array until a name opens, passes the export name check and is new;
        // a refused name leaves both containers untouched.
        for (;;) {
            out << sformat("\n Array %d:  ", a);
            std::string name = con.token(Ask{Question::ExportFile, a});
            bool opened = canOpenForReading(name);
            if (!opened)
                out << "\aCannot open  file: <" << name << ">.\n Please enter the file name again.\n";
            // The name check runs only on a file that opened, so an unopenable name gets one
            // complaint here, not two. An empty text means no problem.
            if (const std::string problem = opened ? exportNameProblem(name) : ""; !problem.empty()) {
                out << "\a<" << name << "> cannot be read as an export file: " << problem
                    << ".\n Please enter the file name again.\n";
                opened = false;
            }
            // Accepted names are all different, so at most one earlier array has this name.
            const auto earlier = arrayOf.find(name);
            // Names are compared as typed text, and this test runs even when the file was refused
            // above, so one name can draw two messages.
            const bool used = earlier != arrayOf.end();
            if (used)
                out << "\a<" << name << "> has been used by Array " << earlier->second
                    << ".\n Please enter the file name again.\n";
            if (opened && !used) {
                // The map takes its copy first, because the move on the next line gives the
                // string's contents away.
                arrayOf.emplace(name, a);
                accepted.push_back(std::move(name));
                break;
            }
        }
    }
    // The matrix is created only now, when every announced name has been given. It counts from 1
    // while the vector counts from 0, so array 1 takes accepted[0].
    CharMatrix names = cmatrix(1, dims.NumArrays, std::numeric_limits<long>::max());
    for (int a = 1; a <= dims.NumArrays; ++a) names.set(a, accepted[static_cast<std::size_t>(a - 1)]);
    accepted.clear();
    // clear() alone would keep the vector's capacity; this asks for the memory back while the
    // matrix holds the names.
    accepted.shrink_to_fit();
    arrayOf.clear();

    out << "\n\nThe data sets you want to analyze are\n";
    for (int a = 1; a <= dims.NumArrays; ++a) out << "  Array " << a << ":\t " << names[a] << "\n";
    out << "\n\n";
    return names;
}

}  // namespace virelda
