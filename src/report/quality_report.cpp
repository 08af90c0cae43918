#include "report/quality_report.hpp"

#include <algorithm>
#include <cmath>
#include <limits>


namespace virelda {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The smallest and largest finite values of both lists, as a padded range.
plot::Range jointRange(std::span<const double> a, std::span<const double> b) {
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (std::span<const double> list : {a, b})
        for (double v : list)
            if (std::isfinite(v)) {
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
    if (lo > hi) return plot::padded({});
    const double ends[] = {lo, hi};
    return plot::padded(ends);
}

// The median of the finite values, found in place (the list is used up).
double medianOfFinite(std::vector<double>&& v) {
    v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return !std::isfinite(x); }), v.end());
    if (v.empty()) return kNaN;
    const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    if (v.size() % 2 == 1) return *mid;
    return (*std::max_element(v.begin(), mid) + *mid) / 2;
}

}  // namespace

QualityReport::QualityReport(const Dimensions& dims, const Design& design)
    : dims_(dims), design_(design),
      ma_(static_cast<std::size_t>(std::max(0, dims.NumArrays * dims.NumCases))) {}

void QualityReport::summarizeIntensities(const DArray& Intensity) {
    std::vector<double> work;
    const auto n = static_cast<std::size_t>(std::max(0, dims_.SpotNumber));
    raw_.clear();
    for (int a = 1; a <= dims_.NumArrays; ++a)
        for (int c = 1; c <= dims_.NumChannels; ++c) raw_.push_back(summarizeLog2(Intensity[a][c].span(1, n), work));
}

void QualityReport::noteScaling(int normMethod, const DMatrix& divisor) {
    normMethod_ = normMethod;
    divisor_.clear();
    for (int a = 1; a <= dims_.NumArrays; ++a)
        for (int c = 1; c <= dims_.NumChannels; ++c) divisor_.push_back(divisor[a][c]);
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
        if (moment == LowessMoment::Before) {
            s.before = std::move(points);
            continue;
        }
        const plot::Range A = jointRange(s.before.A, points.A);
        const plot::Range M = jointRange(s.before.M, points.M);
        const Curve curve = correctionCurve(s.before, points);
        const std::string title = "Array " + std::to_string(a) + ", case " + std::to_string(k) + " / control";
        const std::string id = "ma-" + std::to_string(a) + "-" + std::to_string(k);
        s.svgBefore = maPlotSvg(s.before, A, M, &curve, title + ": before lowess", id + "-before");
        s.svgAfter = maPlotSvg(points, A, M, nullptr, title + ": after lowess", id + "-after");
        s.spots = static_cast<long>(std::count_if(points.M.begin(), points.M.end(), [](double v) { return std::isfinite(v); }));
        s.medianBefore = medianOfFinite(std::move(s.before.M));
        s.medianAfter = medianOfFinite(std::move(points.M));
        s.before = MaPoints{};
    }
}

}  // namespace virelda
