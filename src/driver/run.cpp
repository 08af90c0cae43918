#include "driver/run.hpp"

#include <unistd.h>

#include <cstring>
#include <iostream>
#include <string_view>

#include "driver/console.hpp"
#include "driver/setup.hpp"
#include "input/experiment.hpp"
#include "numeric/fatal.hpp"

namespace virelda {

namespace {

// The run's phases in order. Every table is owned here and released when its last reader is
// done.
void runPhases(Console& con) {
    std::ostream& out = con.out;
    Dimensions dims;

    printBanner(out);
    CharMatrix DataFileName = runSetupDialogue(con, dims);

    printCredits(out);
    free_cmatrix(DataFileName);
}

}  // namespace

int runVirelda(std::istream& in, std::ostream& out, std::ostream& err, bool terminalKeys) {
    Console con(in, out, terminalKeys);
    try {
        runPhases(con);
        out.flush();
        return 0;
    } catch (const Fatal& fatal) {
        out.flush();
        reportFatal(fatal, err);
        return 1;
    } catch (const EndOfInput&) {
        out.flush();
        err << kEndOfInputLine;
        err.flush();
        return 1;
    } catch (const ProgramExit& exit) {
        out.flush();
        return exit.status;
    }
}

namespace {
constexpr std::string_view kUsage = "usage: virelda [--help | --version]  (answers are read from standard input)\n";

constexpr std::string_view kHelp =
    "Virelda 1.0b: statistical analysis of two- to five-channel cDNA microarray experiments.\n"
    "\n"
    "Virelda reads one QuantArray ASCII export file per array, works out the control and case\n"
    "channels and the dyes, normalizes every channel (mean or median, then a lowess fit of the\n"
    "log ratios), writes a normalized-data file, optionally fits two ANOVA models, and merges\n"
    "the replicated spots of every gene into one result file per case/control ratio.\n"
    "\n"
    "The program is interactive: run it without arguments in the folder that holds the export\n"
    "files and answer its questions. Every answer is one word; answers can be typed ahead, and\n"
    "a whole run can be scripted by piping the answers from a file, one per line:\n"
    "\n"
    "    virelda < answers.txt\n"
    "\n"
    "In a scripted run every \"press any key\" is answered by the next word of the file.\n"
    "See the manual page virelda(1) for the dialogue and the output files.\n"
    "\n"
    "Options:\n"
    "  --help      show this text and exit\n"
    "  --version   show the version and exit\n";
}  // namespace

int mainEntry(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::cout << kHelp;
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::cout << "virelda 1.0b\n";
        return 0;
    }
    if (argc > 1) {
        std::cerr << kUsage;
        return 2;
    }
    std::ios::sync_with_stdio(false);
    return runVirelda(std::cin, std::cout, std::cerr, isatty(STDIN_FILENO) != 0);
}

}  // namespace virelda
