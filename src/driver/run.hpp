// One analysis run, from the banner to the credits.
#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

#include "input/run_types.hpp"
#include "input/scanner_experiment.hpp"
#include "normalize/background.hpp"
#include "normalize/lowess_normalization.hpp"

namespace virelda {

class Answers;

// What the command line hands to a run besides the streams.
struct RunSettings {
    // Answers given ahead by name; every other question is read from the answer stream.
    Answers* answers = nullptr;
    // Called after the set-up dialogue, before any export is read; it may end the run by
    // throwing ProgramExit.
    std::function<void(const Dimensions&)> afterSetup;
    // The lowess fit's settings; other values than the defaults are told in one line on the
    // console and in the normalized-data file.
    double lowessSpan = kLowessSpan;
    int lowessIterations = kLowessIterations;
    // The folder (which exists) of the top tables and ANOVA fold-change tables; none are
    // written without it.
    std::optional<std::string> tablesDir;
    // The folder (which exists) of the quality report; none is written without it.
    std::optional<std::string> reportDir;
    // Threads of the parallel phases, the calling thread included (numeric/parallel.hpp);
    // 0: every core the process may use.
    int threads = 0;
    // How GenePix and Feature Extraction files are read (the targets file among it).
    ScanSettings scan;
    // The top tables' analysis: the background correction it starts from, and its model of
    // the replicate spots, the dyes and the variance prior.
    BackgroundMethod background = BackgroundMethod::Subtract;
    bool duplicateCorrelation = false;
    bool dyeEffect = false;
    bool trend = false;
};

// Runs the whole program on the given streams and returns the exit status: 0 after a normal
// run, 1 after a fatal error or when the answers end while a question waits, or the status of
// the file check's own exits. terminalKeys: "press any key" reads one keystroke from the
// terminal instead of a token of the answer stream.
int runVirelda(std::istream& in, std::ostream& out, std::ostream& err, bool terminalKeys = false,
               const RunSettings& settings = {});

// What the process needs before anything else, the command line included: the handlers that
// report a failed allocation or an abrupt end, and the memory set aside for that report.
void prepareProcess();

// Runs the program on the process's standard streams (a missing descriptor taken by /dev/null,
// the interrupt cleanup, the console buffers) and returns the exit status.
int runOnStandardStreams(const RunSettings& settings);

}  // namespace virelda
