// The figures of the report's array-quality section: the heat map of the distances between
// arrays, the density curves of every array's values, and the pictures of the slide (a value of
// every spot drawn at its place).
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "plot/raster.hpp"
#include "plot/svg.hpp"
#include "results/array_quality.hpp"

namespace virelda {

// The distance matrix as a heat map: cell (a, b) shaded by the mean absolute difference of M
// between arrays a and b, array 1 at the bottom left; the labels of flagged arrays are marked
// with an asterisk.
std::string heatMapSvg(const std::vector<std::vector<double>>& distance, const std::vector<char>& flagged,
                       const std::string& id);

// One density curve per sample of values (a histogram of kDensityBins bins over the range
// shared by all samples, smoothed by a small kernel, scaled to unit area); the highlighted
// samples drawn in colour with their labels in the legend, the others in grey.
inline constexpr int kDensityBins = 120;
inline constexpr std::size_t kDensityValues = 20000;  // values per curve, at most (spread evenly)
struct DensitySample {
    std::string label;
    bool highlighted = false;
    std::span<const double> values;  // NaN skipped; the values must outlive the call
    bool log2 = false;               // drawn as log2 of the positive values (others skipped)
};
std::string densitySvg(const std::vector<DensitySample>& samples, const std::string& title, const std::string& xLabel,
                       const std::string& id);

// A picture of the slide: value[s - 1] of every spot drawn at its place on the grid, the grid
// reduced to at most kSlidePixels cells on its longer side (a cell then shows the mean of its
// spots; with log2, the log2 of the mean of its positive values), shaded over [lo, hi] (values
// beyond drawn in the end shades).
inline constexpr int kSlidePixels = 100;
struct SlidePicture {
    std::string uri;  // the PNG as a data URI; empty without places
    int width = 0, height = 0;
};
SlidePicture slidePicture(std::span<const double> value, const SpotGrid& grid, double lo, double hi,
                          plot::Palette palette, bool log2 = false);

// The colour key of a picture: the palette's shades from lo to hi, with labels.
std::string colourKeySvg(double lo, double hi, plot::Palette palette, const std::string& label);

}  // namespace virelda
