#include "driver/command_line.hpp"

#include "driver/run.hpp"

// The option parser's header defines objects of its own that allocate while the program is
// loaded, before main: the handlers that report a failed allocation are set up first, so that
// even then the run ends with the fatal-error report rather than an abort.
namespace {
[[maybe_unused]] const bool processPrepared = (virelda::prepareProcess(), true);
}  // namespace

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>

#include "console/answers.hpp"
#include "driver/options.hpp"
#include "driver/setup.hpp"
#include "numeric/fatal.hpp"

namespace virelda {

namespace {

constexpr std::string_view kUsage =
    "usage: virelda [OPTIONS] [EXPORT ...]   (run 'virelda --help' for the options)\n";

constexpr std::string_view kHelp =
    "Virelda 1.0b: statistical analysis of two- to five-channel cDNA microarray experiments.\n"
    "\n"
    "usage: virelda [OPTIONS] [EXPORT ...]\n"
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
    "\n"
    "Options answer the questions by name instead; a question no option answers is asked as\n"
    "usual, so options and typed answers mix freely. An answer taken from an option is shown\n"
    "after its question. The export files, given as arguments in the order of the arrays,\n"
    "answer the number of arrays and the file names.\n"
    "\n"
    "Options:\n"
    "  --replicates N          replicated spots of every gene in each array\n"
    "  --channels N            channels in each array (2 to 5)\n"
    "  --dye FILE=DYE,DYE,...  the dyes of the channels of one export file, in channel order,\n"
    "                          used when the files do not name them (repeat for every file)\n"
    "  --normalize mean|median global normalization of every channel\n"
    "  --anova none|1|2|both   the ANOVA models fitted and saved (2 arrays or more)\n"
    "  --out DIR               write every output file into DIR (made when missing) under the\n"
    "                          names normalized.txt, AnovaTable1.txt, AnovaTable2.txt and one\n"
    "                          merge file per case named after its label (Case1.txt, ...)\n"
    "  --normalized-file NAME  name of the normalized-data file\n"
    "  --merge-files NAME,...  names of the merge files, one per case\n"
    "  --anova-files NAME,...  names of the ANOVA tables, one per model saved\n"
    "  --overwrite             replace existing output files without asking; without it, an\n"
    "                          existing file named by these options stops the run before it\n"
    "                          reads any export (status 2)\n"
    "  --lowess-span F         span fraction of the lowess fit, in (0, 1] (default 2/3)\n"
    "  --lowess-iterations N   robustness iterations of the lowess fit (default 3)\n"
    "  --tables DIR            also write tidy tables into DIR (made when missing): per case a\n"
    "                          top table of moderated t-tests with BH-adjusted p-values,\n"
    "                          top_case1.tsv, ..., and per ANOVA model saved its fold changes,\n"
    "                          anova1_foldchanges.tsv, ...; with --out they go into its folder\n"
    "                          unless --tables names another\n"
    "  --threads N             threads of the phases that share out their work (reading,\n"
    "                          normalization, tables, statistics, the large files), 1 to 1024;\n"
    "                          1 runs everything on one thread. Default: the environment\n"
    "                          variable VIRELDA_THREADS when set (also for an interactive run),\n"
    "                          else every core the program may use. The console and the\n"
    "                          output files are the same for every number of threads\n"
    "  -h, --help              show this text and exit\n"
    "  -V, --version           show the version and exit\n"
    "\n"
    "Example, the bundled experiment (3 arrays, 3 spots per gene, 2 channels) with no question\n"
    "left to the console:\n"
    "\n"
    "    virelda --replicates 3 --channels 2 --normalize mean --anova both --out results \\\n"
    "            examples/dye-swap/*_qa.txt\n"
    "\n"
    "Exit status: 0 after a run, 1 when the run ends on an error or standard input ends while a\n"
    "question waits, 2 for a bad command line.\n"
    "See the manual page virelda(1) for the dialogue and the output files.\n";

// A bad command line: one line naming the argument or option, status 2. An argument the
// parser does not know is followed by the usage line.
int commandLineError(const std::string& message, bool showUsage = false) {
    std::cerr << "virelda: " << message << "\n";
    if (showUsage) std::cerr << kUsage;
    return 2;
}

}  // namespace

int mainEntry(int argc, char** argv) {
    CLI::App app{"virelda"};
    app.set_help_flag();
    bool help = false, version = false;
    Options o;
    int replicates = 0, channels = 0, iterations = 0, threads = 0;
    double span = 0;
    std::string normalize, anova, outDir, normalizedFile, tablesDir, reportDir;
    app.add_flag("-h,--help", help);
    app.add_flag("-V,--version", version);
    app.add_option("--replicates", replicates);
    app.add_option("--channels", channels);
    app.add_option("--dye", o.dyes)->allow_extra_args(false);
    app.add_option("--normalize", normalize);
    app.add_option("--anova", anova);
    app.add_option("--out", outDir);
    app.add_option("--normalized-file", normalizedFile);
    app.add_option("--merge-files", o.mergeFiles)->allow_extra_args(false)->delimiter(',');
    app.add_option("--anova-files", o.anovaFiles)->allow_extra_args(false)->delimiter(',');
    app.add_flag("--overwrite", o.overwrite);
    app.add_option("--lowess-span", span);
    app.add_option("--lowess-iterations", iterations);
    app.add_option("--tables", tablesDir);
    app.add_option("--report", reportDir);
    app.add_option("--threads", threads);
    app.add_option("EXPORT", o.exports);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return commandLineError(e.what(), true);
    }
    if (help) {
        std::cout << kHelp;
        return 0;
    }
    if (version) {
        std::cout << "virelda " << kVersion << "\n";
        return 0;
    }
    auto given = [&](const char* name) { return app.count(name) > 0; };
    if (given("--replicates")) o.replicates = replicates;
    if (given("--channels")) o.channels = channels;
    if (given("--normalize")) o.normalize = normalize;
    if (given("--anova")) o.anova = anova;
    if (given("--out")) o.outDir = outDir;
    if (given("--normalized-file")) o.normalizedFile = normalizedFile;
    if (given("--lowess-span")) o.lowessSpan = span;
    if (given("--lowess-iterations")) o.lowessIterations = iterations;
    if (given("--tables")) o.tablesDir = tablesDir;
    if (o.tablesDir && o.tablesDir->empty()) return commandLineError("--tables wants a folder name");
    if (given("--report")) o.reportDir = reportDir;
    if (o.reportDir && o.reportDir->empty()) return commandLineError("--report wants a folder name");
    if (given("--threads")) {
        o.threads = threads;
    } else {
        const ThreadsFromEnvironment fromEnvironment = threadsFromEnvironment(std::getenv(kThreadsVariable));
        if (fromEnvironment.fault) return commandLineError(*fromEnvironment.fault);
        o.threads = fromEnvironment.threads;
    }

    if (std::optional<std::string> fault = checkOptions(o)) return commandLineError(*fault);
    const int cases = casesOf(o);
    if (std::optional<std::string> exists = existingOutput(o, cases)) return commandLineError(*exists);
    if (o.outDir) {
        std::error_code ec;
        std::filesystem::create_directories(*o.outDir, ec);
        if (ec) return commandLineError("--out: cannot make the folder \"" + *o.outDir + "\": " + ec.message());
    }
    for (const auto& [option, folder] : {std::pair{"--tables", &o.tablesDir}, std::pair{"--report", &o.reportDir}}) {
        if (!*folder) continue;
        std::error_code ec;
        std::filesystem::create_directories(**folder, ec);
        if (ec) return commandLineError(std::string(option) + ": cannot make the folder \"" + **folder + "\": " + ec.message());
    }

    Answers answers = answersFor(o);
    RunSettings settings;
    if (!answers.empty()) settings.answers = &answers;
    // The merge files named after their cases and the top tables are known once the number of
    // channels is: when no option gave it, they are checked right after the set-up dialogue.
    if (cases == 0 && ((o.outDir && o.mergeFiles.empty()) || o.tablesDir) && !o.overwrite)
        settings.afterSetup = [&o](const Dimensions& dims) {
            if (std::optional<std::string> exists = existingOutput(o, dims.NumCases)) {
                commandLineError(*exists);
                throw ProgramExit{2};
            }
        };

    settings.lowessSpan = o.lowessSpan.value_or(kLowessSpan);
    settings.lowessIterations = o.lowessIterations.value_or(kLowessIterations);
    settings.tablesDir = o.tablesDir ? o.tablesDir : o.outDir;
    settings.reportDir = o.reportDir ? o.reportDir : o.outDir;
    settings.threads = o.threads.value_or(0);

    return runOnStandardStreams(settings);
}

}  // namespace virelda
