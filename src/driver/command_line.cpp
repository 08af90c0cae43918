#include "driver/command_line.hpp"

#include "driver/run.hpp"

// The option parser's header defines objects of its own that allocate while the program is
// loaded, before main: the handlers that report a failed allocation are set up first, so that
// even then the run ends with the fatal-error report rather than an abort.
namespace {
[[maybe_unused]] const bool processPrepared = (virelda::prepareProcess(), true);
}  // namespace

#include <CLI/CLI.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <string_view>

#include "console/answers.hpp"
#include "console/output_file.hpp"
#include "driver/options.hpp"
#include "driver/setup.hpp"
#include "input/targets.hpp"
#include "numeric/fatal.hpp"

namespace virelda {

namespace {

// One option of the command line, declared once: its names as the parser takes them, the name
// of its value (empty for a flag), and its help text, whose lines after the first are indented
// under the first by --help.
enum class OptionKind {
    Flag,   // given or not
    Value,  // one value; given again, the parser refuses it
    List,   // repeatable: every value is kept, in order
};

struct OptionInfo {
    const char* names;
    OptionKind kind;
    const char* value;
    const char* help;
};

constexpr OptionInfo kOptionTable[] = {
    {"--replicates", OptionKind::Value, "N|by-name",
     "replicated spots of every gene in each array, in a row; by-name:\n"
     "every spot of one probe ID is one gene, wherever it lies (GenePix\n"
     "and Feature Extraction files)"},
    {"--channels", OptionKind::Value, "N", "channels in each array (2 to 5)"},
    {"--dye", OptionKind::List, "FILE=DYE,DYE,...",
     "the dyes of the channels of one export file, in channel order,\n"
     "used when the files do not name them (repeat for every file)"},
    {"--targets", OptionKind::Value, "FILE",
     "the targets file of GenePix or Feature Extraction scans: one row\n"
     "per array, its scan under FileName (beside the targets file) and\n"
     "the sample in each dye under Cy3 and Cy5. It answers every\n"
     "question about arrays, channels, files and dyes; each case is\n"
     "named after its sample"},
    {"--control", OptionKind::Value, "SAMPLE",
     "the control sample of the targets file (default: the one sample\n"
     "on every array)"},
    {"--foreground", OptionKind::Value, "mean|median",
     "the spot summary read from GenePix and Feature Extraction files\n"
     "(default mean; the background is always the median)"},
    {"--keep-flagged", OptionKind::Flag, "",
     "analyse the spots the scanner flagged (GenePix Flags below 0,\n"
     "Feature Extraction non-uniform or saturated) instead of leaving\n"
     "them out"},
    {"--normalize", OptionKind::Value, "mean|median", "global normalization of every channel"},
    {"--anova", OptionKind::Value, "none|1|2|both", "the ANOVA models fitted and saved (2 arrays or more)"},
    {"--out", OptionKind::Value, "DIR",
     "write every output file into DIR (made when missing) under the\n"
     "names normalized.txt, AnovaTable1.txt, AnovaTable2.txt and one\n"
     "merge file per case named after its label (Case1.txt, ...)"},
    {"--normalized-file", OptionKind::Value, "NAME", "name of the normalized-data file"},
    {"--merge-files", OptionKind::List, "NAME,...", "names of the merge files, one per case"},
    {"--anova-files", OptionKind::List, "NAME,...", "names of the ANOVA tables, one per model saved"},
    {"--overwrite", OptionKind::Flag, "",
     "replace existing output files without asking; without it, an\n"
     "existing file named by these options stops the run before it\n"
     "reads any export (status 2). No output is ever written over an\n"
     "export file or over another output of the same run"},
    {"--lowess-span", OptionKind::Value, "F", "span fraction of the lowess fit, in (0, 1] (default 2/3)"},
    {"--lowess-iterations", OptionKind::Value, "N", "robustness iterations of the lowess fit, 0 to 50 (default 3)"},
    {"--tables", OptionKind::Value, "DIR",
     "also write tidy tables into DIR (made when missing): the\n"
     "normalized data, normalized.tsv; per case a top table,\n"
     "top_case1.tsv, ..., of the field's standard analysis (loess\n"
     "of each array's log ratios, replicate spots averaged, moderated\n"
     "t over the arrays, BH-adjusted p-values, as limma);\n"
     "per ANOVA model saved its fold changes, anova1_foldchanges.tsv,\n"
     "...; with --out they go into its folder unless --tables names\n"
     "another"},
    {"--background", OptionKind::Value, "subtract|normexp|none",
     "the background correction of the top tables' analysis: the\n"
     "background subtracted (default), limma's normal-exponential\n"
     "model with an offset of 50 (normexp), or the foreground alone"},
    {"--duplicate-correlation", OptionKind::Flag, "",
     "the top tables take a gene's replicate spots into the model with\n"
     "their consensus correlation (limma's duplicateCorrelation)\n"
     "instead of averaging them within each array"},
    {"--dye-effect", OptionKind::Flag, "",
     "the top tables' model also estimates a dye effect of every gene\n"
     "(dye-swap experiments: arrays with the case in either dye)"},
    {"--trend", OptionKind::Flag, "",
     "the top tables' variance prior follows the genes' average\n"
     "intensity (limma's eBayes(trend = TRUE))"},
    {"--report", OptionKind::Value, "DIR",
     "also write the quality report, report.html, into DIR (made when\n"
     "missing); with --out it goes into its folder unless --report\n"
     "names another"},
    {"--threads", OptionKind::Value, "N",
     "threads of the phases that share out their work (reading,\n"
     "normalization, tables, statistics, the large files), 1 to 1024;\n"
     "1 runs everything on one thread. Default: the environment\n"
     "variable VIRELDA_THREADS when set (also for an interactive run),\n"
     "else every core the program may use. The console and the\n"
     "output files are the same for every number of threads"},
    {"-h,--help", OptionKind::Flag, "", "show this text and exit"},
    {"-V,--version", OptionKind::Flag, "", "show the version and exit"},
};

constexpr std::string_view kUsage =
    "usage: virelda [OPTIONS] [EXPORT ...]   (run 'virelda --help' for the options)\n";

constexpr std::string_view kHelpHead =
    ": statistical analysis of two- to five-channel cDNA microarray experiments.\n"
    "\n"
    "usage: virelda [OPTIONS] [EXPORT ...]\n"
    "\n"
    "Virelda reads one QuantArray ASCII export, GenePix results file or Agilent Feature\n"
    "Extraction file per array, works out the control and case channels and the dyes,\n"
    "normalizes every channel (mean or median, then a lowess fit of the log ratios), writes a\n"
    "normalized-data file, optionally fits two ANOVA models, and merges the replicated spots of\n"
    "every gene into one result file per case/control ratio.\n"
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
    "Options:\n";

constexpr std::string_view kHelpTail =
    "\n"
    "Example, the bundled experiment (3 arrays, 3 spots per gene, 2 channels) with no question\n"
    "left to the console:\n"
    "\n"
    "    virelda --replicates 3 --channels 2 --normalize mean --anova both --out results \\\n"
    "            examples/dye-swap/*_qa.txt\n"
    "\n"
    "GenePix or Feature Extraction scans described by a targets file, the bundled dye swap:\n"
    "\n"
    "    virelda --targets examples/genepix-swap/targets.txt --control reference \\\n"
    "            --replicates by-name --normalize mean --anova both --out results\n"
    "\n"
    "Exit status: 0 after a run, 1 when the run ends on an error or standard input ends while a\n"
    "question waits, 2 for a bad command line.\n"
    "See the manual page virelda(1) for the dialogue and the output files.\n";

// The option's names as --help shows them: "-h, --help".
std::string shownNames(const OptionInfo& option) {
    std::string names = option.names;
    for (std::size_t comma = names.find(','); comma != std::string::npos; comma = names.find(',', comma + 2))
        names.replace(comma, 1, ", ");
    return names;
}

// Its long name, "--help" of "-h,--help".
std::string_view longName(const OptionInfo& option) {
    std::string_view names = option.names;
    return names.substr(names.rfind(',') == std::string_view::npos ? 0 : names.rfind(',') + 1);
}

std::string helpText() {
    constexpr std::size_t kHelpColumn = 26;
    std::string text = "Virelda " + std::string(kVersion) + std::string(kHelpHead);
    for (const OptionInfo& option : kOptionTable) {
        std::string left = "  " + shownNames(option);
        if (*option.value) left += std::string(" ") + option.value;
        left.append(left.size() < kHelpColumn ? kHelpColumn - left.size() : 1, ' ');
        std::string_view help = option.help;
        for (bool first = true; !help.empty(); first = false) {
            const std::size_t end = help.find('\n');
            text += first ? left : std::string(kHelpColumn, ' ');
            text += help.substr(0, end);
            text += '\n';
            help.remove_prefix(end == std::string_view::npos ? help.size() : end + 1);
        }
    }
    return text + std::string(kHelpTail);
}

const OptionInfo* findOption(std::string_view name) {
    for (const OptionInfo& option : kOptionTable) {
        std::string_view names = option.names;
        for (;;) {
            const std::size_t comma = names.find(',');
            if (names.substr(0, comma) == name) return &option;
            if (comma == std::string_view::npos) break;
            names.remove_prefix(comma + 1);
        }
    }
    return nullptr;
}

// Edit distance of two short words.
std::size_t editDistance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = up;
        }
    }
    return row[b.size()];
}

// The option a mistyped one most likely meant: the nearest long name, where it is near enough
// (a beginning of it, or a few letters off); empty otherwise.
std::string nearestOption(std::string_view typed) {
    if (typed.size() < 3 || typed.size() > 64) return {};
    std::string best;
    std::size_t bestDistance = std::string_view::npos;
    for (const OptionInfo& option : kOptionTable) {
        const std::string_view name = longName(option);
        const bool beginning = name.substr(0, typed.size()) == typed;
        const std::size_t distance = beginning ? 0 : editDistance(typed, name);
        if (distance < bestDistance) best = name, bestDistance = distance;
    }
    return bestDistance <= std::max<std::size_t>(2, typed.size() / 4) ? best : std::string();
}

bool isBlank(std::string_view value) {
    return value.find_first_not_of(" \t\n\r\v\f") == std::string_view::npos;
}

// A bad command line: one line naming the argument or option, status 2. An argument the
// parser does not know is followed by the usage line.
int commandLineError(std::ostream& err, const std::string& message, bool showUsage = false) {
    err << "virelda: " << message << "\n";
    if (showUsage) err << kUsage;
    err.flush();
    return 2;
}

// What the parser would let through unsaid: an option it does not know (told with the option it
// most likely means), and an empty or blank value, which the parser would take as a 0 or as the
// next argument. The first fault, or nothing.
std::optional<std::pair<std::string, bool>> argumentFault(const std::vector<std::string>& args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--") break;  // the rest are export files
        if (arg.size() < 2 || arg[0] != '-') continue;
        const std::size_t eq = arg.find('=');
        const std::string name = arg.substr(0, eq);
        const OptionInfo* option = findOption(name);
        if (option == nullptr) {
            std::string message = "The following argument was not expected: " + arg;
            if (const std::string near = nearestOption(name); !near.empty())
                message += " (did you mean " + near + "?)";
            return std::pair{message, true};
        }
        if (!*option->value) continue;
        if (eq == std::string::npos && i + 1 >= args.size()) continue;  // the parser says it
        const std::string& value = eq != std::string::npos ? arg.substr(eq + 1) : args[++i];
        if (isBlank(value))
            return std::pair{name + ": the value is empty; give " + option->value, false};
    }
    return std::nullopt;
}

// The number a value gives, when the whole value is one.
std::optional<double> wholeNumber(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size()) return std::nullopt;
    return value;
}

// The whole number a value gives (an optional sign, then digits only), when it is one that an
// int holds.
std::optional<int> wholeInt(const std::string& text) {
    const char* first = text.c_str();
    const char* last = first + text.size();
    if (first != last && *first == '+') ++first;
    int value = 0;
    const auto [end, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || end != last || first == last) return std::nullopt;
    return value;
}

// The lists of an option given one or more times, split at every comma; an empty name stays in
// the list, to be reported.
std::vector<std::string> splitLists(const std::vector<std::string>& values) {
    std::vector<std::string> names;
    for (const std::string& value : values) {
        const std::vector<std::string> parts = splitCommas(value);
        names.insert(names.end(), parts.begin(), parts.end());
    }
    return names;
}

// Makes the output folders the options name, each with the folders it lies in. When one cannot
// be made, the folders made so far are taken away again (they are new and empty), so that a
// refused command line leaves the disk as it found it; the fault names the option.
std::optional<std::string> makeOutputFolders(const Options& o) {
    std::vector<std::string> made;
    auto undo = [&] {
        for (auto it = made.rbegin(); it != made.rend(); ++it) ::rmdir(it->c_str());
    };
    for (const auto& [option, folder] : {std::pair{"--out", &o.outDir}, std::pair{"--tables", &o.tablesDir},
                                         std::pair{"--report", &o.reportDir}}) {
        if (!*folder) continue;
        const std::string& path = **folder;
        for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
            const std::string part = path.substr(0, end);
            struct stat st {};
            if (!part.empty() && ::stat(part.c_str(), &st) != 0) {
                if (::mkdir(part.c_str(), 0777) != 0) {
                    const int error = errno;
                    undo();
                    return std::string(option) + ": cannot make the folder \"" + part + "\": " + std::strerror(error);
                }
                made.push_back(part);
            }
            if (end == std::string::npos) break;
        }
    }
    return std::nullopt;
}

}  // namespace

namespace {

// The most a targets file may hold: a row per array.
constexpr std::size_t kMostTargetsBytes = 16 << 20;

// Reads the targets file of --targets: it gives the export files (the scans), the number of
// channels and the names of the cases. The fault as "--targets: ...", or nothing.
std::optional<std::string> takeTargets(Options& o, Targets& targets) {
    const std::string& file = *o.targets;
    if (!o.exports.empty())
        return "--targets: the scans are named by the targets file " + ("\"" + file + "\"") +
               "; give no export file as an argument with it";
    if (const int error = openError(file); error != 0)
        return "--targets: " + ("\"" + file + "\"") + " cannot be opened: " + std::strerror(error);
    std::ifstream in(file, std::ios::binary);
    std::string text;
    char buffer[1 << 14];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
        if (text.size() > kMostTargetsBytes)
            return "--targets: " + ("\"" + file + "\"") + " is larger than a targets file can be (16 MB)";
    }
    if (in.bad()) return "--targets: " + ("\"" + file + "\"") + " cannot be read";
    if (std::optional<std::string> fault = readTargets(text, file, o.control, targets)) return "--targets: " + *fault;
    if (o.channels && static_cast<std::size_t>(*o.channels) != targets.dyes.size())
        return "--channels: " + std::to_string(*o.channels) + " channels, but the targets file names " +
               std::to_string(targets.dyes.size()) + " dyes";
    o.exports = targets.fileNames;
    o.channels = static_cast<int>(targets.dyes.size());
    o.caseNames = targets.cases;
    return std::nullopt;
}

// Parses the arguments into `o`, each value converted and named with its option when it is not
// what the option takes. The exit status when the program ends here (--help, --version, a bad
// command line), else nothing.
std::optional<int> parseArguments(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                                  Options& o) {
    if (auto fault = argumentFault(args)) return commandLineError(err, fault->first, fault->second);

    // Every option of the table is declared to the parser as text; the values are converted
    // and checked here and in checkOptions, each fault named with its option.
    CLI::App app{"virelda"};
    app.set_help_flag();
    std::map<std::string, bool> flags;
    std::map<std::string, std::string> values;
    std::map<std::string, std::vector<std::string>> lists;
    for (const OptionInfo& option : kOptionTable) {
        const std::string name(longName(option));
        switch (option.kind) {
            case OptionKind::Flag: app.add_flag(option.names, flags[name]); break;
            case OptionKind::Value: app.add_option(option.names, values[name]); break;
            case OptionKind::List: app.add_option(option.names, lists[name])->allow_extra_args(false); break;
        }
    }
    app.add_option("EXPORT", o.exports);
    try {
        std::vector<std::string> reversed(args.rbegin(), args.rend());
        app.parse(reversed);
    } catch (const CLI::ParseError& e) {
        return commandLineError(err, e.what(), true);
    }
    if (flags["--help"]) {
        out << helpText();
        out.flush();
        return 0;
    }
    if (flags["--version"]) {
        out << "virelda " << kVersion << "\n";
        out.flush();
        return 0;
    }
    auto given = [&](const char* name) { return app.count(name) > 0; };
    std::optional<std::string> badNumber;
    // A whole number of the option `name`, when it was given.
    auto number = [&](const char* name, std::optional<int>& to) {
        if (badNumber || !given(name)) return;
        if (std::optional<int> n = wholeInt(values[name])) to = n;
        else badNumber = std::string(name) + ": \"" + values[name] + "\" is not a whole number";
    };
    auto text = [&](const char* name, std::optional<std::string>& to) {
        if (given(name)) to = values[name];
    };
    if (given("--replicates") && values["--replicates"] == "by-name")
        o.replicatesByName = true;
    else
        number("--replicates", o.replicates);
    number("--channels", o.channels);
    number("--lowess-iterations", o.lowessIterations);
    number("--threads", o.threads);
    if (badNumber) return commandLineError(err, *badNumber);
    text("--normalize", o.normalize);
    text("--anova", o.anova);
    text("--out", o.outDir);
    text("--normalized-file", o.normalizedFile);
    text("--tables", o.tablesDir);
    text("--report", o.reportDir);
    text("--targets", o.targets);
    text("--control", o.control);
    text("--foreground", o.foreground);
    o.keepFlagged = flags["--keep-flagged"];
    text("--background", o.background);
    o.duplicateCorrelation = flags["--duplicate-correlation"];
    o.dyeEffect = flags["--dye-effect"];
    o.trend = flags["--trend"];
    o.dyes = lists["--dye"];
    o.mergeFiles = splitLists(lists["--merge-files"]);
    o.anovaFiles = splitLists(lists["--anova-files"]);
    o.overwrite = flags["--overwrite"];
    if (given("--lowess-span")) {
        const std::string& span = values["--lowess-span"];
        const std::optional<double> value = wholeNumber(span);
        if (!value) return commandLineError(err, "--lowess-span: \"" + span + "\" is not a number");
        o.lowessSpan = *value;
        o.lowessSpanText = span;
    }
    if (!given("--threads")) {
        const ThreadsFromEnvironment fromEnvironment = threadsFromEnvironment(std::getenv(kThreadsVariable));
        if (fromEnvironment.fault) return commandLineError(err, *fromEnvironment.fault);
        o.threads = fromEnvironment.threads;
    }
    return std::nullopt;
}

}  // namespace

std::optional<int> prepareRun(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                              PreparedRun& prepared) {
    Options& o = prepared.options;
    if (std::optional<int> status = parseArguments(args, out, err, o)) return status;
    if (o.targets)
        if (std::optional<std::string> fault = takeTargets(o, prepared.targets)) return commandLineError(err, *fault);
    if (std::optional<std::string> fault = checkOptions(o)) return commandLineError(err, *fault);
    const int cases = casesOf(o);
    if (std::optional<std::string> fault = outputFault(o, cases)) return commandLineError(err, *fault);
    // Every check is done: only now are the folders made.
    if (std::optional<std::string> fault = makeOutputFolders(o)) return commandLineError(err, *fault);

    prepared.answers = answersFor(o);
    RunSettings& settings = prepared.settings;
    if (!prepared.answers.empty()) settings.answers = &prepared.answers;
    // The merge files named after their cases and the top tables are known once the number of
    // channels is: when no option gave it, they are checked right after the set-up dialogue.
    if (cases == 0 && (o.outDir || o.tablesDir))
        settings.afterSetup = [&o, &err](const Dimensions& dims) {
            if (std::optional<std::string> fault = outputFault(o, dims.NumCases)) {
                commandLineError(err, *fault);
                throw ProgramExit{2};
            }
        };

    settings.lowessSpan = o.lowessSpan.value_or(kLowessSpan);
    settings.lowessIterations = o.lowessIterations.value_or(kLowessIterations);
    settings.tablesDir = o.tablesDir ? o.tablesDir : o.outDir;
    settings.reportDir = o.reportDir ? o.reportDir : o.outDir;
    settings.threads = o.threads.value_or(0);
    settings.scan.foreground = o.foreground == "median" ? Foreground::Median : Foreground::Mean;
    settings.scan.keepFlagged = o.keepFlagged;
    settings.scan.byName = o.replicatesByName;
    settings.background = o.background == "normexp" ? BackgroundMethod::Normexp
                          : o.background == "none"  ? BackgroundMethod::None
                                                    : BackgroundMethod::Subtract;
    settings.duplicateCorrelation = o.duplicateCorrelation;
    settings.dyeEffect = o.dyeEffect;
    settings.trend = o.trend;
    if (o.targets) settings.scan.targets = &prepared.targets;
    return std::nullopt;
}

int mainEntry(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    PreparedRun prepared;
    if (std::optional<int> status = prepareRun(args, std::cout, std::cerr, prepared)) return *status;
    return runOnStandardStreams(prepared.settings);
}

}  // namespace virelda
