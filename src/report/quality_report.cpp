#include "report/quality_report.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "numeric/parallel.hpp"

namespace virelda {

namespace {

// The smallest and largest of two ranges (each empty when lo > hi), padded.
plot::Range jointRange(plot::Range a, plot::Range b) {
    std::vector<double> ends;
    for (plot::Range r : {a, b})
        if (r.lo <= r.hi) ends.insert(ends.end(), {r.lo, r.hi});
    return plot::padded(ends);
}

}  // namespace

QualityReport::QualityReport(const Dimensions& dims, const Design& design)
    : dims_(dims), design_(design),
      ma_(static_cast<std::size_t>(std::max(0, dims.NumArrays * dims.NumCases))) {}

void QualityReport::summarizeIntensities(const DArray& Intensity) {
    const auto n = static_cast<std::size_t>(std::max(0, dims_.SpotNumber));
    const int NC = dims_.NumChannels;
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
    divisor_.clear();
    for (int a = 1; a <= dims_.NumArrays; ++a)
        for (int c = 1; c <= dims_.NumChannels; ++c) divisor_.push_back(divisor[a][c]);
}

double QualityReport::scaleOfA(int a, int k) const {
    const auto at = [&](int c) {
        const std::size_t i = static_cast<std::size_t>((a - 1) * dims_.NumChannels + (c - 1));
        return i < divisor_.size() && divisor_[i] > 0 ? std::log2(divisor_[i]) : 0.0;
    };
    return (at(design_.Case[a][k]) + at(design_.ControlChannel[a])) / 2;
}

LowessObserver QualityReport::lowessObserver(const DArray& Intensity) {
    return [this, &Intensity](int a, LowessMoment moment) { observe(Intensity, a, moment); };
}

void QualityReport::observe(const DArray& Intensity, int a, LowessMoment moment) {
    const auto n = static_cast<std::size_t>(std::max(0, dims_.SpotNumber));
    const auto& control = Intensity[a][design_.ControlChannel[a]];
    for (int k = 1; k <= dims_.NumCases; ++k) {
        MaSlot& s = slot(a, k);
        MaPoints points = maPoints(Intensity[a][design_.Case[a][k]].span(1, n), control.span(1, n));
        // A on the scale of the intensities as read: global scaling divided both channels.
        shiftA(points, scaleOfA(a, k));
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
        if (!curve.M.empty()) {
            const auto [lo, hi] = std::minmax_element(curve.M.begin(), curve.M.end());
            s.correction = {*lo, *hi};
        }
        s.before = MaPoints{};
    }
}

}  // namespace virelda
