/*
 * Turns intensities and normalized log ratios into stored box summaries, SVG text and slide
 * pictures. The scaling divisors have to be noted before the lowess observer runs, because it
 * shifts A by them. The observer works in two calls per array: the first parks the points in the
 * array's slots, the second draws both plots on shared axes and drops the points. The quality
 * section is filled separately, from the metrics and the normalized tables. Parallel tasks write
 * to distinct elements of vectors sized beforehand, so they need no locks.
 */
#include "report/quality_report.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "numeric/parallel.hpp"

namespace virelda {

namespace {

// The smallest and largest of two ranges (each empty when lo > hi), padded.
plot::Range jointRange(plot::Range a, plot::Range b) {
    std::vector<double> ends;
    // An empty range adds no ends, so its inverted limits cannot stretch the axis.
    for (plot::Range r : {a, b})
        if (r.lo <= r.hi) ends.insert(ends.end(), {r.lo, r.hi});
    return plot::padded(ends);
}

// The p-th quantile (0..1) of the finite values of a sample taken every `step` values.
double sampledQuantile(std::vector<double>& sample, double p) {
    // The index below would underflow on an empty sample; callers have to cope with the NaN.
    if (sample.empty()) return std::numeric_limits<double>::quiet_NaN();
    // Rounded down, without interpolation: for p = 0.99 and 200 values, 0.99 * 199 = 197.01 gives
    // k = 197, the 198th smallest.
    const auto k = static_cast<std::size_t>(p * static_cast<double>(sample.size() - 1));
    // Reorders the caller's sample but keeps its values, so further quantiles can be taken from
    // it. NaN would break the ordering, hence callers filter for finite values first.
    std::nth_element(sample.begin(), sample.begin() + static_cast<std::ptrdiff_t>(k), sample.end());
    return sample[k];
}

}  // namespace

// The MA slots are sized here from the arrays and cases, so both counts must be final by now.
QualityReport::QualityReport(const Dimensions& dims, const Design& design)
    : dims_(dims), design_(design),
      ma_(static_cast<std::size_t>(std::max(0, dims.NumArrays * dims.NumCases))) {}

void QualityReport::summarizeIntensities(const DArray& Intensity) {
    const auto n = static_cast<std::size_t>(std::max(0, dims_.SpotNumber));
    const int NC = dims_.NumChannels;
    // Sized before the tasks start: each then writes only its own array's elements, and nothing
    // reallocates under them.
    raw_.assign(static_cast<std::size_t>(std::max(0, dims_.NumArrays * NC)), BoxSummary{});
    // One array per task, each with its own work list.
    parallelFor(static_cast<std::size_t>(std::max(0, dims_.NumArrays)), [&](std::size_t i) {
        std::vector<double> work;
        const int a = static_cast<int>(i) + 1;
        for (int c = 1; c <= NC; ++c)
            raw_[i * static_cast<std::size_t>(NC) + static_cast<std::size_t>(c - 1)] =
                summarizeLog2(Intensity[a][c].span(1, n), work);
    });
}

void QualityReport::noteScaling(int normMethod, const DMatrix& divisor) {
    normMethod_ = normMethod;
    // Refilled by array, then channel, the layout scaleOfA() indexes; a second call replaces the
    // first.
    divisor_.clear();
    for (int a = 1; a <= dims_.NumArrays; ++a)
        for (int c = 1; c <= dims_.NumChannels; ++c) divisor_.push_back(divisor[a][c]);
}

double QualityReport::scaleOfA(int a, int k) const {
    const auto at = [&](int c) {
        const std::size_t i = static_cast<std::size_t>((a - 1) * dims_.NumChannels + (c - 1));
        // A divisor that was not noted or is not positive counts as 1, a shift of 0, so runs
        // without global scaling need no special case.
        return i < divisor_.size() && divisor_[i] > 0 ? std::log2(divisor_[i]) : 0.0;
    };
    // A averages the two channels' log2 values, so the shift averages the divisors' logs: divisors
    // 4 and 1 give (2 + 0) / 2 = 1.
    return (at(design_.Case[a][k]) + at(design_.ControlChannel[a])) / 2;
}

LowessObserver QualityReport::lowessObserver(const DArray& Intensity) {
    // Holds this report and Intensity by reference; both must stay in place until the last call of
    // the observer.
    return [this, &Intensity](int a, LowessMoment moment) { observe(Intensity, a, moment); };
}

void QualityReport::observe(const DArray& Intensity, int a, LowessMoment moment) {
    const auto n = static_cast<std::size_t>(std::max(0, dims_.SpotNumber));
    const auto& control = Intensity[a][design_.ControlChannel[a]];
    for (int k = 1; k <= dims_.NumCases; ++k) {
        MaSlot& s = slot(a, k);
        // Reads Intensity as it stands at this call, so the same line yields the raw points at
        // Before and the normalized ones at After.
        MaPoints points = maPoints(Intensity[a][design_.Case[a][k]].span(1, n), control.span(1, n));
        // A on the scale of the intensities as read: global scaling divided both channels.
        shiftA(points, scaleOfA(a, k));
        // Nothing can be drawn yet: the shared axes, the curve and the shades need the points of
        // both moments.
        if (moment == LowessMoment::Before) {
            s.before = std::move(points);
            continue;
        }
        const plot::Range A = jointRange(s.before.rangeA, points.rangeA);
        const plot::Range M = jointRange(s.before.rangeM, points.rangeM);
        const Curve curve = correctionCurve(s.before, points);
        const std::string title = "Array " + std::to_string(a) + ", case " + std::to_string(k) + " / control";
        const std::string id = "ma-" + std::to_string(a) + "-" + std::to_string(k);
        // The two plots of the pair share their bins and their shades.
        const int most = std::max(plot::fullestBin(s.before.A, s.before.M, A, M, kMaBinsX, kMaBinsY),
                                  plot::fullestBin(points.A, points.M, A, M, kMaBinsX, kMaBinsY));
        s.svgBefore = maPlotSvg(s.before, A, M, &curve, title + ": before lowess", id + "-before", most);
        s.svgAfter = maPlotSvg(points, A, M, nullptr, title + ": after lowess", id + "-after", most);
        s.spots = points.spots;
        // minmax_element on an empty curve would return end iterators that must not be
        // dereferenced; the correction then stays {0, 0}.
        if (!curve.M.empty()) {
            const auto [lo, hi] = std::minmax_element(curve.M.begin(), curve.M.end());
            s.correction = {*lo, *hi};
        }
        // Released only after both plots are drawn, since they read these points.
        s.before = MaPoints{};
    }
}

void QualityReport::noteQuality(const ArrayQuality& quality, const MaTables& ma, const DArray& Intensity,
                                const std::vector<std::vector<float>>* background, const SpotGrid* grid) {
    hasQuality_ = true;
    quality_ = quality;
    const int NA = dims_.NumArrays, NK = dims_.NumCases, NC = dims_.NumChannels;
    const auto n = static_cast<std::size_t>(std::max(0, fitSpots(dims_)));
    std::vector<char> flagged;
    for (int a = 1; a <= NA; ++a) {
        const auto ua = static_cast<std::size_t>(a - 1);
        // One metric's flag is enough; an array beyond the end of flaggedBy counts as not flagged.
        flagged.push_back(ua < quality.flaggedBy.size() && !quality.flaggedBy[ua].empty() ? 1 : 0);
    }
    heatMap_ = heatMapSvg(quality.distance, flagged, "quality-distance");

    // M after normalization: boxes and densities, one per array and case.
    auto label = [&](int a, int k) { return NK > 1 ? std::to_string(a) + "." + std::to_string(k) : std::to_string(a); };
    std::vector<BoxEntry> boxes;
    std::vector<DensitySample> densities;
    for (int a = 1; a <= NA; ++a)
        for (int k = 1; k <= NK; ++k) {
            const std::span<const double> M = ma.M[a][k].span(1, n);
            const bool bad = flagged[static_cast<std::size_t>(a - 1)] != 0;
            boxes.push_back({label(a, k), bad ? "flagged" : "not flagged", BoxSummary{},
                             bad ? plot::kVermillion : plot::kBlue});
            // Pushed in step with boxes, so index i means the same array and case in both; the
            // values are a view into ma, not a copy.
            densities.push_back({"array " + label(a, k), bad, M});
        }
    parallelFor(boxes.size(), [&](std::size_t i) {
        std::vector<double> work;
        boxes[i].box = summarizeValues(densities[i].values, work);
    });
    boxesM_ = boxPlotSvg(boxes, "M after loess normalization", "quality-boxes-m", "M = log2 (case / control)",
                         NK > 1 ? "array.case" : "array");
    densityM_ = densitySvg(densities, "Densities of M after loess normalization", "M = log2 (case / control)",
                           "quality-density-m");
    densities.clear();
    for (int a = 1; a <= NA; ++a)
        for (int c = 1; c <= NC; ++c) {
            densities.push_back({"array " + std::to_string(a) + " " + std::string(design_.Dye[a][c]),
                                 flagged[static_cast<std::size_t>(a - 1)] != 0, Intensity[a][c].span(1, n), true});
        }
    densityI_ = densitySvg(densities, "Densities of the log2 intensities as read", "log2 intensity",
                           "quality-density-i");

    // The pictures of the slide, on scales shared by all arrays: M from -L to L, L the 99th
    // percentile of |M| (at least 0.5), the log2 backgrounds from their 1st to 99th percentile.
    slides_.assign(static_cast<std::size_t>(std::max(NA, 0)), Slides{});
    if (!grid || grid->width <= 0 || grid->height <= 0) return;
    // Thins the spots to roughly 200000 values per case over all arrays: 40000 spots on 20 arrays
    // give a step of 4. The minimum of 1 keeps the sampling loops advancing.
    const std::size_t step = std::max<std::size_t>(1, n * static_cast<std::size_t>(std::max(NA, 1)) / 200000);
    std::vector<double> sample;
    for (int a = 1; a <= NA; ++a)
        for (int k = 1; k <= NK; ++k)
            for (std::size_t s = 1; s <= n; s += step)
                if (const double m = ma.M[a][k][static_cast<long>(s)]; std::isfinite(m)) sample.push_back(std::abs(m));
    // The argument order matters: with an empty sample the quantile is NaN, the comparison 0.5 <
    // NaN is false, and max returns its first argument, 0.5.
    const double L = std::max(0.5, sampledQuantile(sample, 0.99));
    sample.clear();
    if (background)
        for (const std::vector<float>& channel : *background)
            for (std::size_t s = 0; s < std::min(n, channel.size()); s += step)
                if (channel[s] > 0 && std::isfinite(channel[s])) sample.push_back(std::log2(static_cast<double>(channel[s])));
    // Both are NaN when no positive background was sampled; the checks of sample.empty() below
    // keep them from being used.
    const double bgLo = sampledQuantile(sample, 0.01), bgHi = sampledQuantile(sample, 0.99);
    keyM_ = colourKeySvg(-L, L, plot::Palette::Diverging, "M");
    if (!sample.empty()) keyBackground_ = colourKeySvg(bgLo, bgHi, plot::Palette::Sequential, "log2 background");
    parallelFor(static_cast<std::size_t>(std::max(NA, 0)), [&](std::size_t i) {
        const int a = static_cast<int>(i) + 1;
        Slides& slides = slides_[i];
        for (int k = 1; k <= NK; ++k)
            slides.M.push_back(slidePicture(ma.M[a][k].span(1, n), *grid, -L, L, plot::Palette::Diverging));
        // Leaves only this array's task; its M pictures are already stored.
        if (!background || sample.empty()) return;
        std::vector<double> values(n);
        for (int c = 1; c <= NC; ++c) {
            // Channels lie array by array, as in raw_: with two channels, array 3's second is at 2
            // * 2 + 1 = 5.
            const std::vector<float>& channel = (*background)[i * static_cast<std::size_t>(NC) + static_cast<std::size_t>(c - 1)];
            for (std::size_t s = 0; s < n; ++s)
                values[s] = s < channel.size() ? static_cast<double>(channel[s]) : std::numeric_limits<double>::quiet_NaN();
            // The values go in unlogged while the limits are already log2; the final argument
            // makes the picture take the logs.
            slides.background.push_back(slidePicture(values, *grid, bgLo, bgHi, plot::Palette::Sequential, true));
        }
    });
}

}  // namespace virelda
