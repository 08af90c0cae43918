// The options of a run: what the command line gave, checked, and turned into answers to the
// dialogue's questions by name. Options add no path of their own through the run: every value
// reaches the program as the answer the user would have typed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/answers.hpp"

namespace virelda {

struct Options {
    std::vector<std::string> exports;            // one export file per array, in order
    std::optional<int> replicates;               // replicated spots of one gene
    std::optional<int> channels;                 // channels of every array
    std::vector<std::string> dyes;               // FILE=SYMBOL,SYMBOL,... one per export file
    std::optional<std::string> normalize;        // mean | median
    std::optional<std::string> anova;            // none | 1 | 2 | both
    std::optional<std::string> outDir;           // folder of every output file
    std::optional<std::string> normalizedFile;   // name of the normalized-data file
    std::vector<std::string> mergeFiles;         // one name per case
    std::vector<std::string> anovaFiles;         // one name per ANOVA table saved
    bool overwrite = false;                      // existing output files are replaced
    std::optional<double> lowessSpan;            // span fraction of the lowess fit
    std::string lowessSpanText;                  // the span as the command line wrote it
    std::optional<int> lowessIterations;         // robustness iterations of the lowess fit
    std::optional<std::string> tablesDir;        // folder of the top tables (--tables)
    std::optional<std::string> reportDir;        // folder of the quality report (--report)
    std::optional<int> threads;                  // threads of the parallel phases (--threads or
                                                 // the environment's VIRELDA_THREADS)
    bool replicatesByName = false;               // --replicates by-name
    std::optional<std::string> targets;          // the targets file
    std::optional<std::string> control;          // the control sample of the targets file
    std::optional<std::string> foreground;       // mean | median, of the scanner files
    bool keepFlagged = false;                    // the scanner's flagged spots are analysed
    // The top tables' analysis.
    std::optional<std::string> background;       // subtract | normexp | none
    bool duplicateCorrelation = false;           // replicate spots by their consensus correlation
    bool dyeEffect = false;                      // a dye effect per gene in the model
    bool trend = false;                          // an intensity-dependent variance prior
    std::vector<std::string> caseNames;          // the cases' samples, from the targets file
};

// The most threads a run takes.
inline constexpr int kMostThreads = 1024;

// The most robustness iterations of the lowess fit: each costs a whole fit, and beyond a few
// dozen they change nothing.
inline constexpr int kMostLowessIterations = 50;

// The environment variable that gives the number of threads when --threads does not.
inline constexpr const char* kThreadsVariable = "VIRELDA_THREADS";

// The value of VIRELDA_THREADS as a number of threads, or the fault to report:
// "VIRELDA_THREADS: ..." when it is not a whole number from 1 to kMostThreads. Empty: no value.
struct ThreadsFromEnvironment {
    std::optional<int> threads;
    std::optional<std::string> fault;
};
ThreadsFromEnvironment threadsFromEnvironment(const char* value);

// The parts of a list separated by commas, empty parts included ("a,,b" gives three).
std::vector<std::string> splitCommas(std::string_view text);

// The first fault of the options, as "--option: what is wrong", or nothing. Reads no export
// file (an export is only tested for being there and readable).
std::optional<std::string> checkOptions(const Options& options);

// The answers the options give, keyed by question.
Answers answersFor(const Options& options);

// An output file the options make the run write, with the option that names it.
struct NamedOutput {
    std::string option;
    std::string path;
};

// The output files the options name. The merge files named after their cases (--out without
// --merge-files) are included only when numCases is known (not 0).
std::vector<NamedOutput> namedOutputs(const Options& options, int numCases);

// Without --overwrite: "--option: PATH exists ..." for the first of the named outputs that
// exists, or nothing.
std::optional<std::string> existingOutput(const Options& options, int numCases);

// The first reason the output files the options name cannot be written as asked, or nothing:
// an output folder that cannot be made or written (not a folder, no permission, a read-only
// file system: the system's reason); an output that is a folder; two outputs that are one file
// (compared as files, whatever the spelling or links); an output that is an export file or leads
// to one (with --overwrite or not); and, without --overwrite, an output that exists.
std::optional<std::string> outputFault(const Options& options, int numCases);

// The number of cases the options fix (channels - 1), or 0 when --channels is not given.
int casesOf(const Options& options);

// The line that tells the console and the normalized-data file of lowess settings other than
// the defaults; empty for the defaults.
std::string lowessNote(double span, int iterations);

// The default name of the merge file of case k: the case's label.
std::string mergeDefaultName(int k);
// The same for a run: the case's sample when a targets file names it, every character other
// than a letter, a digit, '.', '-' or '_' made '_' ("treated 2h" gives treated_2h.txt).
std::string mergeDefaultName(const Options& options, int k);

}  // namespace virelda
