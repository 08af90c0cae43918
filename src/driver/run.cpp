#include "driver/run.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <istream>
#include <new>
#include <ostream>
#include <stdexcept>
#include <iostream>
#include <string>
#include <string_view>
#include <utility>

#include "anova/dialogue.hpp"
#include "console/console.hpp"
#include "console/format.hpp"
#include "console/output_file.hpp"
#include "driver/options.hpp"
#include "driver/setup.hpp"
#include "input/design.hpp"
#include "input/run_types.hpp"
#include "input/reader.hpp"
#include "input/scanner_experiment.hpp"
#include "normalize/global.hpp"
#include "normalize/lowess_normalization.hpp"
#include "normalize/tables.hpp"
#include "numeric/fatal.hpp"
#include "numeric/parallel.hpp"
#include "numeric/table_memory.hpp"
#include "input/text.hpp"
#include "results/merge_files.hpp"
#include "results/normalized_file.hpp"
#include "results/replicates.hpp"
#include "normalize/ma_loess.hpp"
#include "results/gene_tests.hpp"
#include "results/top_tables.hpp"
#include "report/quality_report.hpp"
#include "results/array_quality.hpp"
#include "driver/slide_grid.hpp"

namespace virelda {

namespace {

// A later export that names its spots otherwise than array 1 is merged all the same (the result
// files carry the last file's names); the user is told on standard error, so that the console
// text and the output files stay as they are.
void warnOfOtherNames(std::ostream& err, const ExportFiles& files, int a, const Dimensions& dims,
                      const NameMismatch& m) {
    if (m.spots == 0) return;
    err << "Warning: " << files.name(a) << " gives " << m.spots << " of its " << dims.SpotNumber
        << " spots another gene name than " << files.name(1) << "; the first is spot " << m.firstSpot << ": \""
        << visible(m.arrayOne) << "\" in " << files.name(1) << ", \"" << visible(m.here) << "\" in "
        << files.name(a) << ". The result files carry the names of the last array.\n";
    err.flush();
}

// The local time as the report gives it.
std::string localTime() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char text[64] = "";
    if (localtime_r(&now, &local)) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %Z", &local);
    return text;
}

// Starts the quality report: what it says of the run besides its figures, the export files
// with their sizes among it.
void startReport(std::optional<QualityReport>& report, const Dimensions& dims, const Design& design,
                 const CharMatrix& DataFileName, const std::string& started, const RunSettings& settings) {
    report.emplace(dims, design);
    ReportRun& run = report->run;
    run.date = started;
    run.version = kVersion;
    for (int a = 1; a <= dims.NumArrays; ++a) {
        std::error_code ec;
        const std::string name = DataFileName[a];
        const std::uintmax_t bytes = std::filesystem::file_size(name, ec);
        ReportRun::Export file;
        file.name = name;
        file.bytes = ec ? 0 : bytes;
        run.exports.push_back(std::move(file));
    }
    run.lowessSpan = settings.lowessSpan;
    run.lowessIterations = settings.lowessIterations;
}

// What the report says of scanner files: their format, their flagged spots, the sample in
// every channel and the targets file's descriptions of every array.
void describeScans(ReportRun& run, const Dimensions& dims, const Design& design, const std::vector<ScanFormat>& formats,
                   const std::vector<int>& flagged, const ScanSettings& scan) {
    if (formats.empty()) return;
    const Targets* targets = scan.targets;
    std::vector<std::size_t> descriptions;
    if (targets)
        for (std::size_t i = 0; i < targets->columns.size(); ++i)
            if (targets->columns[i] != "FileName" && !isDyeColumn(targets->columns[i])) {
                descriptions.push_back(i);
                run.descriptionColumns.push_back(targets->columns[i]);
            }
    for (int a = 1; a <= dims.NumArrays; ++a) {
        const auto ua = static_cast<std::size_t>(a - 1);
        ReportRun::Export& e = run.exports[ua];
        e.format = formatName(formats[ua]);
        e.flagged = flagged[ua];
        e.flaggedKept = scan.keepFlagged;
        if (!targets) continue;
        run.controlSample = targets->control;
        run.caseSamples = targets->cases;
        for (int c = 1; c <= dims.NumChannels; ++c)
            for (std::size_t d = 0; d < targets->dyes.size(); ++d)
                if (stricmp(targets->dyes[d], design.Dye[a][c]) == 0) e.samples.push_back(targets->samples[ua][d]);
        for (std::size_t i : descriptions) e.description.push_back(targets->rows[ua][i]);
    }
}

// Fewer spots than replicates of one gene leave every gene table empty: nothing could be
// merged or fitted, and the run would end in empty result files.
void requireGenes(const Dimensions& dims) {
    if (dims.NumGenes < 1)
        ErrorMessage("No gene to analyse: the export files hold SpotNumber = " + std::to_string(dims.SpotNumber) +
                     " spot records, fewer than the " + std::to_string(dims.NumReplicates) +
                     " replicated spots of one gene. Check the number of replicated spots in each array.");
}

// The result files written so far: the normalized-data file, the merge files, the saved ANOVA
// reports.
std::vector<std::string> resultFiles(const Dimensions& dims, const std::string& normalizedName,
                                     const CharMatrix& MergeFileName, const std::vector<AnovaFit>& fits) {
    std::vector<std::string> written = {normalizedName};
    for (int k = 1; k <= dims.NumCases; ++k) written.emplace_back(MergeFileName[k]);
    for (const AnovaFit& fit : fits)
        if (!fit.savedAs.empty()) written.push_back(fit.savedAs);
    return written;
}

// The tidy tables: a top table per ratio, the fold changes of every saved ANOVA fit. Adds the
// paths written to `written`.
void writeTables(Console& con, const std::string& dir, const Dimensions& dims, const CharMatrix& GeneName,
                 const std::vector<GeneTests>& tests, const std::vector<AnovaFit>& fits,
                 std::vector<std::string>& written) {
    const std::vector<std::string> names = writeTopTables(con, dir, dims, GeneName, tests);
    written.insert(written.end(), names.begin(), names.end());
    for (const AnovaFit& fit : fits)
        if (!fit.savedAs.empty())
            written.push_back(writeFoldChangeTable(con, dir, fit.model, dims, GeneName, fit.FoldChange, fit.FoldChangeP));
}

// The quality table beside the report: with a targets file, the sample in every dye of each
// array; otherwise the dye of the control and of every case.
std::string writeQuality(Console& con, const std::string& dir, const ArrayQuality& quality, const Dimensions& dims,
                         const Design& design, const ReportRun& run, const ScanSettings& scan) {
    std::vector<std::string> files, columns;
    std::vector<std::vector<std::string>> samples;
    if (scan.targets) {
        columns = scan.targets->dyes;
    } else {
        columns.push_back("Control");
        for (int k = 1; k <= dims.NumCases; ++k) columns.push_back("Case" + std::to_string(k));
    }
    for (int a = 1; a <= dims.NumArrays; ++a) {
        files.push_back(run.exports[static_cast<std::size_t>(a - 1)].name);
        std::vector<std::string> row;
        if (scan.targets) {
            row = scan.targets->samples[static_cast<std::size_t>(a - 1)];
        } else {
            row.emplace_back(design.Dye[a][design.ControlChannel[a]]);
            for (int k = 1; k <= dims.NumCases; ++k) row.emplace_back(design.Dye[a][design.Case[a][k]]);
        }
        samples.push_back(std::move(row));
    }
    return writeQualityTable(con, dir, quality, files, columns, samples);
}

// The quality report's page, announced on the console; it lists the files the run wrote and
// itself last.
void writeReport(Console& con, QualityReport& report, const std::string& dir, std::vector<std::string> written,
                 const CharMatrix& GeneName, const std::vector<GeneTests>& tests, const std::vector<AnovaFit>& fits) {
    report.run.outputs = std::move(written);
    report.run.outputs.push_back(reportPath(dir));
    con.out << "\nWriting the quality report to " << report.run.outputs.back() << ".\n";
    con.out.flush();
    writeQualityReport(con, dir, report, GeneName, tests, fits);
}

// The normalized-data file under the name the user gives, then, when the tables are written,
// its tidy twin in their folder (while the intensities and ratios are still held). The names
// written; the second is empty without the tables.
std::pair<std::string, std::string> writeNormalizedFiles(Console& con, const Dimensions& dims,
                                                         const NormalizedData& d,
                                                         const std::optional<std::string>& tablesDir) {
    std::string name = writeNormalizedDataFile(con, dims, d.DataFileName, d.GeneName, d.design, d.NormMethod,
                                               d.ChannelMean, d.ChannelMedian, d.Intensity, d.Ratio, d.lowessNote);
    con.out.flush();
    return {std::move(name), tablesDir ? writeNormalizedTable(con, *tablesDir, dims, d) : std::string()};
}

// What the reading gives the run.
struct ReadData {
    Design design;
    CharMatrix GeneName;
    DArray Intensity;
    std::vector<ScanFormat> formats;  // scanner files: per array
    std::vector<int> flagged;         // scanner files: spots flagged per array
    SpotPlaces places;                // scanner files: where every spot lies
    // When asked for: every spot's background as read, [(a - 1) * NumChannels + (c - 1)][s - 1],
    // and the spots' places on the slide.
    std::vector<std::vector<float>> background;
    SpotGrid grid;
    std::vector<int> saturated;       // scanner files: spots marked saturated per array
};

// The format every file of the run is in: one run reads QuantArray exports or scanner files
// (GenePix and Feature Extraction may be mixed), not both.
ScanFormat runFormat(const CharMatrix& DataFileName, const Dimensions& dims) {
    ScanFormat first = ScanFormat::QuantArray;
    for (int a = 1; a <= dims.NumArrays; ++a) {
        const ScanFormat f = formatOfFile(DataFileName[a]);
        if (a == 1) first = f;
        if ((f == ScanFormat::QuantArray) != (first == ScanFormat::QuantArray))
            ErrorMessage(DataFileName[a] + " is a " + std::string(formatName(f)) + " file and " + DataFileName[1] +
                         " a " + std::string(formatName(first)) +
                         " file: one run reads QuantArray exports or scanner files, not both");
    }
    return first;
}

// The top tables' analysis in words, for the report.
std::string describeAnalysis(const RunSettings& settings, const std::vector<GeneTests>& tests) {
    std::string text = "This run's analysis: ";
    text += settings.background == BackgroundMethod::Normexp ? "the background corrected by the normal-exponential "
                                                                "model (normexp, offset 50); "
            : settings.background == BackgroundMethod::None ? "the foreground alone, no background taken off; "
                                                            : "the background subtracted; ";
    if (settings.duplicateCorrelation && !tests.empty() && std::isfinite(tests.front().correlation)) {
        text += "replicate spots kept as correlated values (consensus correlation";
        for (std::size_t k = 0; k < tests.size(); ++k)
            text += (k ? ", " : " ") + sformat("%.3f", tests[k].correlation) +
                    (tests.size() > 1 ? " for case " + std::to_string(k + 1) : "");
        text += ")";
    } else {
        text += "replicate spots averaged within each array";
    }
    if (settings.dyeEffect) {
        const bool fitted = !tests.empty() && tests.front().dyeColumn;
        text += fitted ? "; a dye effect of every gene in the model"
                       : "; no dye effect in the model (" + (tests.empty() ? std::string() : tests.front().dyeColumnNote) + ")";
    }
    text += settings.trend ? "; a prior variance that follows the genes' average intensity." : "; one prior variance for all genes.";
    return text;
}

// The intensities the top tables' analysis starts from, by the background method: empty for
// the background subtracted (the intensities as read serve), else a table of their own: the
// foreground alone (the intensity plus its background), or normexp of every array's channels.
DArray correctedIntensities(const Dimensions& dims, const DArray& Intensity,
                            const std::vector<std::vector<float>>& background, BackgroundMethod method) {
    if (method == BackgroundMethod::Subtract) return {};
    DArray corrected = darray(1, dims.NumArrays, 1, dims.NumChannels, 1, std::max(dims.SpotNumber, 1));
    const int NC = dims.NumChannels;
    const auto n = static_cast<std::size_t>(std::max(dims.SpotNumber, 0));
    parallelFor(static_cast<std::size_t>(dims.NumArrays * NC), [&](std::size_t i) {
        const int a = static_cast<int>(i) / NC + 1, c = static_cast<int>(i) % NC + 1;
        const std::span<const double> x = Intensity[a][c].span(1, n);
        const std::span<double> out = corrected[a][c].span(1, n);
        if (method == BackgroundMethod::None) {
            const std::vector<float>& b = background[i];
            for (std::size_t s = 0; s < n; ++s) out[s] = x[s] + static_cast<double>(b[s]);
        } else {
            const NormexpFit fit = fitNormexp(x);
            for (std::size_t s = 0; s < n; ++s) out[s] = normexpSignal(fit, x[s]) + kNormexpOffset;
        }
    });
    return corrected;
}

// Reading the QuantArray exports: file check, the first file's header, every image section,
// the dyes, then every data section (each file is closed after its data).
ReadData readExports(Console& con, std::ostream& err, Dimensions& dims, const CharMatrix& DataFileName,
                     bool extras) {
    std::ostream& out = con.out;
    ExportFiles files = checkExportFiles(con, DataFileName, dims.NumArrays);
    readHeader(files, dims, out);
    Design design = readImageSections(files, dims, DataFileName, out);
    settleDyes(con, design, dims);

    out << "\n\nYou have " << dims.NumChannels << " channels in each array.";
    DArray Intensity = darray(1, dims.NumArrays, 1, dims.NumChannels, 1, dims.SpotNumber);
    CharMatrix GeneName = cmatrix(1, dims.SpotNumber, kGeneNameWidth);
    dims.NumGenes = dims.SpotNumber / dims.NumReplicates;
    out << "The Total Number of Gene is " << dims.NumGenes << ".\n";
    out.flush();
    requireGenes(dims);
    ExportExtras kept;
    readDataSections(files, dims, GeneName, Intensity,
                     [&](int a, const NameMismatch& m) { warnOfOtherNames(err, files, a, dims, m); },
                     extras ? &kept : nullptr);
    files.arrayOneNames.release();
    ReadData data{std::move(design), std::move(GeneName), std::move(Intensity), {}, {}, {}, {}, {}, {}};
    if (extras) {
        data.background = std::move(kept.background);
        data.grid = exportGrid(kept.gridRow, kept.gridColumn, kept.row, kept.column);
    }
    return data;
}

// Reading GenePix and Feature Extraction files: each read whole, the design from the targets
// file, the dyes as the files name them.
ReadData readScans(Console& con, Dimensions& dims, const CharMatrix& DataFileName, const RunSettings& settings,
                   bool extras) {
    std::ostream& out = con.out;
    ScanSettings scan = settings.scan;
    scan.keepBackground = extras;
    ScannerExperiment e = readScannerExperiment(DataFileName, dims, scan, out);
    settleDyes(con, e.design, dims);
    out << "\n\nYou have " << dims.NumChannels << " channels in each array.";
    out << "The Total Number of Gene is " << dims.NumGenes << ".\n";
    if (settings.scan.byName)
        out << "Genes are the spots of one probe ID: up to " << dims.NumReplicates << " spots each.\n";
    if (e.controls > 0)
        out << e.controls << " spots (control features" << (settings.scan.byName ? ", spots without a probe ID" : "")
            << ") are in the normalized data only: in no gene, in no normalization fit.\n";
    out.flush();
    requireGenes(dims);
    ReadData data{std::move(e.design), std::move(e.GeneName), std::move(e.Intensity), std::move(e.formats),
                  std::move(e.flagged), std::move(e.places), std::move(e.background), {}, std::move(e.saturated)};
    data.grid = scanGrid(data.places);
    return data;
}

// The run's phases in order. Every table is owned here; the largest ones are released as soon
// as their last reader is done, the others when the run ends.
void runPhases(Console& con, std::ostream& err, const RunSettings& settings) {
    std::ostream& out = con.out;
    Dimensions dims;
    setThreadCount(settings.threads);

    const std::string started = localTime();
    printBanner(out);
    CharMatrix DataFileName = runSetupDialogue(con, dims, settings.scan.byName);
    // No output of the run is written over one of its export files, whatever name it is given.
    for (int a = 1; a <= dims.NumArrays; ++a) protectInput(con, DataFileName[a]);
    if (settings.scan.targets) protectInput(con, settings.scan.targets->file);
    // The console is flushed at the start of every phase that prints nothing for a while, so
    // that what the program has said so far is on the screen while it works.
    out.flush();
    if (settings.afterSetup) settings.afterSetup(dims);

    const bool exports = runFormat(DataFileName, dims) == ScanFormat::QuantArray;
    if (exports && settings.scan.byName)
        ErrorMessage("--replicates by-name groups the spots of GenePix and Feature Extraction files by their probe "
                     "IDs; QuantArray exports have none (give the number of replicated spots in a row)");
    if (exports && settings.scan.targets)
        ErrorMessage("a targets file describes GenePix and Feature Extraction scans; " + DataFileName[1] +
                     " is a QuantArray export, which names its control and cases itself");
    // The backgrounds and places are kept for the report's pictures and for an analysis of the
    // foreground alone.
    const bool extras = settings.reportDir || settings.background == BackgroundMethod::None;
    ReadData data = exports ? readExports(con, err, dims, DataFileName, extras)
                            : readScans(con, dims, DataFileName, settings, extras);
    Design& design = data.design;
    CharMatrix& GeneName = data.GeneName;
    DArray& Intensity = data.Intensity;
    // The quality report, when asked for, looks at every phase from here on.
    std::optional<QualityReport> report;
    if (settings.reportDir) {
        startReport(report, dims, design, DataFileName, started, settings);
        describeScans(report->run, dims, design, data.formats, data.flagged, settings.scan);
    }
    if (report) report->summarizeIntensities(Intensity);
    // The tables and the report test the genes by the field's own analysis, from the intensities
    // as read, whatever the normalization the run's files go through.
    const bool keep = settings.tablesDir || report;
    std::vector<GeneTests> tests;
    std::optional<ArrayQuality> quality;
    if (keep) {
        const DArray corrected = correctedIntensities(dims, Intensity, data.background, settings.background);
        const DArray& start = corrected.last() >= 1 ? corrected : Intensity;
        const MaTables ma = loessNormalizeMA(dims, design, start);
        tests = computeAllGeneTests(dims, design, ma,
                                    {settings.duplicateCorrelation, settings.dyeEffect, settings.trend});
        for (const GeneTests& t : tests)
            if (!t.dyeColumnNote.empty()) {
                err << "Warning: --dye-effect: " << t.dyeColumnNote << "; the top tables are fitted without it.\n";
                err.flush();
                break;
            }
        if (report) {
            report->run.analysis = describeAnalysis(settings, tests);
            ArrayQualityInput input{&dims, &design, &ma, &start, data.background.empty() ? nullptr : &data.background,
                                    &data.grid, data.flagged, data.saturated};
            quality = assessArrays(input);
            report->noteQuality(*quality, ma, start, input.background, &data.grid);
        }
    }
    data.background = {};

    // Normalization and the ratio tables.
    GlobalNormalization global = normalizeGlobally(con, dims, Intensity);
    if (report)
        report->noteScaling(global.NormMethod,
                            global.NormMethod == kNormToMean ? global.ChannelMean : global.ChannelMedian);
    const std::string lowessLine = lowessNote(settings.lowessSpan, settings.lowessIterations);
    if (!lowessLine.empty()) out << lowessLine << "\n";
    normalizeLowess(dims, design, Intensity, out, settings.lowessSpan, settings.lowessIterations,
                    report ? report->lowessObserver(Intensity) : LowessObserver{});
    RatioTables tables = buildRatioTables(dims, design, Intensity);

    // Results.
    const std::optional<std::string>& tablesDir = settings.tablesDir;
    const NormalizedData normalized{DataFileName,         GeneName,  design,       global.NormMethod, global.ChannelMean,
                                    global.ChannelMedian, Intensity, tables.Ratio, lowessLine,
                                    data.places.id.empty() ? nullptr : &data.places};
    const auto [normalizedName, normalizedTable] = writeNormalizedFiles(con, dims, normalized, tablesDir);
    // The fits are kept for the tables and the report only.
    std::vector<AnovaFit> fits;
    if (dims.NumArrays >= 2) fits = OfferAnova(con, dims, design, GeneName, tables.GeneLogMean, keep);
    out.flush();
    free_darray(Intensity);
    free_dmatrix(global.ChannelMean);
    free_dmatrix(global.ChannelMedian);
    free_darray(tables.Ratio);

    ReplicateStats stats = computeReplicateStats(dims, tables.GeneRatio);
    CharMatrix MergeFileName = writeMergeFiles(con, dims, DataFileName, GeneName, design, stats);
    std::vector<std::string> written = resultFiles(dims, normalizedName, MergeFileName, fits);
    if (!normalizedTable.empty()) written.push_back(normalizedTable);
    if (tablesDir) writeTables(con, *tablesDir, dims, GeneName, tests, fits, written);
    if (report && quality) written.push_back(writeQuality(con, *settings.reportDir, *quality, dims, design, report->run, settings.scan));
    if (report) writeReport(con, *report, *settings.reportDir, std::move(written), GeneName, tests, fits);
    printClosingMessage(out, dims, normalizedName, MergeFileName);
    out.flush();

    printCredits(out);
}

}  // namespace

int runVirelda(std::istream& in, std::ostream& out, std::ostream& err, bool terminalKeys,
               const RunSettings& settings) {
    Console con(in, out, terminalKeys);
    con.answers = settings.answers;
    con.err = &err;
    int status = 0;
    try {
        runPhases(con, err, settings);
    } catch (const Fatal& fatal) {
        out.flush();
        reportFatal(fatal, err);
        status = 1;
    } catch (const EndOfInput& end) {
        out.flush();
        if (end.error != 0)
            err << "virelda: standard input cannot be read (" << std::strerror(end.error) << "); run abandoned.\n";
        else
            err << kEndOfInputLine;
        err.flush();
        status = 1;
    } catch (const ProgramExit& exit) {
        status = exit.status;
    } catch (const std::bad_alloc&) {
        // Wherever memory ran out: the report is written without asking for more.
        out.flush();
        reportFatal(kOutOfMemory, err);
        status = 1;
    } catch (const std::length_error&) {
        out.flush();
        reportFatal(kOutOfMemory, err);
        status = 1;
    }
    // A dialogue the user could not see is a failed run, told where it can still be read.
    if (const std::string failure = consoleWriteFailure(out); !failure.empty()) {
        err << failure;
        err.flush();
        status = 1;
    }
    return status;
}

namespace {
// The standard descriptors the program was started without are taken by /dev/null, so that no
// file the run opens can take their place; the error they give is kept for the report.
int standardDescriptorError(int fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) return 0;
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened >= 0 && opened != fd) {
        ::dup2(opened, fd);
        ::close(opened);
    }
    return EBADF;
}
// Memory set aside at the start and given back when an allocation first fails, so that the
// failure can still be thrown, unwound and reported.
void* memoryReserve = nullptr;
constexpr std::size_t kMemoryReserve = 256 << 10;

void onAllocationFailure() {
    if (memoryReserve == nullptr) throw std::bad_alloc();
    std::free(memoryReserve);
    memoryReserve = nullptr;
    throw std::bad_alloc();
}

// The last way out, when not even the exception of a failed allocation could be made: the
// report is written straight to standard error and the program ends with status 1.
[[noreturn]] void onTerminate() {
    undoBeforeAbruptEnd();
    const std::string_view report[] = {"Run-time error...\n",
                                       std::current_exception() ? std::string_view("internal error: the run cannot go on")
                                                                : kOutOfMemory,
                                       "\n...now exiting to system...\n"};
    for (std::string_view part : report)
        if (::write(STDERR_FILENO, part.data(), part.size()) < 0) break;
    ::_exit(1);
}
}  // namespace

void prepareProcess() {
    std::set_terminate(onTerminate);
    memoryReserve = std::malloc(kMemoryReserve);
    std::set_new_handler(onAllocationFailure);
}

int runOnStandardStreams(const RunSettings& settings) {
    const int inputError = standardDescriptorError(STDIN_FILENO);
    const int outputError = standardDescriptorError(STDOUT_FILENO);
    standardDescriptorError(STDERR_FILENO);
    // A file that reaches the file-size limit fails its write (and is retried) instead of
    // ending the program.
    ::signal(SIGXFSZ, SIG_IGN);
    installInterruptCleanup();
    keepFreedMemory();
    try {
        InputBuffer inputBuffer(STDIN_FILENO, inputError);
        OutputBuffer outputBuffer(STDOUT_FILENO, outputError);
        std::istream in(&inputBuffer);
        std::ostream out(&outputBuffer);
        return runVirelda(in, out, std::cerr, isatty(STDIN_FILENO) != 0, settings);
    } catch (const std::bad_alloc&) {
        reportFatal(kOutOfMemory, std::cerr);
        return 1;
    }
}

}  // namespace virelda
