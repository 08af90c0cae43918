/*
 * Turns parsed options into answers for the dialogue, after checking that their values fit
 * together and that the files they name can be written. checkOptions has to pass first, since
 * answersFor reads the dye lists and table names without testing them again. answersFor and
 * namedOutputs build the same output paths through inOutDir and mergeDefaultName, one for the
 * dialogue and one for the checks, so a change to a default name belongs in both. outputFault and
 * existingOutput then judge that list against the file system. A check returns the message for the
 * first fault it meets, or nothing.
 */
#include "driver/options.hpp"

#include <cctype>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>
#include <string_view>
#include <vector>

#include "console/format.hpp"
#include "console/output_file.hpp"
#include "input/design.hpp"
#include "input/run_types.hpp"
#include "normalize/lowess_normalization.hpp"
#include "report/quality_report.hpp"
#include "results/array_quality.hpp"
#include "results/top_tables.hpp"

namespace virelda {

namespace {

namespace fs = std::filesystem;

// "FILE=S1,S2,..." split at the last '=' (a file name may hold one, a dye symbol may not).
struct DyeList {
    // Matched as text against the export arguments, so it has to be spelled as it is there.
    std::string file;
    // In channel order: index 0 is the dye of channel 1. Empty entries are kept here and refused
    // by exportFault.
    std::vector<std::string> symbols;
};

// "a=b.txt=Cy3,Cy5" gives the file "a=b.txt" and the symbols "Cy3" and "Cy5". Nothing is returned
// when there is no '=', or when either side of the last one is empty.
std::optional<DyeList> parseDyes(const std::string& value) {
    const std::size_t eq = value.rfind('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == value.size()) return std::nullopt;
    return DyeList{value.substr(0, eq), splitCommas(std::string_view(value).substr(eq + 1))};
}

// An empty text has no blank, so callers that refuse empty names test for that separately.
bool hasBlank(std::string_view s) {
    for (char ch : s)
        if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\v' || ch == '\f') return true;
    return false;
}

// How many ANOVA tables are asked for: 0, 1 or 2. Any unknown word would count as one model, which
// is why valueFault refuses such words first.
int anovaModels(const Options& o) {
    if (!o.anova || *o.anova == "none") return 0;
    return *o.anova == "both" ? 2 : 1;
}

// A name given by an option, placed in the output folder when there is one.
std::string inOutDir(const Options& o, const std::string& name) {
    // With --out res, "a.txt" becomes "res/a.txt" and "sub/a.txt" becomes "res/sub/a.txt", while
    // "/data/a.txt" stays as it is.
    if (!o.outDir || fs::path(name).is_absolute()) return name;
    return (fs::path(*o.outDir) / name).string();
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

}  // namespace

// Empty pieces are kept: "a,,b" gives "a", "" and "b", and an empty text gives one empty piece.
// The result therefore has at least one element, and callers can detect a missing entry.
std::vector<std::string> splitCommas(std::string_view text) {
    std::vector<std::string> parts;
    for (;;) {
        const std::size_t comma = text.find(',');
        // Without a further comma, substr takes the whole rest, so the last piece has to be stored
        // before the return below.
        parts.emplace_back(text.substr(0, comma));
        if (comma == std::string_view::npos) return parts;
        text.remove_prefix(comma + 1);
    }
}

// One case fewer than channels: 3 channels give 2 cases. 0 means that --channels was not given and
// the number is still open.
int casesOf(const Options& o) { return o.channels ? *o.channels - 1 : 0; }

// Empty when both settings equal the defaults. The span is compared exactly, so a rounded value
// that is merely close to the default is still reported.
std::string lowessNote(double span, int iterations) {
    if (span == kLowessSpan && iterations == kLowessIterations) return {};
    // The shortest text that reads back as the same double takes at most 24 characters, so the
    // buffer suffices and the conversion's error code needs no test.
    char shortest[32];
    const auto end = std::to_chars(shortest, shortest + sizeof shortest, span).ptr;
    return "Lowess settings: span " + std::string(shortest, end) + ", " + std::to_string(iterations) +
           (iterations == 1 ? " robustness iteration" : " robustness iterations") + " (the defaults are 2/3 and 3).";
}

// k indexes CaseStr directly, without a range check, so the caller must pass a case number that
// the table holds.
std::string mergeDefaultName(int k) { return std::string(CaseStr[k]) + ".txt"; }

// Names the file after case k, counted from 1, and falls back to the fixed name when no case name
// is known for it. "Drug A/B" becomes "Drug_A_B.txt". Different case names can end up alike, as "a
// b" and "a_b" do; outputFault then refuses the pair as two outputs of one file.
std::string mergeDefaultName(const Options& o, int k) {
    if (k < 1 || static_cast<std::size_t>(k) > o.caseNames.size()) return mergeDefaultName(k);
    std::string name = o.caseNames[static_cast<std::size_t>(k - 1)];
    // Replacing '/' keeps the name inside its folder, and replacing blanks keeps it one word. The
    // cast is needed because isalnum is undefined for negative char values.
    for (char& ch : name)
        if (!(std::isalnum(static_cast<unsigned char>(ch)) || ch == '.' || ch == '-' || ch == '_')) ch = '_';
    // A name made of dots alone would lead to a folder.
    if (name.find_first_not_of('.') == std::string::npos) name = "_" + name;
    return name + ".txt";
}

// An unset or empty variable gives neither a number nor a message; otherwise exactly one of the
// two is filled.
ThreadsFromEnvironment threadsFromEnvironment(const char* value) {
    if (value == nullptr || *value == '\0') return {};
    int n = 0;
    const char* end = value + std::strlen(value);
    const auto [ptr, ec] = std::from_chars(value, end, n);
    // from_chars stops at the first character that is no digit, so "8x" converts to 8 but leaves
    // ptr short of end and is refused. Leading blanks and a '+' are refused too, and a number too
    // large for int comes back as an error in ec.
    if (ec != std::errc() || ptr != end || n < 1 || n > kMostThreads)
        return {std::nullopt, std::string(kThreadsVariable) + ": " + quoted(value) +
                                  " is not a number of threads from 1 to " + std::to_string(kMostThreads)};
    return {n, std::nullopt};
}

namespace {

// The values that stand alone: counts, methods, the lowess settings, the threads.
std::optional<std::string> valueFault(const Options& o) {
    // Here and below, an option that was not given passes, since its question stays open for the
    // dialogue.
    if (o.replicates && *o.replicates <= 0)
        return "--replicates: " + std::to_string(*o.replicates) + " is not a positive number of spots";
    // These bounds give 1 to 4 cases. The limit of 4 names for --merge-files and the loop over
    // possible cases in answersFor rest on them.
    if (o.channels && (*o.channels < 2 || *o.channels > 5))
        return "--channels: " + std::to_string(*o.channels) + " is not a number of channels from 2 to 5";
    // answersFor takes every word other than "mean" for the median, so a misspelled method has to
    // be stopped here.
    if (o.normalize && *o.normalize != "mean" && *o.normalize != "median")
        return "--normalize: " + quoted(*o.normalize) + " is neither mean nor median";
    if (o.anova && *o.anova != "none" && *o.anova != "1" && *o.anova != "2" && *o.anova != "both")
        return "--anova: " + quoted(*o.anova) + " is not a model: give none, 1, 2 or both";
    // Written as the negation of the valid range so that NaN, for which every comparison is false,
    // is refused as well. The message prefers the text as typed over the converted number.
    if (o.lowessSpan && !(*o.lowessSpan > 0.0 && *o.lowessSpan <= 1.0))
        return "--lowess-span: " + (o.lowessSpanText.empty() ? sformat("%g", *o.lowessSpan) : o.lowessSpanText) +
               " is outside (0, 1]";
    // Zero is accepted: it asks for a fit without robustness iterations.
    if (o.lowessIterations && *o.lowessIterations < 0)
        return "--lowess-iterations: " + std::to_string(*o.lowessIterations) + " is a negative count";
    if (o.lowessIterations && *o.lowessIterations > kMostLowessIterations)
        return "--lowess-iterations: " + std::to_string(*o.lowessIterations) + " is more than " +
               std::to_string(kMostLowessIterations) + " (robustness iterations beyond a few dozen change nothing)";
    if (o.foreground && *o.foreground != "mean" && *o.foreground != "median")
        return "--foreground: " + quoted(*o.foreground) + " is neither mean nor median";
    if (o.background && *o.background != "subtract" && *o.background != "normexp" && *o.background != "none")
        return "--background: " + quoted(*o.background) + " is not a correction: give subtract, normexp or none";
    // The top tables' analysis is made for the tables and the report only.
    if (!o.tablesDir && !o.reportDir && !o.outDir) {
        // Picks the first of these options that is set, in this order, so that the message can
        // name it: with both --dye-effect and --trend it names --dye-effect. Null means that none
        // was given and nothing is wrong.
        const char* option = o.background ? "--background"
                             : o.duplicateCorrelation ? "--duplicate-correlation"
                             : o.dyeEffect ? "--dye-effect"
                             : o.trend ? "--trend"
                                       : nullptr;
        if (option)
            return std::string(option) +
                   ": it changes the analysis of the top tables and the report; give --tables, --report or --out "
                   "with it";
    }
    if (o.control && !o.targets) return "--control: it names a sample of a targets file; give --targets with it";
    if (o.threads && (*o.threads < 1 || *o.threads > kMostThreads))
        return "--threads: " + std::to_string(*o.threads) + " is not a number of threads from 1 to " +
               std::to_string(kMostThreads);
    return std::nullopt;
}

// Export files: each answers one "Array a:" question, so each must be a name the set-up dialogue
// accepts: one word, readable, not used twice. Then the dyes, one list per export file.
std::optional<std::string> exportFault(const Options& o) {
    // Also serves the dye lists below, which may name only files found in this set.
    std::set<std::string> seen;
    for (const std::string& name : o.exports) {
        if (name.empty() || hasBlank(name))
            return "export file " + quoted(name) + ": a file name with blanks cannot be given (rename the file)";
        // The result is an errno value, with 0 for a file that opens.
        if (const int error = openError(name); error != 0)
            return "export file " + quoted(name) + " cannot be opened: " + std::strerror(error);
        if (!seen.insert(name).second) return "export file " + quoted(name) + " is given twice";
    }

    std::set<std::string> dyed;
    // 0 means that no list has been read yet. It cannot be mistaken for a real count, because
    // splitCommas returns at least one piece.
    std::size_t symbolsPerFile = 0;
    for (const std::string& value : o.dyes) {
        const std::optional<DyeList> list = parseDyes(value);
        if (!list) return "--dye: " + quoted(value) + " is not FILE=SYMBOL,SYMBOL,...";
        if (!seen.count(list->file))
            return "--dye: " + quoted(list->file) + " is not one of the export files given as arguments";
        if (!dyed.insert(list->file).second) return "--dye: the dyes of " + quoted(list->file) + " are given twice";
        // When --channels is left open, the lists are only held to the length of the first: after
        // "a.txt=Cy3,Cy5", a list of three dyes for b.txt is refused by the next test.
        if (o.channels && list->symbols.size() != static_cast<std::size_t>(*o.channels))
            return "--dye: " + quoted(value) + " gives " + std::to_string(list->symbols.size()) +
                   " dyes for " + std::to_string(*o.channels) + " channels";
        if (symbolsPerFile != 0 && list->symbols.size() != symbolsPerFile)
            return "--dye: " + quoted(value) + " gives another number of dyes than the first --dye";
        symbolsPerFile = list->symbols.size();
        // The empty test catches a doubled or trailing comma, as in "a.txt=Cy3,,Cy5".
        for (const std::string& symbol : list->symbols)
            if (symbol.empty() || hasBlank(symbol) || symbol.size() > static_cast<std::size_t>(kChannelNameWidth))
                return "--dye: " + quoted(symbol) + " is not a dye symbol of 1 to " +
                       std::to_string(kChannelNameWidth) + " characters without blanks";
    }
    return std::nullopt;
}

// The names of the output files and folder, and their number against the cases and models.
std::optional<std::string> outputNameFault(const Options& o) {
    // Shared by the three file options; the option's name is passed in so that the message can
    // start with it.
    auto checkName = [](const char* option, const std::string& name) -> std::optional<std::string> {
        if (name.empty()) return std::string(option) + ": an empty name; give one name per file";
        if (hasBlank(name))
            return std::string(option) + ": " + quoted(name) + " is not a file name without blanks";
        return std::nullopt;
    };
    if (o.normalizedFile)
        if (auto e = checkName("--normalized-file", *o.normalizedFile)) return e;
    for (const std::string& name : o.mergeFiles)
        if (auto e = checkName("--merge-files", name)) return e;
    for (const std::string& name : o.anovaFiles)
        if (auto e = checkName("--anova-files", name)) return e;
    if (o.outDir && hasBlank(*o.outDir)) return "--out: " + quoted(*o.outDir) + " is not a folder name without blanks";
    if (!o.mergeFiles.empty()) {
        // With 3 channels exactly 2 names are needed. Without --channels the number of cases is
        // unknown here, and only the upper limit below can be tested.
        if (o.channels && o.mergeFiles.size() != static_cast<std::size_t>(casesOf(o)))
            return "--merge-files: " + std::to_string(o.mergeFiles.size()) + " names for " +
                   std::to_string(casesOf(o)) + (casesOf(o) == 1 ? " case" : " cases");
        if (o.mergeFiles.size() > 4) return "--merge-files: more names than a run has cases (at most 4)";
    }
    if (!o.anovaFiles.empty()) {
        // Covers both a missing --anova and "none", since anovaModels gives 0 for either.
        if (anovaModels(o) == 0) return "--anova-files: give --anova 1, 2 or both with it";
        if (o.anovaFiles.size() != static_cast<std::size_t>(anovaModels(o)))
            return "--anova-files: " + std::to_string(o.anovaFiles.size()) + " names for " +
                   std::to_string(anovaModels(o)) + (anovaModels(o) == 1 ? " table" : " tables");
    }
    if (o.outDir) {
        // The error code keeps these calls from throwing. A folder that does not exist yet passes
        // here; outputFault finds out whether it can be made.
        std::error_code ec;
        if (fs::exists(*o.outDir, ec) && !fs::is_directory(*o.outDir, ec))
            return "--out: " + quoted(*o.outDir) + " exists and is not a folder";
    }
    return std::nullopt;
}

}  // namespace

// The values come first because the later checks cast the number of channels to an unsigned size,
// which needs the range 2 to 5 to hold already.
std::optional<std::string> checkOptions(const Options& o) {
    if (auto fault = valueFault(o)) return fault;
    if (auto fault = exportFault(o)) return fault;
    return outputNameFault(o);
}

// Needs options that checkOptions has passed. Arrays, channels, cases and tables are numbered from
// 1 in the questions but from 0 in the option lists, hence the shifts by one. An option that was
// not given leaves its question without an answer.
Answers answersFor(const Options& o) {
    Answers answers;
    if (!o.exports.empty()) {
        answers.set(Ask{Question::NumArrays}, std::to_string(o.exports.size()));
        for (std::size_t i = 0; i < o.exports.size(); ++i)
            answers.set(Ask{Question::ExportFile, static_cast<int>(i) + 1}, o.exports[i]);
    }
    if (o.replicates) answers.set(Ask{Question::NumReplicates}, std::to_string(*o.replicates));
    if (o.channels) answers.set(Ask{Question::NumChannels}, std::to_string(*o.channels));

    for (const std::string& value : o.dyes) {
        // Dereferenced without a test because exportFault has refused every value that parseDyes
        // cannot split.
        const DyeList list = *parseDyes(value);
        // Finds the array number of the file. With the exports a.txt and b.txt, "b.txt=Cy3,Cy5"
        // answers the dye questions (2, 1) with Cy3 and (2, 2) with Cy5.
        for (std::size_t i = 0; i < o.exports.size(); ++i) {
            if (o.exports[i] != list.file) continue;
            for (std::size_t c = 0; c < list.symbols.size(); ++c)
                answers.set(Ask{Question::Dye, static_cast<int>(i) + 1, static_cast<int>(c) + 1}, list.symbols[c]);
        }
    }
    if (!o.dyes.empty()) answers.set(Ask{Question::DyesConfirmed}, "y");

    // The dialogue takes the method as a menu number, not as a word.
    if (o.normalize) answers.set(Ask{Question::NormMethod}, *o.normalize == "mean" ? "1" : "2");

    if (o.normalizedFile)
        answers.set(Ask{Question::NormalizedFile}, inOutDir(o, *o.normalizedFile));
    else if (o.outDir)
        answers.set(Ask{Question::NormalizedFile}, inOutDir(o, "normalized.txt"));

    if (o.anova) {
        const int models = anovaModels(o);
        answers.set(Ask{Question::AnovaRun}, models > 0 ? "y" : "n");
        if (models > 0) {
            // "both" starts with model 1 and reaches model 2 through the question about the other
            // model.
            answers.set(Ask{Question::AnovaModel}, *o.anova == "2" ? "2" : "1");
            answers.set(Ask{Question::AnovaOtherModel}, models == 2 ? "y" : "n");
            // n counts the saved tables in order and is not the model's number: with --anova 2 the
            // single table is n = 1 and its default name is AnovaTable1.txt.
            for (int n = 1; n <= models; ++n) {
                answers.set(Ask{Question::AnovaSave, n}, "y");
                std::string name;
                if (!o.anovaFiles.empty())
                    name = inOutDir(o, o.anovaFiles[static_cast<std::size_t>(n - 1)]);
                else if (o.outDir)
                    name = inOutDir(o, "AnovaTable" + std::to_string(n) + ".txt");
                // Without a name the table goes under the dialogue's own default name.
                answers.set(Ask{Question::AnovaDefaultName, n}, name.empty() ? "y" : "n");
                if (!name.empty()) answers.set(Ask{Question::AnovaFile, n}, name);
            }
        }
    }

    if (!o.mergeFiles.empty()) {
        for (std::size_t k = 0; k < o.mergeFiles.size(); ++k)
            answers.set(Ask{Question::MergeFile, static_cast<int>(k) + 1}, inOutDir(o, o.mergeFiles[k]));
    } else if (o.outDir) {
        // Every possible case: the cases a run does not have are never asked.
        for (int k = 1; k <= 4; ++k) answers.set(Ask{Question::MergeFile, k}, inOutDir(o, mergeDefaultName(o, k)));
    }

    // Takes a bare question instead of a numbered Ask, so the answer is not tied to one array or
    // file.
    if (o.overwrite) answers.setStanding(Question::Overwrite, "y");
    return answers;
}

// Lists each output with the option that led to it, which the messages then quote. numCases comes
// from the caller because --channels may be absent; it sets how many default case files and top
// tables are listed.
std::vector<NamedOutput> namedOutputs(const Options& o, int numCases) {
    std::vector<NamedOutput> outputs;
    if (o.normalizedFile)
        outputs.push_back({"--normalized-file", inOutDir(o, *o.normalizedFile)});
    else if (o.outDir)
        outputs.push_back({"--out", inOutDir(o, "normalized.txt")});
    // One export file given: one array, and no ANOVA is offered.
    const int models = o.exports.size() == 1 ? 0 : anovaModels(o);
    // Follows the numbering and the name choice of answersFor, so that the path checked is the
    // path answered.
    for (int n = 1; n <= models; ++n) {
        if (!o.anovaFiles.empty())
            outputs.push_back({"--anova-files", inOutDir(o, o.anovaFiles[static_cast<std::size_t>(n - 1)])});
        else
            outputs.push_back({o.outDir ? "--out" : "--anova", inOutDir(o, "AnovaTable" + std::to_string(n) + ".txt")});
    }
    for (std::size_t k = 0; k < o.mergeFiles.size(); ++k) outputs.push_back({"--merge-files", inOutDir(o, o.mergeFiles[k])});
    if (o.mergeFiles.empty() && o.outDir)
        for (int k = 1; k <= numCases; ++k) outputs.push_back({"--out", inOutDir(o, mergeDefaultName(o, k))});
    // The tables, under their fixed names in the folder of --tables, else of --out: a top table
    // per case, and a fold-change table per ANOVA model that --anova saves.
    if (const std::optional<std::string>& folder = o.tablesDir ? o.tablesDir : o.outDir) {
        // Names the option that chose the folder, so a message about a table points at what the
        // user has to change.
        const char* option = o.tablesDir ? "--tables" : "--out";
        outputs.push_back({option, (fs::path(*folder) / kNormalizedTableName).string()});
        for (int k = 1; k <= numCases; ++k) outputs.push_back({option, (fs::path(*folder) / topTableName(k)).string()});
        // These are model numbers, not a count: "--anova 2" gives {2}, so the fold-change table is
        // named after model 2 although the ANOVA table above is number 1.
        const std::vector<int> saved = !o.anova || o.exports.size() == 1 ? std::vector<int>{}
                                       : *o.anova == "both"             ? std::vector<int>{1, 2}
                                       : *o.anova == "1"                ? std::vector<int>{1}
                                       : *o.anova == "2"                ? std::vector<int>{2}
                                                                        : std::vector<int>{};
        for (int model : saved) outputs.push_back({option, (fs::path(*folder) / foldChangeTableName(model)).string()});
    }
    // The quality report, in the folder of --report, else of --out.
    if (const std::optional<std::string>& folder = o.reportDir ? o.reportDir : o.outDir)
    {
        outputs.push_back({o.reportDir ? "--report" : "--out", (fs::path(*folder) / kReportName).string()});
        outputs.push_back({o.reportDir ? "--report" : "--out", (fs::path(*folder) / kQualityTableName).string()});
    }
    return outputs;
}

// Reports the first existing file in the order of namedOutputs. With --overwrite nothing is looked
// up.
std::optional<std::string> existingOutput(const Options& o, int numCases) {
    if (o.overwrite) return std::nullopt;
    for (const NamedOutput& output : namedOutputs(o, numCases))
        if (fileExists(output.path))
            return output.option + ": " + quoted(output.path) +
                   " exists; give --overwrite to replace it, or another name";
    return std::nullopt;
}

}  // namespace virelda

namespace virelda {

namespace {

// Why nothing can be written into the folder `dir` (which exists): an error number, or 0.
int folderError(const fs::path& dir) {
    struct stat st {};
    // stat follows links, so a link to a folder is judged by the folder it leads to.
    if (::stat(dir.c_str(), &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    struct statvfs fsInfo {};
    // If statvfs itself fails, the question is left to the access test below.
    if (::statvfs(dir.c_str(), &fsInfo) == 0 && (fsInfo.f_flag & ST_RDONLY) != 0) return EROFS;
    // Creating a file in a folder takes both write and search permission on it.
    if (::access(dir.c_str(), W_OK | X_OK) != 0) return errno;
    return 0;
}

// Why the folder `dir` can be neither written nor made ("the folder ... cannot be ..."): the
// first folder on its path that exists (`dir` itself, or where it would be made) must take new
// files. "" when it can.
std::string folderFault(const fs::path& dir) {
    // A bare file name has an empty parent path, which stands for the current folder.
    fs::path existing = dir.empty() ? fs::path(".") : dir;
    std::error_code ec;
    // Climbs to the nearest folder that exists: for "res/run1/plots" with only "res" present it
    // stops at "res". The conditions on the path end the climb at the root or at a relative path's
    // first part.
    while (!fs::exists(existing, ec) && existing.has_relative_path() && existing.has_parent_path() &&
           existing.parent_path() != existing)
        existing = existing.parent_path();
    // A relative path of which no part exists would be made in the current folder, so that one is
    // tested instead.
    if (!fs::exists(existing, ec) && existing.is_relative()) existing = ".";
    const int error = folderError(existing);
    if (error == 0) return {};
    // If the climb never left `dir`, the folder itself is at fault; otherwise it is the place
    // where it would be made, and the message names both.
    if (existing == dir || dir.empty())
        return "the folder " + quoted(dir.empty() ? "." : dir.string()) + " cannot be written: " + std::strerror(error);
    return "the folder " + quoted(dir.string()) + " cannot be made in " + quoted(existing.string()) + ": " +
           std::strerror(error);
}

// A file as an output names it: the entry when it exists (a link as itself), else its folder's
// resolved path and its name, so that every spelling of one file gives the same key.
std::string outputKey(const std::string& path) {
    // lstat does not follow links. Device and inode numbers are the same for two hard links to one
    // file, so these share a key. The "@" sets such keys apart from the path keys below.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0)
        return "@" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    const fs::path p(path);
    std::error_code ec;
    // weakly_canonical accepts a path whose last parts do not exist yet. In the folder /work, both
    // "a.txt" and "./a.txt" give "/work/a.txt".
    fs::path folder = fs::weakly_canonical(p.parent_path().empty() ? fs::path(".") : p.parent_path(), ec);
    if (ec) folder = fs::absolute(p.parent_path(), ec);
    return (folder / p.filename()).lexically_normal().string();
}

}  // namespace

// The test for existing files comes last because it is the one --overwrite turns off. An output
// that is also an input exists too, and must be refused as such instead of with the advice to give
// --overwrite.
std::optional<std::string> outputFault(const Options& o, int numCases) {
    const std::vector<NamedOutput> outputs = namedOutputs(o, numCases);

    // The folders: those the options name, and every output's own.
    for (const auto& [option, folder] : {std::pair{"--out", &o.outDir}, std::pair{"--tables", &o.tablesDir},
                                         std::pair{"--report", &o.reportDir}}) {
        // `folder` points to the optional, so one star gives the optional and two give the name in
        // it.
        if (!*folder) continue;
        std::error_code ec;
        if (fs::exists(**folder, ec) && !fs::is_directory(**folder, ec))
            return std::string(option) + ": " + quoted(**folder) + " exists and is not a folder";
        if (const std::string fault = folderFault(**folder); !fault.empty()) return std::string(option) + ": " + fault;
    }
    for (const NamedOutput& output : outputs) {
        std::error_code ec;
        // A folder in the place of an output has to be caught here, since --overwrite would skip
        // the later test for existing files.
        if (fs::is_directory(output.path, ec))
            return output.option + ": " + quoted(output.path) + " is a folder, not a file";
        // An output may lie outside the folders tested above, through an absolute name or one with
        // a subfolder.
        if (const std::string fault = folderFault(fs::path(output.path).parent_path()); !fault.empty())
            return output.option + ": " + quoted(output.path) + ": " + fault;
    }

    // The inputs, which no output may reach, however it is spelled or linked.
    struct Input {
        FileIdentity id;
        // Points into the options, which outlive this list.
        const std::string* name;
        const char* kind;
    };
    std::vector<Input> inputs;
    for (const std::string& name : o.exports)
        for (const FileIdentity& id : identitiesOf(name)) inputs.push_back({id, &name, "the export file "});
    if (o.targets)
        for (const FileIdentity& id : identitiesOf(*o.targets)) inputs.push_back({id, &*o.targets, "the targets file "});
    // Compares file identities instead of names, so an input reached under another spelling is
    // still recognized.
    for (const NamedOutput& output : outputs)
        for (const FileIdentity& id : identitiesOf(output.path))
            for (const Input& input : inputs)
                if (id == input.id)
                    return output.option + ": " + quoted(output.path) + " is " + input.kind + quoted(*input.name) +
                           "; no output is written over an input";

    // Two outputs of one file: the later would replace the earlier.
    std::vector<std::string> keys;
    for (const NamedOutput& output : outputs) keys.push_back(outputKey(output.path));
    // Each pair is compared once, and the message starts with the later output. With
    // --normalized-file a.txt and --merge-files ./a.txt it blames --merge-files and adds "a.txt"
    // in brackets, because the two spellings differ.
    for (std::size_t i = 0; i < outputs.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (keys[i] == keys[j])
                return outputs[i].option + ": " + quoted(outputs[i].path) + " is also the file of " +
                       outputs[j].option + (outputs[j].path != outputs[i].path ? " (" + quoted(outputs[j].path) + ")" : "") +
                       "; every output needs a file of its own";

    return existingOutput(o, numCases);
}

}  // namespace virelda
