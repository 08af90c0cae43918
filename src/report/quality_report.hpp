// The quality report: one self-contained HTML page (inline SVG, no script, no network) that
// shows how the run went: the run and its design, the intensity distributions of every channel
// before and after global scaling, the MA plot of every array and case before and after lowess,
// a volcano plot and the top genes of every ratio, and the ANOVA tables.
//
// The run hands the report what it needs as each phase passes, so that no copy of the
// intensities is kept: the box plots' numbers before global scaling, the MA plots of an array
// as the lowess step passes it, and the results at the end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "anova/fit.hpp"
#include "input/run_types.hpp"
#include "normalize/lowess_normalization.hpp"
#include "numeric/arrays.hpp"
#include "report/figures.hpp"
#include "report/quality_figures.hpp"
#include "results/array_quality.hpp"
#include "results/gene_tests.hpp"

namespace virelda {

struct Console;
class OutSink;

// The report's file name inside its folder.
inline constexpr const char* kReportName = "report.html";
// Genes listed per ratio.
inline constexpr int kTopGenes = 20;

// What the report says of the run besides the figures.
struct ReportRun {
    std::string date;                  // when the run started, local time
    std::string version;               // the program's version
    struct Export {
        std::string name;
        std::uintmax_t bytes = 0;
        // Scanner files only: the format, the spots the scanner flagged (-1: not told), the
        // sample in every channel and the targets file's other columns (empty when not given).
        std::string format;
        int flagged = -1;
        bool flaggedKept = false;
        std::vector<std::string> samples;
        std::vector<std::string> description;
    };
    std::vector<std::string> descriptionColumns;  // the names of the description cells
    // The samples of a targets file: the control and case k's at [k - 1]; empty without one.
    std::string controlSample;
    std::vector<std::string> caseSamples;
    std::vector<Export> exports;       // in array order
    double lowessSpan = kLowessSpan;
    int lowessIterations = kLowessIterations;
    std::vector<std::string> outputs;  // every file the run wrote, this report last
    std::string analysis;              // the choices of the top tables' analysis, in words
};

class QualityReport {
public:
    // dims and design as the reading left them; both must outlive the report.
    QualityReport(const Dimensions& dims, const Design& design);

    // The box plots' numbers of every channel, from the intensities as read.
    void summarizeIntensities(const DArray& Intensity);
    // The divisors of global scaling: normMethod kNormToMean or kNormToMedian and divisor[a][c].
    void noteScaling(int normMethod, const DMatrix& divisor);
    // An observer for the lowess step that draws the MA plots of every array before and after
    // its normalization. Arrays may be observed at the same time from different threads: each
    // array's work touches only that array's slots.
    LowessObserver lowessObserver(const DArray& Intensity);
    // The array-quality section: the metrics, and the figures drawn from the field's normalized
    // M and A, the intensities and backgrounds as read (background may be null) and the spots'
    // places (grid may be null or empty: no pictures of the slide). Nothing of them is kept
    // but the figures.
    void noteQuality(const ArrayQuality& quality, const MaTables& ma, const DArray& Intensity,
                     const std::vector<std::vector<float>>* background, const SpotGrid* grid);

    ReportRun run;

    // The page. tests[k - 1] are ratio k's gene tests, fits every ANOVA fit made.
    void writePage(OutSink& out, const CharMatrix& GeneName, const std::vector<GeneTests>& tests,
                   const std::vector<AnovaFit>& fits) const;

private:
    struct MaSlot {
        MaPoints before;        // kept from Before to After only
        std::string svgBefore, svgAfter;
        long spots = 0;         // spots with both intensities positive
        plot::Range correction{0, 0};  // the lowest and highest point of the lowess curve
    };
    MaSlot& slot(int a, int k) { return ma_[static_cast<std::size_t>((a - 1) * dims_.NumCases + (k - 1))]; }
    const MaSlot& slot(int a, int k) const {
        return ma_[static_cast<std::size_t>((a - 1) * dims_.NumCases + (k - 1))];
    }
    void observe(const DArray& Intensity, int a, LowessMoment moment);
    // What global scaling took from A of array a, case k: the mean log2 of the two divisors.
    double scaleOfA(int a, int k) const;

    // The array-quality section's parts.
    void writeQuality(OutSink& out) const;
    struct Slides {
        std::vector<SlidePicture> M;           // per case
        std::vector<SlidePicture> background;  // per channel
    };

    const Dimensions& dims_;
    const Design& design_;
    bool hasQuality_ = false;
    ArrayQuality quality_;
    std::string heatMap_, boxesM_, densityM_, densityI_, keyM_, keyBackground_;
    std::vector<Slides> slides_;       // per array
    std::vector<BoxSummary> raw_;      // (a - 1) * NumChannels + (c - 1)
    int normMethod_ = 0;
    std::vector<double> divisor_;      // likewise
    std::vector<MaSlot> ma_;
};

// Writes the page to dir/report.html (dir exists) through the output-file protocol; returns
// its path.
std::string writeQualityReport(Console& con, const std::string& dir, const QualityReport& report,
                               const CharMatrix& GeneName, const std::vector<GeneTests>& tests,
                               const std::vector<AnovaFit>& fits);

// The folder's path joined with a name.
std::string reportPath(const std::string& dir);

}  // namespace virelda
