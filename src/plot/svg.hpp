// A small drawing kit for the quality report: one plot is one inline SVG element with a data
// area, two axes with readable ticks and labels, and marks drawn in data coordinates (points,
// density bins, lines, rectangles, text). Every figure of the report is a few calls on a Plot.
//
// The SVG is text written by the program: no library, no script, no font other than the
// browser's sans-serif. Colours come from a palette that colour-blind readers can tell apart.
// Coordinates are written in pixels with one decimal; the data area and the data ranges are
// written on the plot's root element (data-area, data-x-range, data-y-range), so that a reader
// of the file can take every mark back to data units.
//
// How marks are written, for a reader of the file:
// - points: one <path class="pts"> per call whose d is "Mx yh0" per point: a zero-length piece
//   at the point's pixel centre, drawn as a disc by stroke-width = 2 * size with round caps
//   (about 15 bytes a point). An outline (Style::stroke) is a second, wider path of class
//   "pts-outline" drawn just before it. Points whose x or y is not finite, or whose centre lies
//   more than a radius outside the data area, are left out.
// - density: a <g class="bins" data-grid="nx ny"> whose grid of nx by ny equal bins covers the
//   data area exactly (bin 0, 0 at the bottom left), holding one <path class="bins"
//   data-min="a" data-max="b"> per shade, lightest first; its d is "Mx yh w v h h-w z" per run
//   of horizontally adjacent bins of that shade in one row (w is the run's width, h one bin's
//   height). The single points follow as a points path.
// - line: one <polyline class="line"> per unbroken piece.
// - Every mark lies in a group clipped to the data area by a clipPath with an id of its own
//   ("clip" and a per-process counter, or what id() set).
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace virelda::plot {

// Colours readable for colour-blind readers (the Okabe-Ito set), and the dark grey of text.
inline constexpr const char* kBlue = "#0072B2";
inline constexpr const char* kOrange = "#E69F00";
inline constexpr const char* kVermillion = "#D55E00";
inline constexpr const char* kGreen = "#009E73";
inline constexpr const char* kSky = "#56B4E9";
inline constexpr const char* kPurple = "#CC79A7";
inline constexpr const char* kYellow = "#F0E442";
inline constexpr const char* kGrey = "#7F7F7F";
inline constexpr const char* kInk = "#222222";

// A closed interval of data values. Made by padded(): never empty, never inverted.
struct Range {
    double lo = 0;
    double hi = 1;
};

// The range of the finite values of xs (NaN and infinities skipped), widened by `pad` of its
// width on both sides; a single value or none gives a range of width 1 around it (or [0, 1]).
Range padded(std::span<const double> xs, double pad = 0.04);

// About `target` tick positions inside r at a step of 1, 2 or 5 times a power of ten.
std::vector<double> niceTicks(Range r, int target = 5);
// A tick's label: as many decimals as the step needs, no trailing zeros, "-0" written "0".
std::string tickLabel(double value, double step);

// Text made safe to place in SVG or HTML: & < > " ' become entities, control characters a
// blank and bytes that are not UTF-8 the replacement character.
std::string escapeXml(std::string_view text);

// How a mark is drawn.
struct Style {
    std::string colour = kBlue;  // fill of points and rectangles, stroke of lines
    double size = 1.6;           // point radius or line width, in pixels
    double opacity = 1.0;
    std::string stroke{};        // outline of rectangles and points; none when empty
    std::string dash{};          // stroke-dasharray of lines (e.g. "4 3"); solid when empty
};

// One entry of a legend: a swatch of the colour and its label.
struct LegendEntry {
    std::string colour;
    std::string label;
};

// A grid of equal bins over a data rectangle, counting points: bin (i, j) holds the points
// with x in the i-th of nx slices of the x range and y in the j-th of ny slices of the y range
// (the upper edge belongs to the last bin). Points outside the ranges or not finite are not
// counted.
struct DensityGrid {
    Range x, y;
    int nx = 0, ny = 0;
    std::vector<int> count;  // nx * ny, index i + nx * j
    // The bin of a point, or -1 when it is outside the grid.
    long binOf(double px, double py) const;
};

// The count of the fullest bin of such a grid over the points: what Plot::density shades as
// its darkest, for plots that are to share one shade scale.
int fullestBin(std::span<const double> xs, std::span<const double> ys, Range x, Range y, int nx, int ny);

class Plot {
public:
    // A plot of width x height pixels in all, showing x and y over the given ranges. The data
    // area is what is left inside the margins for the axes, the title and the labels, and
    // legendWidth pixels on the right for the legend (drawn over the data area's top right
    // corner when 0).
    Plot(int width, int height, Range x, Range y, int legendWidth = 0);

    void title(std::string_view text);
    void xLabel(std::string_view text);
    void yLabel(std::string_view text);
    // Categories at x = 1..n (the x range should be [0.5, n + 0.5]): one tick and label each,
    // written at an angle when they would not fit side by side (every k-th only past 40).
    // Angled labels take room below the data area, so call this before drawing any mark.
    void categories(const std::vector<std::string>& labels);

    // Pixel position of a data value.
    double px(double x) const;
    double py(double y) const;

    // Marks, in data coordinates; those outside the ranges are clipped to the data area.
    void points(std::span<const double> xs, std::span<const double> ys, const Style& style);
    void line(std::span<const double> xs, std::span<const double> ys, const Style& style);
    void hLine(double y, const Style& style);
    void vLine(double x, const Style& style);
    void rect(double x0, double y0, double x1, double y1, const Style& style);
    void text(double x, double y, std::string_view text, std::string_view anchor = "start");
    // A picture (a data URI, as plot/raster.hpp makes) stretched over the data rectangle from
    // (x0, y0) to (x1, y1), its pixels drawn as sharp squares.
    void image(double x0, double y0, double x1, double y1, std::string_view uri);
    // A box plot's box at x, halfWidth wide on each side (data units): whiskers from lowWhisker
    // to q1 and from q3 to highWhisker, the box from q1 to q3 filled with style.colour and
    // outlined with style.stroke (kInk when empty), the median a thick line across it.
    void box(double x, double halfWidth, double lowWhisker, double q1, double median, double q3,
             double highWhisker, const Style& style);

    // The points as density: the bins of a grid over the plot's ranges holding at least
    // minCount points are filled, in shades of one hue by the logarithm of their count (at
    // most six shades, one path each, with a legend of their count ranges); the points of the
    // other bins are drawn singly with `single`. The legend counts `unit` ("spots", "genes")
    // per cell. sharedMost, when larger than the fullest bin, sets the top of the shade scale,
    // so that plots drawn with the same value shade equal counts alike. Returns the grid.
    DensityGrid density(std::span<const double> xs, std::span<const double> ys, int nx, int ny, int minCount,
                        const Style& single, std::string_view unit = "spots", int sharedMost = 0);

    // Adds entries to the legend, drawn at the top right inside the data area. An entry with
    // no colour is a heading without a swatch. density() adds its own entries.
    void legend(const std::vector<LegendEntry>& entries);

    // The clip path's id is "clip-" + id instead of one from the per-process counter: plots
    // made on several threads then come out the same in any order. Ids must be unique on a page.
    void id(std::string_view id);

    // The finished <svg> element, with role="img" and the title as its accessible name.
    std::string svg() const;

private:
    // The parts of the element, in the order svg() puts them.
    std::string opening() const;
    std::string gridAndAxes(const std::vector<double>& xt, const std::vector<double>& yt) const;
    std::string labels(const std::vector<double>& xt, const std::vector<double>& yt, double xStep, double yStep) const;
    std::string categoryLabels() const;
    std::string legendGroup() const;
    // The density cells of `g` of at least minCount points, one path per shade; the shade of a
    // cell is s when its count lies from edge[s] to edge[s + 1] - 1.
    void putBins(const DensityGrid& g, int minCount, const std::vector<int>& edge);

    int width_, height_;
    Range x_, y_;
    double left_, top_, areaWidth_, areaHeight_;
    std::string title_, xLabel_, yLabel_;
    std::vector<std::string> categories_;
    std::vector<LegendEntry> legend_;
    std::string marks_;  // the marks' elements, in the order drawn
    std::string clipId_;
    int legendWidth_ = 0;
};

}  // namespace virelda::plot
