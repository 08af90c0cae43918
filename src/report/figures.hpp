// The figures of the quality report, each one SVG element drawn with the drawing kit, and the
// summaries they are drawn from.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "plot/svg.hpp"

namespace virelda {

// A box plot's numbers of one channel, in log2 units: the quartiles (type 7, linear between
// order statistics), the whiskers (the most extreme values within 1.5 box heights of the box)
// and the extremes, over the positive intensities; how many were positive and how many not.
// With no positive intensity every number is NaN.
struct BoxSummary {
    double low = 0, q1 = 0, median = 0, q3 = 0, high = 0;
    double min = 0, max = 0;
    long positive = 0;
    long nonPositive = 0;
};

// The summary of values[0..n-1]; `work` is scratch space (resized as needed).
BoxSummary summarizeLog2(std::span<const double> values, std::vector<double>& work);
// The same channel divided by `divisor`: every log2 number less log2(divisor).
BoxSummary scaledBy(const BoxSummary& box, double divisor);

// One box per array and channel, in array order; label and legend group by dye.
struct BoxEntry {
    std::string label;   // e.g. "1.Cy3": array and dye
    std::string group;   // what the colour says (the dye)
    BoxSummary box;
    std::string colour{};  // the group's colour; empty: the next of the palette
};
// `id` names the plot on the page (unique there); the axes are named by yLabel and xLabel.
std::string boxPlotSvg(const std::vector<BoxEntry>& entries, const std::string& title, const std::string& id,
                       const std::string& yLabel = "log2 intensity", const std::string& xLabel = "array.dye");
// The same numbers of plain values (log ratios): every finite value counts, NaN are skipped
// (counted as nonPositive, "without a value").
BoxSummary summarizeValues(std::span<const double> values, std::vector<double>& work);

// The spots of one MA plot: A = mean log2 intensity of case and control, M = log2(case/control),
// for the spots whose case and control intensities are both positive.
struct MaPoints {
    std::vector<double> A, M;  // NaN for a spot without both intensities positive
    plot::Range rangeA{0, 0}, rangeM{0, 0};  // of the finite values; lo > hi when there is none
    long spots = 0;                           // the finite values
};
// From the intensities 1..n of a case and its control channel.
MaPoints maPoints(std::span<const double> caseIntensity, std::span<const double> controlIntensity);

// The lowess correction seen in the plot's own coordinates: for every spot, M before less M
// after; drawn as the median per slice of A (kCurveSlices equal slices of the A range, a slice
// with fewer than three spots left out), from at most kCurveSpots spots evenly spread over the
// array. With two channels and the control as the reference this is the fitted curve itself.
inline constexpr int kCurveSlices = 100;
inline constexpr std::size_t kCurveSpots = 20000;
struct Curve {
    std::vector<double> A, M;
};
Curve correctionCurve(const MaPoints& before, const MaPoints& after);

// The MA plots' grid and the fewest spots a filled cell holds.
inline constexpr int kMaBinsX = 60;
inline constexpr int kMaBinsY = 40;
inline constexpr int kMaMinCount = 5;

// An MA plot over the given ranges (shared by the plots before and after lowess of one array,
// so that the two compare at a glance), with the line M = 0 and, when given, the curve.
// sharedMost: the fullest bin of the plots that share its shades (plot::Plot::density).
std::string maPlotSvg(const MaPoints& points, plot::Range A, plot::Range M, const Curve* curve,
                      const std::string& title, const std::string& id, int sharedMost = 0);
// The points' A moved by `shift` (log2 units), their range with them.
void shiftA(MaPoints& points, double shift);

// A volcano plot of one ratio: logFC against -log10(p); genes with adjusted p < 0.05 coloured,
// the top genes ringed. Genes whose logFC or p is NaN are left out.
std::string volcanoSvg(std::span<const double> logFC, std::span<const double> p, std::span<const double> adjP,
                       std::span<const int> topGenes, const std::string& title, const std::string& id);

}  // namespace virelda
