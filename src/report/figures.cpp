/*
 * Reduces intensities, log ratios and p-values to small summaries and draws them as SVG text
 * through a plot::Plot. Box and MA figures take two steps: the summary is computed first, can be
 * moved on the log scale without going back to the spots, and is then passed to the drawing
 * function; the volcano plot works straight from its input spans. Spots are matched by index from
 * one step to the next, so unusable ones stay in place as NaN. Each plot fixes its ranges first,
 * then adds marks from back to front, since later marks paint over earlier ones, and ends with
 * svg().
 */
#include "report/figures.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <map>
#include <utility>

#include "numeric/select.hpp"
#include "numeric/stats.hpp"

namespace virelda {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Spots drawn one by one beside the density cells: dark, so that they stand apart from the
// cells' blues.
const plot::Style kSingle{plot::kInk, 1.2, 0.75};

// The colours of groups (dyes) in the order they first appear.
constexpr const char* kGroupColours[] = {plot::kBlue, plot::kOrange, plot::kGreen, plot::kPurple, plot::kSky,
                                         plot::kVermillion};

// The quartiles (type 7: linear between order statistics) of the values, each order statistic
// taken through `scale`, which must keep their order (the logarithm of positive values does):
// they are found among the values themselves, without sorting them.
struct Quartiles {
    double q1, median, q3;
};
template <class Scale>
Quartiles quartiles(std::span<const double> v, Scale scale) {
    // At least one value is required: with none, the unsigned n - 1 would wrap round. Both
    // summaries return before this call when nothing was kept.
    const std::size_t n = v.size();
    std::size_t ranks[6];
    double fraction[3], value[6];
    for (int q = 0; q < 3; ++q) {
        // For n = 6 the positions h are 1.25, 2.5 and 3.75, so q1 lies a quarter of the way from
        // rank 1 to rank 2, counted from 0.
        const double h = static_cast<double>(n - 1) * (q + 1) / 4.0;
        const auto k = static_cast<std::size_t>(std::floor(h));
        ranks[2 * q] = k;
        // With a single value k + 1 would lie past the end, so both ranks become 0.
        ranks[2 * q + 1] = std::min(k + 1, n - 1);
        fraction[q] = h - std::floor(h);
    }
    orderStatistics(v, ranks, value);
    double at[3];
    for (int q = 0; q < 3; ++q) {
        // Interpolation happens after scaling, so log2 quartiles are linear between logarithms,
        // not logarithms of interpolated intensities. Only the chosen order statistics go through
        // `scale`, not the whole input.
        const double l = scale(value[2 * q]);
        at[q] = fraction[q] == 0 ? l : l + fraction[q] * (scale(value[2 * q + 1]) - l);
    }
    return {at[0], at[1], at[2]};
}
Quartiles log2Quartiles(std::span<const double> v) {
    return quartiles(v, [](double x) { return std::log2(x); });
}

}  // namespace

BoxSummary summarizeLog2(std::span<const double> values, std::vector<double>& work) {
    work.clear();
    // Seven NaN fill the plotted numbers; the two counts keep their default of 0.
    BoxSummary b{kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN};
    for (double v : values) {
        // NaN fails v > 0 and infinity fails isfinite, so both are counted in nonPositive along
        // with zeros and negatives.
        if (v > 0 && std::isfinite(v))
            work.push_back(v);
        else
            ++b.nonPositive;
    }
    b.positive = static_cast<long>(work.size());
    if (work.empty()) return b;
    const Quartiles q = log2Quartiles(work);
    b.q1 = q.q1;
    b.median = q.median;
    b.q3 = q.q3;
    // The whiskers: the most extreme values within 1.5 box heights of the box.
    const double reach = 1.5 * (b.q3 - b.q1);
    // The limits go back to intensities so that the loop compares raw values without a logarithm
    // for each. With q1 = 8 and q3 = 10 the reach is 3, and the limits are 2^5 = 32 and 2^13 =
    // 8192.
    const double lowLimit = std::exp2(b.q1 - reach), highLimit = std::exp2(b.q3 + reach);
    double lo = work.front(), hi = work.front(), inLo = kInf, inHi = 0;
    for (double v : work) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
        if (v >= lowLimit) inLo = std::min(inLo, v);
        if (v <= highLimit) inHi = std::max(inHi, v);
    }
    b.min = std::log2(lo);
    b.max = std::log2(hi);
    // Interpolated quartiles can leave the nearest kept value inside the box: 1, 1024, 1024, 1024
    // give q1 = 7.5 and a lower limit of 3.75 in log2 units, so the lowest kept value is at 10 and
    // the whisker is pulled back to 7.5. It also covers rounding in exp2 that leaves no value
    // within the limits, where inLo is still infinite.
    b.low = std::min(std::log2(inLo), b.q1);
    b.high = std::max(std::log2(inHi), b.q3);
    return b;
}

// Dividing every intensity by one factor only shifts the logarithms, so box height and whisker
// choice stay valid and the spots need not be read again. A divisor of 4 lowers each number by 2;
// NaN stays NaN and the counts are unchanged. The divisor must be positive and finite.
BoxSummary scaledBy(const BoxSummary& box, double divisor) {
    const double shift = std::log2(divisor);
    BoxSummary b = box;
    for (double* v : {&b.low, &b.q1, &b.median, &b.q3, &b.high, &b.min, &b.max}) *v -= shift;
    return b;
}

// Works as summarizeLog2 does but without a scale, so zero and negative values count; `positive`
// here means finite, and infinities go to nonPositive with the NaN.
BoxSummary summarizeValues(std::span<const double> values, std::vector<double>& work) {
    work.clear();
    BoxSummary b{kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN};
    for (double v : values) {
        if (std::isfinite(v))
            work.push_back(v);
        else
            ++b.nonPositive;
    }
    b.positive = static_cast<long>(work.size());
    if (work.empty()) return b;
    const Quartiles q = quartiles(work, [](double x) { return x; });
    b.q1 = q.q1;
    b.median = q.median;
    b.q3 = q.q3;
    // The whiskers: the most extreme values within 1.5 box heights of the box.
    const double reach = 1.5 * (b.q3 - b.q1), lowLimit = b.q1 - reach, highLimit = b.q3 + reach;
    // inHi starts at minus infinity, not 0, because the values may all be negative.
    double lo = work.front(), hi = work.front(), inLo = kInf, inHi = -kInf;
    for (double v : work) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
        if (v >= lowLimit) inLo = std::min(inLo, v);
        if (v <= highLimit) inHi = std::max(inHi, v);
    }
    b.min = lo;
    b.max = hi;
    b.low = std::min(inLo, b.q1);
    b.high = std::max(inHi, b.q3);
    return b;
}

std::string boxPlotSvg(const std::vector<BoxEntry>& entries, const std::string& title, const std::string& id,
                       const std::string& yLabel, const std::string& xLabel) {
    std::vector<double> span;
    for (const BoxEntry& e : entries)
        for (double v : {e.box.min, e.box.max}) span.push_back(v);
    const int n = static_cast<int>(entries.size());
    // Each box gets 14 pixels between the two bounds: up to 28 boxes share the minimum width of
    // 520, 40 boxes give 680, and from 72 on the width stays at 1120.
    const int width = std::clamp(120 + 14 * n, 520, 1120);
    plot::Plot p(width, 320, {0.5, n + 0.5}, plot::padded(span), 90);
    p.id(id);
    p.title(title);
    p.yLabel(yLabel);
    std::vector<std::string> labels;
    std::map<std::string, const char*> colourOf;
    std::vector<plot::LegendEntry> legend;
    for (const BoxEntry& e : entries) {
        labels.push_back(e.label);
        if (!colourOf.count(e.group)) {
            // The first entry of a group settles its colour, and later entries' colours are
            // ignored. The map's size is the palette index, so a group with its own colour uses up
            // a place too, and a seventh group starts the palette again. The pointer may refer
            // into `entries`, which outlives the map.
            const char* colour = !e.colour.empty() ? e.colour.c_str()
                                                   : kGroupColours[colourOf.size() % std::size(kGroupColours)];
            colourOf[e.group] = colour;
            legend.push_back({colour, e.group});
        }
    }
    p.categories(labels);
    p.xLabel(xLabel);
    for (int i = 0; i < n; ++i) {
        const BoxSummary& b = entries[static_cast<std::size_t>(i)].box;
        // A channel without values has only NaN to draw; its label and place on the axis remain.
        if (b.positive == 0) continue;
        const double x = i + 1;
        p.box(x, 0.35, b.low, b.q1, b.median, b.q3, b.high,
              plot::Style{colourOf[entries[static_cast<std::size_t>(i)].group], 1.2, 0.7, plot::kInk});
        const double ex[] = {x, x}, ey[] = {b.min, b.max};
        p.points(ex, ey, plot::Style{plot::kInk, 1.6});
    }
    p.legend(legend);
    return p.svg();
}

MaPoints maPoints(std::span<const double> caseIntensity, std::span<const double> controlIntensity) {
    MaPoints m;
    // The inverted start lets the first usable spot set both ends, and it remains as the sign that
    // there was none.
    m.rangeA = m.rangeM = {kInf, -kInf};
    const std::size_t n = std::min(caseIntensity.size(), controlIntensity.size());
    m.A.reserve(n);
    m.M.reserve(n);
    for (std::size_t s = 0; s < n; ++s) {
        const double c = caseIntensity[s], r = controlIntensity[s];
        if (!(c > 0 && r > 0 && std::isfinite(c) && std::isfinite(r))) {
            // The placeholder keeps index s on the same spot in A and M, which correctionCurve
            // needs to pair two MaPoints.
            m.A.push_back(kNaN);
            m.M.push_back(kNaN);
            continue;
        }
        // Intensities 8 and 2 have logarithms 3 and 1, hence A = 2 and M = 2, a four-fold ratio.
        const double lc = std::log2(c), lr = std::log2(r), A = (lc + lr) / 2, M = lc - lr;
        m.A.push_back(A);
        m.M.push_back(M);
        m.rangeA = {std::min(m.rangeA.lo, A), std::max(m.rangeA.hi, A)};
        m.rangeM = {std::min(m.rangeM.lo, M), std::max(m.rangeM.hi, M)};
        ++m.spots;
    }
    return m;
}

Curve correctionCurve(const MaPoints& before, const MaPoints& after) {
    Curve curve;
    const plot::Range r = before.rangeA;
    // Stops for an inverted range as well as for a single A value, which would make the slice
    // width zero.
    if (!(r.hi > r.lo)) return curve;
    const double width = (r.hi - r.lo) / kCurveSlices;
    const std::size_t n = std::min(before.A.size(), after.M.size());
    // Rounding the step up keeps the sample within kCurveSpots: 45000 spots give a step of 3 and
    // 15000 spots read.
    const std::size_t step = n / kCurveSpots + 1;
    std::vector<std::vector<double>> slices(kCurveSlices);
    for (std::size_t s = 0; s < n; s += step) {
        const double a = before.A[s], d = before.M[s] - after.M[s];
        if (!std::isfinite(a) || !std::isfinite(d)) continue;
        // The spot at the very top of the range computes to slice 100 and is put into the last
        // one, 99.
        const int i = std::clamp(static_cast<int>((a - r.lo) / width), 0, kCurveSlices - 1);
        slices[static_cast<std::size_t>(i)].push_back(d);
    }
    for (std::size_t i = 0; i < kCurveSlices; ++i) {
        if (slices[i].size() < 3) continue;
        // The median is placed at the middle of its slice. Slices are visited from low to high A,
        // so the line runs left to right.
        curve.A.push_back(r.lo + (static_cast<double>(i) + 0.5) * width);
        curve.M.push_back(rMedian(slices[i]));
    }
    return curve;
}

// M stays as it is, since the shift stands for a factor common to both channels. A shift that is
// zero or not finite changes nothing.
void shiftA(MaPoints& points, double shift) {
    if (!std::isfinite(shift) || shift == 0) return;
    for (double& a : points.A) a += shift;
    if (points.rangeA.lo <= points.rangeA.hi) points.rangeA = {points.rangeA.lo + shift, points.rangeA.hi + shift};
}

std::string maPlotSvg(const MaPoints& points, plot::Range A, plot::Range M, const Curve* curve,
                      const std::string& title, const std::string& id, int sharedMost) {
    plot::Plot p(540, 330, A, M, 120);
    p.id(id);
    p.title(title);
    p.xLabel("A = mean log2 intensity");
    p.yLabel("M = log2 (case / control)");
    // Density goes first so that the zero line and the curve stay visible on top of the cells.
    p.density(points.A, points.M, kMaBinsX, kMaBinsY, kMaMinCount, kSingle, "spots", sharedMost);
    p.hLine(0, plot::Style{plot::kGrey, 1});
    if (curve) {
        p.line(curve->A, curve->M, plot::Style{plot::kVermillion, 2.2});
        p.legend({{plot::kVermillion, "lowess fit"}});
    }
    return p.svg();
}

// p and adjP are read at the indices of logFC and must be at least as long.
std::string volcanoSvg(std::span<const double> logFC, std::span<const double> p, std::span<const double> adjP,
                       std::span<const int> topGenes, const std::string& title, const std::string& id) {
    std::vector<double> x, y, sx, sy;
    for (std::size_t i = 0; i < logFC.size(); ++i) {
        // Written as a negation so that a NaN p is dropped too.
        if (!std::isfinite(logFC[i]) || !(p[i] >= 0)) continue;
        // The floor keeps p = 0 finite, at a height of 300; an infinite height would not be drawn.
        const double up = -std::log10(std::max(p[i], 1e-300));
        if (adjP[i] < 0.05) {
            sx.push_back(logFC[i]);
            sy.push_back(up);
        } else {
            x.push_back(logFC[i]);
            y.push_back(up);
        }
    }
    std::vector<double> allX(x), allY(y);
    allX.insert(allX.end(), sx.begin(), sx.end());
    allY.insert(allY.end(), sy.begin(), sy.end());
    // Brings the baseline p = 1 into the y range even when every gene lies well above it.
    allY.push_back(0);
    plot::Plot v(680, 400, plot::padded(allX), plot::padded(allY), 170);
    v.id(id);
    v.title(title);
    v.xLabel("logFC = mean log2 ratio");
    v.yLabel("-log10 moderated p-value");
    v.density(x, y, kMaBinsX, kMaBinsY, kMaMinCount, kSingle, "genes");
    v.points(sx, sy, plot::Style{plot::kVermillion, 1.8});
    // The cut-offs: the p-value below which the adjusted p-value is under 0.05 (the largest p
    // of a gene called), and two-fold changes either way.
    double cut = -1;
    for (std::size_t i = 0; i < logFC.size(); ++i)
        if (adjP[i] < 0.05 && p[i] >= 0) cut = std::max(cut, p[i]);
    const plot::Style dashed{plot::kGrey, 1.2, 1, "", "5 4"};
    if (cut >= 0) v.hLine(-std::log10(std::max(cut, 1e-300)), dashed);
    v.vLine(-1, dashed);
    v.vLine(1, dashed);
    // The top genes: larger, with a dark rim, in the colour of their group.
    std::vector<double> tx[2], ty[2];
    for (int g : topGenes) {
        // Gene numbers count from 1, so each must lie between 1 and the length of logFC.
        const auto i = static_cast<std::size_t>(g - 1);
        if (!std::isfinite(logFC[i]) || !(p[i] >= 0)) continue;
        const int significant = adjP[i] < 0.05 ? 1 : 0;
        tx[significant].push_back(logFC[i]);
        ty[significant].push_back(-std::log10(std::max(p[i], 1e-300)));
    }
    v.points(tx[0], ty[0], plot::Style{plot::kBlue, 3.2, 1, plot::kInk});
    v.points(tx[1], ty[1], plot::Style{plot::kVermillion, 3.2, 1, plot::kInk});
    // The counts are those of genes actually drawn, so top genes left out for a missing logFC or p
    // are not included.
    v.legend({{plot::kVermillion, "adj. p < 0.05 (" + std::to_string(sx.size()) + ")"},
              {plot::kGrey, "dashed: adj. p = 0.05, 2-fold"},
              {plot::kInk, "top " + std::to_string(tx[0].size() + tx[1].size()) + " (listed below)"}});
    return v.svg();
}

}  // namespace virelda
