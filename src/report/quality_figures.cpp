/*
 * Turns per-array numbers into finished SVG text or small PNG pictures for the report: a heat map
 * of distances, density curves, pictures of the slides and a colour key. Each function works from
 * its arguments alone and returns its result, so there is no required order of calls. The heat map
 * and the slides share one path: values are checked for being finite, mapped to a shade, stored as
 * one byte per cell and encoded as an image. Cells without a value keep a mark of their own
 * instead of a shade. The key has to be drawn with the same limits and palette as the pictures it
 * explains.
 */
#include "report/quality_figures.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "numeric/parallel.hpp"
#include "numeric/select.hpp"

namespace virelda {

namespace {

// Stands for "no value" in the density code: a number without a logarithm, or the curve of a
// sample without values in range. The isfinite tests further on drop it.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The colours of highlighted curves, in turn.
constexpr const char* kHighlight[] = {plot::kVermillion, plot::kBlue, plot::kGreen, plot::kPurple, plot::kOrange,
                                      plot::kSky};

// Maps lo..hi evenly to the shades and clamps what lies outside to the end shades. The value hi
// itself would give kRasterShades, one too many, and the clamp brings it back. If the range is
// empty the middle shade is used. Callers must drop NaN first, since converting it to int is
// undefined.
int shadeOf(double v, double lo, double hi) {
    if (!(hi > lo)) return plot::kRasterShades / 2;
    const double t = (v - lo) / (hi - lo);
    return std::clamp(static_cast<int>(t * plot::kRasterShades), 0, plot::kRasterShades - 1);
}

}  // namespace

std::string heatMapSvg(const std::vector<std::vector<double>>& distance, const std::vector<char>& flagged,
                       const std::string& id) {
    const int n = static_cast<int>(distance.size());
    // The shades run from the closest to the farthest two different arrays.
    double least = std::numeric_limits<double>::infinity(), most = 0;
    // The diagonal is left out because an array's distance of 0 to itself would pull the lower end
    // down and waste shades on a gap that no real pair fills.
    for (std::size_t a = 0; a < distance.size(); ++a)
        for (std::size_t b = 0; b < distance[a].size(); ++b)
            if (const double d = distance[a][b]; a != b && std::isfinite(d)) {
                least = std::min(least, d);
                most = std::max(most, d);
            }
    // Without any finite pair, as with a single array, least is still infinite and most is 0. Both
    // become 0 so that the legend has numbers to print.
    if (!(least <= most)) least = most = 0;
    // Grows by 16 a array within limits: 10 arrays would need 300 and get 360, 30 arrays get 620,
    // and from 39 on the size stays at 760.
    const int side = std::clamp(140 + 16 * n, 360, 760);
    // The axes run from half a unit before 1 to half a unit after n, so each array's cell is
    // centred on its number.
    plot::Plot p(side + 190, side, {0.5, n + 0.5}, {0.5, n + 0.5}, 190);
    p.id(id);
    p.title("Distances between arrays");
    std::vector<std::string> labels;
    for (int a = 1; a <= n; ++a)
        labels.push_back(std::to_string(a) + (static_cast<std::size_t>(a - 1) < flagged.size() && flagged[a - 1] ? "*" : ""));
    p.categories(labels);
    p.xLabel("array (* flagged)");
    p.yLabel("array");
    // One pixel per pair, array n's row at the top of the picture.
    std::vector<std::uint8_t> cells(static_cast<std::size_t>(n) * static_cast<std::size_t>(n), plot::kNoCell);
    for (int a = 1; a <= n; ++a)
        for (int b = 1; b <= n; ++b) {
            const double d = distance[static_cast<std::size_t>(a - 1)][static_cast<std::size_t>(b - 1)];
            if (!std::isfinite(d)) continue;
            // The picture's first row is the top one, but the axis counts upwards, so the rows are
            // turned over. With n = 3, array 3 starts at cell 0 and array 1 at cell 6. The
            // diagonal is set to the lightest end directly, as it took no part in the range.
            cells[static_cast<std::size_t>((n - a) * n + (b - 1))] =
                static_cast<std::uint8_t>(a == b ? 0 : shadeOf(d, least, most));
        }
    if (n > 0) p.image(0.5, 0.5, n + 0.5, n + 0.5, plot::pngDataUri(n, n, cells, plot::Palette::Sequential));
    auto label = [](double v) { return plot::tickLabel(v, v >= 1 ? 0.01 : 0.001); };
    p.legend({{"", "mean |M difference|"},
              {plot::shadeHex(plot::Palette::Sequential, 0), label(least)},
              {plot::shadeHex(plot::Palette::Sequential, plot::kRasterShades / 2), label((least + most) / 2)},
              {plot::shadeHex(plot::Palette::Sequential, plot::kRasterShades - 1), label(most)}});
    return p.svg();
}

std::string densitySvg(const std::vector<DensitySample>& samples, const std::string& title, const std::string& xLabel,
                       const std::string& id) {
    // The shared range: the 0.1 % and 99.9 % points of all values (a few extremes would
    // otherwise squeeze every curve into a spike).
    // (From at most about 200,000 values spread evenly over the samples.)
    std::size_t total = 0;
    for (const DensitySample& s : samples) total += s.values.size();
    // With 1,000,000 values the step is 5 and every fifth value of each sample is read. The
    // maximum keeps the step at 1 for small data, where the division gives 0 and the loop would
    // never advance.
    const std::size_t step = std::max<std::size_t>(1, total / 200000);
    auto valueOf = [](const DensitySample& s, std::size_t i) {
        const double v = s.values[i];
        return !s.log2 ? v : v > 0 ? std::log2(v) : kNaN;
    };
    std::vector<double> all;
    for (const DensitySample& s : samples)
        for (std::size_t i = 0; i < s.values.size(); i += step)
            if (const double v = valueOf(s, i); std::isfinite(v)) all.push_back(v);
    double lo = 0, hi = 1;
    if (!all.empty()) {
        // Positions in sorted order, rounded down: 2,501 values give ranks 2 and 2497.
        const std::size_t ranks[] = {static_cast<std::size_t>(0.001 * static_cast<double>(all.size() - 1)),
                                     static_cast<std::size_t>(0.999 * static_cast<double>(all.size() - 1))};
        double ends[2];
        orderStatistics(all, ranks, ends);
        lo = ends[0];
        hi = ends[1];
        // Equal ends would make the bins zero wide and the division by the width meaningless, so
        // the range is opened to 1.
        if (!(hi > lo)) hi = lo + 1;
    }
    const double width = (hi - lo) / kDensityBins;
    // One sample per task.
    std::vector<std::vector<double>> curves(samples.size());
    // Each task writes only its own element of curves, which has its full size beforehand, so no
    // lock is needed. The range is fixed before the tasks start and is only read in them.
    parallelFor(samples.size(), [&](std::size_t which) {
        const DensitySample& s = samples[which];
        std::vector<double> count(kDensityBins, 0.0);
        double n = 0;
        // A curve of 120 bins is drawn as well from kDensityValues values spread evenly over
        // the sample as from all of them.
        const std::size_t every = std::max<std::size_t>(1, s.values.size() / kDensityValues);
        for (std::size_t i = 0; i < s.values.size(); i += every) {
            const double v = valueOf(s, i);
            // Written as a negation so that NaN is rejected too. Values outside the range are not
            // counted in n either, so a curve describes the share of the values shown.
            if (!(v >= lo && v <= hi)) continue;
            // A value equal to hi would fall into a bin past the end; the minimum puts it into the
            // last one.
            count[static_cast<std::size_t>(std::min(kDensityBins - 1, static_cast<int>((v - lo) / width)))] += 1;
            n += 1;
        }
        // A binomial kernel over five bins.
        std::vector<double> y(kDensityBins, 0.0);
        constexpr double kKernel[] = {1, 4, 6, 4, 1};
        for (int i = 0; i < kDensityBins; ++i) {
            // The weights are summed along with the counts because bins beyond the ends are
            // skipped. The first bin divides by 6 + 4 + 1 = 11 instead of 16, which keeps the
            // curve from sagging at the edges. Dividing by n and the bin width then makes samples
            // of different size comparable.
            double sum = 0, weight = 0;
            for (int j = -2; j <= 2; ++j) {
                const int at = i + j;
                if (at < 0 || at >= kDensityBins) continue;
                sum += kKernel[j + 2] * count[static_cast<std::size_t>(at)];
                weight += kKernel[j + 2];
            }
            y[static_cast<std::size_t>(i)] = n > 0 ? sum / weight / (n * width) : kNaN;
        }
        curves[which] = std::move(y);
    });
    double top = 0;
    for (const std::vector<double>& y : curves)
        for (double v : y)
            if (std::isfinite(v)) top = std::max(top, v);
    std::vector<double> xs(kDensityBins);
    for (int i = 0; i < kDensityBins; ++i) xs[static_cast<std::size_t>(i)] = lo + (i + 0.5) * width;
    plot::Plot p(640, 340, {lo, hi}, {0, top > 0 ? top * 1.05 : 1}, 170);
    p.id(id);
    p.title(title);
    p.xLabel(xLabel);
    p.yLabel("density");
    std::vector<plot::LegendEntry> legend;
    bool grey = false;
    // The grey curves are drawn in a first pass so that the highlighted ones lie on top of them.
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (!samples[i].highlighted) {
            p.line(xs, curves[i], plot::Style{plot::kGrey, 1.1, 0.6});
            grey = true;
        }
    std::size_t colour = 0;
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (samples[i].highlighted) {
            // After six highlighted curves the colours start again. The legend names at most
            // twelve, but the curves beyond that are still drawn.
            const char* c = kHighlight[colour++ % std::size(kHighlight)];
            p.line(xs, curves[i], plot::Style{c, 2.2});
            if (legend.size() < 12) legend.push_back({c, samples[i].label});
        }
    if (grey) legend.push_back({plot::kGrey, "arrays not flagged"});
    p.legend(legend);
    return p.svg();
}

// Value s - 1 belongs to spot s, whose place is at index s of the grid, since the grid counts
// spots from 1. A grid without extent returns the picture with an empty uri, which the page takes
// as no picture.
SlidePicture slidePicture(std::span<const double> value, const SpotGrid& grid, double lo, double hi,
                          plot::Palette palette, bool log2) {
    SlidePicture picture;
    if (grid.width <= 0 || grid.height <= 0) return picture;
    // Rounded up, so a grid just one place longer than kSlidePixels is already halved. The sizes
    // below round up as well: 5 columns at factor 2 give 3 cells, and the last column isn't lost.
    const int factor = std::max(1, (std::max(grid.width, grid.height) + kSlidePixels - 1) / kSlidePixels);
    const int w = (grid.width + factor - 1) / factor, h = (grid.height + factor - 1) / factor;
    std::vector<double> sum(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0.0);
    std::vector<int> count(sum.size(), 0);
    for (std::size_t s = 1; s <= value.size() && s < grid.x.size() && s < grid.y.size(); ++s) {
        const double v = value[s - 1];
        const int x = grid.x[s], y = grid.y[s];
        if (!std::isfinite(v) || (log2 && !(v > 0)) || x < 0 || y < 0 || x >= grid.width || y >= grid.height) continue;
        const std::size_t cell = static_cast<std::size_t>(x / factor) + static_cast<std::size_t>(w) * static_cast<std::size_t>(y / factor);
        sum[cell] += v;
        ++count[cell];
    }
    std::vector<std::uint8_t> cells(sum.size(), plot::kNoCell);
    for (std::size_t i = 0; i < cells.size(); ++i)
        if (count[i] > 0) {
            // Spots that share a cell are averaged before the logarithm is taken: intensities 1
            // and 7 have the mean 4 and are shaded as 2.
            const double mean = sum[i] / count[i];
            cells[i] = static_cast<std::uint8_t>(shadeOf(log2 ? std::log2(mean) : mean, lo, hi));
        }
    picture.uri = plot::pngDataUri(w, h, cells, palette);
    picture.width = w;
    picture.height = h;
    return picture;
}

std::string colourKeySvg(double lo, double hi, plot::Palette palette, const std::string& label) {
    constexpr int kWidth = 256, kBar = 12;
    std::string s = "<svg class=\"key\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(kWidth + 80) +
                    "\" height=\"40\" viewBox=\"0 0 " + std::to_string(kWidth + 80) + " 40\" role=\"img\" aria-label=\"" +
                    plot::escapeXml(label) + "\">";
    // The bars start at whole pixels, rounded down, and each is one pixel wider than its share.
    // The overlap hides the gaps that rounding would leave. The 40 pixels on either side make room
    // for the numbers centred under the ends.
    for (int i = 0; i < plot::kRasterShades; ++i)
        s += "<rect x=\"" + std::to_string(40 + i * kWidth / plot::kRasterShades) + "\" y=\"4\" width=\"" +
             std::to_string(kWidth / plot::kRasterShades + 1) + "\" height=\"" + std::to_string(kBar) + "\" fill=\"" +
             plot::shadeHex(palette, i) + "\"/>";
    // A range of 10 or more is labelled in whole numbers, a narrower one in hundredths. The
    // absolute value allows for limits given in falling order.
    const double step = std::abs(hi - lo) >= 10 ? 1 : 0.01;
    s += "<g font-size=\"12\" fill=\"#222222\"><text x=\"40\" y=\"32\" text-anchor=\"middle\">" +
         plot::escapeXml(plot::tickLabel(lo, step)) + "</text><text x=\"" + std::to_string(40 + kWidth) +
         "\" y=\"32\" text-anchor=\"middle\">" + plot::escapeXml(plot::tickLabel(hi, step)) + "</text><text x=\"" +
         std::to_string(40 + kWidth / 2) + "\" y=\"32\" text-anchor=\"middle\">" + plot::escapeXml(label) +
         "</text></g></svg>";
    return s;
}

}  // namespace virelda
