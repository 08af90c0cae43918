// The drawing kit: ticks, text escaping, point counting and the SVG writer of one plot.
#include "plot/svg.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace virelda::plot {
namespace {

// Margins around the data area, in pixels: room for tick labels, axis labels and the title.
constexpr double kLeft = 62, kRight = 12, kTop = 30, kBottom = 48;
// Width of one character of 11 px sans-serif, as an estimate for fitting labels.
constexpr double kCharWidth = 7.2;
constexpr const char* kFrame = "#CCCCCC";
constexpr const char* kGrid = "#EEEEEE";
// Shades of one blue, light to dark, for the density bins.
constexpr const char* kShades[6] = {"#C6DBEF", "#9ECAE1", "#6BAED6", "#4292C6", "#2171B5", "#08519C"};

// Gives each Plot its own clip path id, since SVGs inlined in one page share a single id
// namespace. It is atomic so that plots can be constructed on several threads.
std::atomic<long> clipCounter{0};

// A pixel coordinate with one decimal, ".0" dropped. Far-off values are held at a million
// pixels, which is outside any plot and keeps the rounding defined.
void putPixel(std::string& out, double v) {
    // This comes before the clamp because clamping leaves NaN as it is, and rounding NaN to a long
    // has no defined result. NaN compares false with 0 and so lands at +1e6.
    if (!std::isfinite(v)) v = v < 0 ? -1e6 : 1e6;
    v = std::clamp(v, -1e6, 1e6);
    // The sign is written apart because -5 tenths divided by 10 is 0 and would lose it. -12.34
    // becomes -123 tenths and "-12.3"; -0.04 rounds to 0 tenths and is written "0", not "-0".
    long tenths = std::lround(v * 10);
    if (tenths < 0) {
        out += '-';
        tenths = -tenths;
    }
    char buf[24];
    auto end = std::to_chars(buf, buf + sizeof buf, tenths / 10).ptr;
    out.append(buf, end);
    if (tenths % 10 != 0) {
        out += '.';
        out += static_cast<char>('0' + tenths % 10);
    }
}

// A fraction such as an opacity, three significant digits.
std::string fraction(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3g", std::clamp(v, 0.0, 1.0));
    return buf;
}

std::string pixel(double v) {
    std::string s;
    putPixel(s, v);
    return s;
}

// A data value written so that it reads back to the same double.
std::string exact(double v) {
    // The shortest form of a double that reads back the same needs at most 24 characters, so the
    // buffer is large enough.
    char buf[32];
    auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
    return std::string(buf, end);
}

// Whole tenths of a pixel let putBins subtract edges exactly. The limits are those of putPixel, so
// both agree on far-off values.
long tenthsOf(double v) { return std::lround(std::clamp(v, -1e6, 1e6) * 10); }

void putTenths(std::string& out, long tenths) { putPixel(out, static_cast<double>(tenths) / 10); }

// Number of characters (code points) of UTF-8 text, for width estimates.
std::size_t characters(std::string_view s) {
    // Counts the bytes that do not have the form 10xxxxxx, which are the ones that start a
    // character. A two-byte letter therefore counts once.
    return static_cast<std::size_t>(
        std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Text cut to at most n characters, the last one an ellipsis when something was cut.
std::string shortened(std::string_view s, std::size_t n) {
    if (characters(s) <= n || n == 0) return std::string(s);
    std::size_t kept = 0, i = 0;
    for (; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            // Stops at the first byte of the n-th character, so a multi-byte sequence is not split
            // and the ellipsis takes that place. With n = 4, "Sample" becomes "Sam" and the
            // ellipsis.
            if (kept == n - 1) break;
            ++kept;
        }
    }
    return std::string(s.substr(0, i)) + "\xE2\x80\xA6";
}

// The meaning of the style depends on fill: for shapes colour is the inside and stroke an optional
// outline, for lines colour is the stroke itself and size its width. The result begins with a
// space, so it can follow another attribute directly.
std::string styleAttributes(const Style& style, bool fill) {
    std::string a;
    if (fill) {
        a += " fill=\"" + escapeXml(style.colour) + "\"";
        if (!style.stroke.empty()) a += " stroke=\"" + escapeXml(style.stroke) + "\"";
    } else {
        a += " fill=\"none\" stroke=\"" + escapeXml(style.colour) + "\" stroke-width=\"" + pixel(style.size) + "\"";
        if (!style.dash.empty()) a += " stroke-dasharray=\"" + escapeXml(style.dash) + "\"";
    }
    if (style.opacity < 1) a += " opacity=\"" + fraction(style.opacity) + "\"";
    return a;
}

// One path of points as zero-length pieces with round caps (see the header).
void putPoints(std::string& out, const std::vector<std::pair<double, double>>& centres, const Style& style) {
    if (centres.empty()) return;
    std::string d;
    d.reserve(centres.size() * 15);
    // The path is built once and used for both the outline and the points. "h0" gives a piece of
    // no length, which is visible just through its round caps.
    for (auto [x, y] : centres) {
        d += 'M';
        putPixel(d, x);
        d += ' ';
        putPixel(d, y);
        d += "h0";
    }
    std::string opacity;
    if (style.opacity < 1) opacity = " opacity=\"" + fraction(style.opacity) + "\"";
    // size is the radius of a point, so a stroke of 2 * size + 2 leaves a rim of one pixel. The
    // outlines form one path below the points, so where points overlap the rim shows around the
    // group and not between its members. Opacity applies to a path as a whole, so overlaps within
    // it do not grow darker.
    if (!style.stroke.empty()) {
        out += "<path class=\"pts-outline\" fill=\"none\" stroke=\"" + escapeXml(style.stroke) +
               "\" stroke-linecap=\"round\" stroke-width=\"" + pixel(2 * style.size + 2) + "\"" + opacity + " d=\"" +
               d + "\"/>\n";
    }
    out += "<path class=\"pts\" fill=\"none\" stroke=\"" + escapeXml(style.colour) +
           "\" stroke-linecap=\"round\" stroke-width=\"" + pixel(2 * style.size) + "\"" + opacity + " d=\"";
    out += d;
    out += "\"/>\n";
}

// extra goes into the tag unescaped: it has to start with a space and be finished markup. Only
// text is escaped here.
std::string textElement(double x, double y, std::string_view text, std::string_view extra) {
    std::string s = "<text x=\"" + pixel(x) + "\" y=\"" + pixel(y) + "\"";
    s += extra;
    s += ">" + escapeXml(text) + "</text>\n";
    return s;
}

}  // namespace

// Takes the smallest and largest finite value and widens both ends by pad times their distance. 0
// to 10 with pad 0.05 gives -0.5 to 10.5; a negative pad counts as 0.
Range padded(std::span<const double> xs, double pad) {
    double lo = HUGE_VAL, hi = -HUGE_VAL;
    for (double v : xs) {
        if (!std::isfinite(v)) continue;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    // lo is still above hi when there was no finite value at all, including an empty input.
    if (lo > hi) return {0, 1};
    if (lo == hi) {
        // One distinct value still needs a range of some width, since px and py divide by it. 5
        // gives 4.5 to 5.5; at 1e17 subtracting 0.5 changes nothing, so half becomes 1e8.
        double half = 0.5;
        // Where 0.5 is lost in the value's precision, widen by a small part of the value.
        if (lo - half == lo || lo + half == lo) half = std::abs(lo) * 1e-9;
        return {lo - half, hi + half};
    }
    double w = (hi - lo) * std::max(0.0, pad);
    Range r{lo - w, hi + w};
    // Padding very large values can overflow to infinity; the bare limits are used then.
    if (!std::isfinite(r.lo) || !std::isfinite(r.hi)) r = {lo, hi};
    return r;
}

// Picks a step of 1, 2, 5 or 10 times a power of ten close to span / target, so the number of
// ticks is near target but not equal to it. For 0 to 97 with target 5, raw is 19.4, mag 10 and
// norm 1.94, so the step is 20 and the ticks are 0, 20, 40, 60 and 80.
std::vector<double> niceTicks(Range r, int target) {
    std::vector<double> ticks;
    double span = r.hi - r.lo;
    if (!std::isfinite(span) || !std::isfinite(r.lo)) return ticks;
    // An empty or inverted range gets a single tick at its lower end, which also keeps log10 away
    // from zero and negative numbers.
    if (span <= 0) {
        ticks.push_back(r.lo);
        return ticks;
    }
    double raw = span / std::max(1, target);
    double mag = std::pow(10.0, std::floor(std::log10(raw)));
    double norm = raw / mag;
    double step = (norm < 1.5 ? 1 : norm < 3 ? 2 : norm < 7 ? 5 : 10) * mag;
    // Positions as whole multiples of the step, so they do not drift; a hair of slack at both
    // ends keeps an end that is itself a tick.
    double slack = step * 1e-9;
    double first = std::ceil((r.lo - slack) / step), last = std::floor((r.hi + slack) / step);
    // The test for zero replaces a negative zero, which ceil returns for values such as -0.3. The
    // cap of 1000 bounds the list when a large target asks for very many ticks.
    for (double k = first; k <= last && ticks.size() < 1000; ++k) ticks.push_back(k == 0 ? 0.0 : k * step);
    return ticks;
}

// The step decides how many digits are written, so labels of one axis share a precision before
// trailing zeros are dropped. It counts on steps with one significant digit, as niceTicks makes
// them: 0.25 would get one decimal only.
std::string tickLabel(double value, double step) {
    if (!std::isfinite(value)) return value != value ? "NaN" : value < 0 ? "-Inf" : "Inf";
    step = std::abs(step);
    char buf[64];
    std::string s;
    // Powers of ten for very large or very fine steps (and for values past 15 digits).
    bool scientific =
        (step > 0 && (step >= 1e6 || step < 1e-4) && std::abs(value) >= step / 2) || std::abs(value) >= 1e15;
    // A value below half a step, such as 0 on an axis with step 1e6, does not come here and is
    // written as plain "0". The value is therefore not zero and its logarithm below is finite.
    if (scientific) {
        // Mantissa digits down to the step's decimal place; exponent without padding.
        double fine = step > 0 ? std::floor(std::log10(step) + 1e-9) : -HUGE_VAL;  // no step: all digits
        // 2.5e7 with step 5e6 has its leading digit at place 7 and the step's at place 6, so one
        // mantissa digit is kept. The 1e-9 in fine makes up for a step that comes out a hair under
        // a power of ten.
        int digits = static_cast<int>(std::clamp(std::floor(std::log10(std::abs(value))) - fine, 0.0, 15.0));
        std::snprintf(buf, sizeof buf, "%.*e", digits, value);
        s = buf;
        auto e = s.find('e');
        std::string mantissa = s.substr(0, e);
        // atoi reads the exponent as printed, sign and padding included: "+07" becomes 7, so
        // 2.5e+07 ends up as "2.5e7".
        int exponent = std::atoi(s.c_str() + e + 1);
        if (mantissa.find('.') != std::string::npos) {
            mantissa.erase(mantissa.find_last_not_of('0') + 1);
            if (mantissa.back() == '.') mantissa.pop_back();
        }
        return mantissa + "e" + std::to_string(exponent);
    }
    // Step 0.5 gives one decimal, 0.02 gives two and 20 gives none. Without a step the value is
    // rounded to a whole number.
    int decimals = 0;
    if (step > 0) decimals = static_cast<int>(std::clamp(-std::floor(std::log10(step) + 1e-9), 0.0, 17.0));
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    s = buf;
    // Zeros are removed only behind a decimal point, otherwise "100" would shrink to "1". "1.0"
    // becomes "1".
    if (s.find('.') != std::string::npos) {
        s.erase(s.find_last_not_of('0') + 1);
        if (s.back() == '.') s.pop_back();
    }
    // A tiny negative value rounds to "-0.0", which the trimming above turns into "-0".
    if (s == "-0") s = "0";
    return s;
}

// Walks the bytes once and copies valid UTF-8, replacing what XML reserves or does not allow. Both
// kinds of quote are escaped, so the result fits in attribute values as well as in element text.
// Applying it twice would escape the ampersands again, so callers pass raw text.
std::string escapeXml(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t n = text.size(), i = 0;
    while (i < n) {
        unsigned char c = p[i];
        if (c < 0x80) {
            switch (c) {
                case '&': out += "&amp;"; break;
                case '<': out += "&lt;"; break;
                case '>': out += "&gt;"; break;
                case '"': out += "&quot;"; break;
                case '\'': out += "&#39;"; break;
                // Tabs and line breaks count as control characters here too, so a label of several
                // lines becomes one line with spaces.
                default: out += (c < 0x20 || c == 0x7F) ? ' ' : static_cast<char>(c);
            }
            ++i;
            continue;
        }
        // A multi-byte sequence: its length and the range of its second byte (no overlong
        // forms, no surrogates, nothing past U+10FFFF).
        int len = 0;
        unsigned char lo2 = 0x80, hi2 = 0xBF;
        // Bytes that cannot start a sequence leave len at 0: stray continuation bytes 80 to BF, C0
        // and C1, which could only begin overlong forms, and F5 upwards.
        if (c >= 0xC2 && c <= 0xDF) len = 2;
        else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo2 = 0xA0;
            if (c == 0xED) hi2 = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo2 = 0x90;
            if (c == 0xF4) hi2 = 0x8F;
        }
        // k counts the bytes accepted so far. It starts at 1, so a bad byte still moves i forward
        // and the loop ends.
        std::size_t k = 1;
        if (len > 0) {
            while (k < static_cast<std::size_t>(len) && i + k < n) {
                unsigned char b = p[i + k];
                if (k == 1 ? (b < lo2 || b > hi2) : (b < 0x80 || b > 0xBF)) break;
                ++k;
            }
        }
        // For E2 82 followed by "A", k stops at 2: the two bytes become one replacement character
        // and "A" is read afresh in the next round.
        if (len == 0 || k < static_cast<std::size_t>(len)) {
            out += "\xEF\xBF\xBD";  // the longest valid start of a sequence becomes one U+FFFD
            i += k;
            continue;
        }
        // The code point is needed just for the two tests below; a character that passes them is
        // copied as its original bytes.
        unsigned cp = 0;
        if (len == 2) cp = (c & 0x1Fu) << 6 | (p[i + 1] & 0x3Fu);
        if (len == 3) cp = (c & 0x0Fu) << 12 | (p[i + 1] & 0x3Fu) << 6 | (p[i + 2] & 0x3Fu);
        if (len == 4) cp = (c & 0x07u) << 18 | (p[i + 1] & 0x3Fu) << 12 | (p[i + 2] & 0x3Fu) << 6 | (p[i + 3] & 0x3Fu);
        if (cp >= 0x80 && cp <= 0x9F) out += ' ';  // the C1 control characters
        else if (cp == 0xFFFE || cp == 0xFFFF) out += "\xEF\xBF\xBD";  // not characters in XML
        else out.append(text.substr(i, static_cast<std::size_t>(len)));
        i += static_cast<std::size_t>(len);
    }
    return out;
}

// Returns i + nx * j, with row 0 at the lowest y, or -1 for a point outside the grid or a grid
// without usable size. Both ends of a range belong to it: with ten bins over 0 to 1, 0.35 falls in
// bin 3, and 1 computes to bin 10 and is clamped to 9.
long DensityGrid::binOf(double px, double py) const {
    if (nx <= 0 || ny <= 0 || !std::isfinite(px) || !std::isfinite(py)) return -1;
    if (px < x.lo || px > x.hi || py < y.lo || py > y.hi || !(x.hi > x.lo) || !(y.hi > y.lo)) return -1;
    // Two finite limits can still lie so far apart that their difference overflows, which would
    // spoil the division.
    if (!std::isfinite(x.hi - x.lo) || !std::isfinite(y.hi - y.lo)) return -1;
    long i = static_cast<long>((px - x.lo) / (x.hi - x.lo) * nx);
    long j = static_cast<long>((py - y.lo) / (y.hi - y.lo) * ny);
    i = std::clamp(i, 0L, static_cast<long>(nx) - 1);
    j = std::clamp(j, 0L, static_cast<long>(ny) - 1);
    return i + static_cast<long>(nx) * j;
}

namespace {

// The bin of every point as binOf gives it (-1 outside the grid), with the grid's invariants
// taken out of the loop: a point that passes the range tests is finite.
void binsOf(const DensityGrid& g, std::span<const double> xs, std::span<const double> ys, std::vector<int>& bins) {
    const std::size_t n = std::min(xs.size(), ys.size());
    bins.assign(n, -1);
    const double wx = g.x.hi - g.x.lo, wy = g.y.hi - g.y.lo;
    // An unusable grid leaves bins at -1 throughout, and callers skip those. The form !(wx > 0)
    // also catches NaN.
    if (g.nx <= 0 || g.ny <= 0 || !(wx > 0) || !(wy > 0) || !std::isfinite(wx) || !std::isfinite(wy)) return;
    const long nx = g.nx, ny = g.ny;
    for (std::size_t k = 0; k < n; ++k) {
        const double px = xs[k], py = ys[k];
        // Written as a negated "inside" test because NaN fails each comparison and is skipped this
        // way; a test for "outside" would let it through.
        if (!(px >= g.x.lo && px <= g.x.hi && py >= g.y.lo && py <= g.y.hi)) continue;
        // No lower clamp is needed since px is at least the lower limit. The upper one moves a
        // point on the far edge into the last bin.
        const long i = std::min(static_cast<long>((px - g.x.lo) / wx * static_cast<double>(nx)), nx - 1);
        const long j = std::min(static_cast<long>((py - g.y.lo) / wy * static_cast<double>(ny)), ny - 1);
        bins[k] = static_cast<int>(i + nx * j);
    }
}

// Negative sizes become 0 before the multiplication, where they would otherwise turn into huge
// unsigned numbers.
DensityGrid emptyGrid(Range x, Range y, int nx, int ny) {
    DensityGrid g;
    g.x = x;
    g.y = y;
    g.nx = std::max(0, nx);
    g.ny = std::max(0, ny);
    g.count.assign(static_cast<std::size_t>(g.nx) * static_cast<std::size_t>(g.ny), 0);
    return g;
}

}  // namespace

// Settles the ranges and the data area that px and py rely on, so the scale is fixed before any
// mark is added. A plot 400 wide and 300 high without a legend column gets an area of 326 by 222
// pixels.
Plot::Plot(int width, int height, Range x, Range y, int legendWidth)
    : width_(std::max(width, 1)), height_(std::max(height, 1)), x_(x), y_(y), legendWidth_(std::max(legendWidth, 0)) {
    // A range that is empty, inverted or endless would leave nothing to draw on.
    auto usable = [](Range r) {
        if (!std::isfinite(r.hi - r.lo)) return Range{0, 1};
        // An empty or inverted range is replaced by one around its lower limit: both {5, 5} and
        // {5, 3} become 4.5 to 5.5.
        return r.hi > r.lo ? r : padded(std::span<const double>(&r.lo, 1));
    };
    x_ = usable(x_);
    y_ = usable(y_);
    left_ = kLeft;
    top_ = kTop;
    // At least one pixel is kept, so a plot smaller than its margins does not get a negative
    // scale.
    areaWidth_ = std::max(1.0, width_ - kLeft - kRight - legendWidth_);
    areaHeight_ = std::max(1.0, height_ - kTop - kBottom);
    clipId_ = "clip" + std::to_string(++clipCounter);
}

void Plot::title(std::string_view text) { title_ = text; }
void Plot::xLabel(std::string_view text) { xLabel_ = text; }
void Plot::yLabel(std::string_view text) { yLabel_ = text; }
// Replaces the counted id, which depends on how many plots were made before, with one the caller
// picks. It has to differ between plots on the same page.
void Plot::id(std::string_view id) { clipId_ = "clip-" + std::string(id); }

// Call this before adding marks: it can shrink areaHeight_, and marks are turned into pixels by py
// at the moment they are added. Later calls would leave earlier marks on the old scale.
void Plot::categories(const std::vector<std::string>& labels) {
    categories_ = labels;
    // Room below the area for labels written at 45 degrees; at most 45 % of the plot.
    std::size_t longest = 0;
    for (const auto& l : labels) longest = std::max(longest, characters(l));
    double spacing = areaWidth_ / std::max<std::size_t>(labels.size(), 1);
    bool angled = longest * kCharWidth + 4 > spacing;
    if (!angled) return;
    // 0.7072 is about the sine of 45 degrees, the share of a slanted label's length that counts as
    // height. Ten characters need 12 + 50.9 + 20, about 83 pixels, instead of the usual 48.
    double need = 12 + longest * kCharWidth * 0.7072 + 20;
    double bottom = std::min(std::max(kBottom, need), height_ * 0.45);
    areaHeight_ = std::max(1.0, height_ - top_ - bottom);
}

double Plot::px(double x) const { return left_ + (x - x_.lo) / (x_.hi - x_.lo) * areaWidth_; }
// y is measured from the upper limit because SVG coordinates grow downwards: y_.hi lands on top_
// and y_.lo on the bottom of the area. The constructor ensures the divisor is not zero.
double Plot::py(double y) const { return top_ + (y_.hi - y) / (y_.hi - y_.lo) * areaHeight_; }

void Plot::points(std::span<const double> xs, std::span<const double> ys, const Style& style) {
    std::vector<std::pair<double, double>> centres;
    std::size_t n = std::min(xs.size(), ys.size());
    centres.reserve(n);
    // Reach of a point including its one pixel rim. Points centred just outside the area are kept,
    // as part of them may show; the clip path trims the rest. Those further out are left out to
    // keep the document small.
    double r = style.size + 1;
    for (std::size_t k = 0; k < n; ++k) {
        if (!std::isfinite(xs[k]) || !std::isfinite(ys[k])) continue;
        double X = px(xs[k]), Y = py(ys[k]);
        if (X < left_ - r || X > left_ + areaWidth_ + r || Y < top_ - r || Y > top_ + areaHeight_ + r) continue;
        centres.emplace_back(X, Y);
    }
    putPoints(marks_, centres, style);
}

// Non-finite values split the line instead of being bridged. With y values 1, 2, NaN, 4, 5, 6 two
// polylines come out, of two and of three points; a lone point between gaps draws nothing.
void Plot::line(std::span<const double> xs, std::span<const double> ys, const Style& style) {
    std::size_t n = std::min(xs.size(), ys.size());
    std::string piece;
    std::size_t inPiece = 0;
    auto flush = [&] {
        if (inPiece >= 2) marks_ += "<polyline class=\"line\"" + styleAttributes(style, false) + " stroke-linejoin=\"round\" points=\"" + piece + "\"/>\n";
        piece.clear();
        inPiece = 0;
    };
    for (std::size_t k = 0; k < n; ++k) {
        if (!std::isfinite(xs[k]) || !std::isfinite(ys[k])) {
            flush();
            continue;
        }
        if (inPiece > 0) piece += ' ';
        putPixel(piece, px(xs[k]));
        piece += ',';
        putPixel(piece, py(ys[k]));
        ++inPiece;
    }
    // The last piece has no gap behind it to end it, so it is written here. A line without gaps is
    // written entirely by this call.
    flush();
}

// y is not checked against the range; a line outside the data area is hidden by the clip path put
// around marks_ in gridAndAxes.
void Plot::hLine(double y, const Style& style) {
    if (!std::isfinite(y)) return;
    marks_ += "<line x1=\"" + pixel(left_) + "\" x2=\"" + pixel(left_ + areaWidth_) + "\" y1=\"" + pixel(py(y)) +
              "\" y2=\"" + pixel(py(y)) + "\"" + styleAttributes(style, false) + "/>\n";
}

void Plot::vLine(double x, const Style& style) {
    if (!std::isfinite(x)) return;
    marks_ += "<line x1=\"" + pixel(px(x)) + "\" x2=\"" + pixel(px(x)) + "\" y1=\"" + pixel(top_) + "\" y2=\"" +
              pixel(top_ + areaHeight_) + "\"" + styleAttributes(style, false) + "/>\n";
}

void Plot::rect(double x0, double y0, double x1, double y1, const Style& style) {
    if (!std::isfinite(x0) || !std::isfinite(x1) || !std::isfinite(y0) || !std::isfinite(y1)) return;
    // Corners may come in any order, and py reverses the vertical one, so the pixel edges are
    // sorted first.
    double l = std::min(px(x0), px(x1)), r = std::max(px(x0), px(x1));
    double t = std::min(py(y0), py(y1)), b = std::max(py(y0), py(y1));
    // A rectangle reaching far out is cut ten pixels beyond the area. The outline along the cut
    // then falls outside the clip path, unless it is very wide, and is not taken for a real edge.
    l = std::max(l, left_ - 10);
    r = std::min(r, left_ + areaWidth_ + 10);
    t = std::max(t, top_ - 10);
    b = std::min(b, top_ + areaHeight_ + 10);
    // After the cut the edges cross if the rectangle lay wholly more than ten pixels outside the
    // area.
    if (r < l || b < t) return;
    marks_ += "<rect x=\"" + pixel(l) + "\" y=\"" + pixel(t) + "\" width=\"" + pixel(r - l) + "\" height=\"" +
              pixel(b - t) + "\"" + styleAttributes(style, true) + "/>\n";
}

// The picture is stretched over the given rectangle without keeping its proportions, and its
// pixels stay sharp blocks. Unlike rect it does not trim the edges, since moving an edge would
// rescale the picture and shift its cells against the axes.
void Plot::image(double x0, double y0, double x1, double y1, std::string_view uri) {
    if (uri.empty()) return;
    const double l = std::min(px(x0), px(x1)), r = std::max(px(x0), px(x1));
    const double t = std::min(py(y0), py(y1)), b = std::max(py(y0), py(y1));
    if (!(r > l) || !(b > t)) return;
    marks_ += "<image x=\"" + pixel(l) + "\" y=\"" + pixel(t) + "\" width=\"" + pixel(r - l) + "\" height=\"" +
              pixel(b - t) + "\" preserveAspectRatio=\"none\" style=\"image-rendering:pixelated\" href=\"" +
              escapeXml(uri) + "\"/>\n";
}

void Plot::text(double x, double y, std::string_view text, std::string_view anchor) {
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    // An unknown anchor falls back to "start", so only these three fixed words reach the
    // attribute.
    std::string a = anchor == "middle" || anchor == "end" ? std::string(anchor) : "start";
    marks_ += textElement(px(x), py(y), text,
                          " font-size=\"12\" fill=\"" + std::string(kInk) + "\" text-anchor=\"" + a + "\"");
}

// Draws with line and rect in data coordinates, and the order matters because later SVG elements
// cover earlier ones: whiskers, then the filled box, then the median line on top. A whisker end
// that is not finite leaves a single point, for which line draws nothing.
void Plot::box(double x, double halfWidth, double lowWhisker, double q1, double median, double q3,
               double highWhisker, const Style& style) {
    Style edge;
    // Whiskers, box outline and median share one colour, with kInk used when the style names no
    // stroke.
    edge.colour = style.stroke.empty() ? kInk : style.stroke;
    edge.size = 1;
    std::vector<double> wx{x, x}, lowY{lowWhisker, q1}, highY{q3, highWhisker};
    line(wx, lowY, edge);
    line(wx, highY, edge);
    Style fill = style;
    fill.stroke = edge.colour;
    rect(x - halfWidth, q1, x + halfWidth, q3, fill);
    Style mid = edge;
    mid.size = 2;
    std::vector<double> mx{x - halfWidth, x + halfWidth}, my{median, median};
    line(mx, my, mid);
}

namespace {

// The edges of the density shades: counts from edge[s] to edge[s + 1] - 1 take shade s, the
// edges spread evenly on the log of the count between minCount and the largest count; at most
// six shades, none when no cell reaches minCount.
std::vector<int> shadeEdges(int most, int minCount) {
    // For counts 1 to 100 the inner edges are powers of 100^(1/6), rounded, which gives 1, 2, 5,
    // 10, 22, 46 and 101.
    std::vector<int> edge;
    if (most < minCount) return edge;
    const int shades = std::min(6, most - minCount + 1);
    edge.push_back(minCount);
    for (int s = 1; s < shades; ++s) {
        double geo = minCount * std::pow(static_cast<double>(most) / minCount, static_cast<double>(s) / shades);
        // Rounding can make neighbouring edges equal for small counts, so each edge lies at least
        // one above the last, and min leaves a count for each shade still to come. Counts 1 to 3
        // give the edges 1, 2, 3 and 4.
        int e = std::max(edge.back() + 1, static_cast<int>(std::lround(geo)));
        edge.push_back(std::min(e, most + 1 - (shades - s)));
    }
    edge.push_back(most + 1);
    return edge;
}

// The colour of shade s of n, spread over the six of kShades.
const char* shadeColour(int s, int n) { return kShades[n == 1 ? 3 : static_cast<int>(std::lround(5.0 * s / (n - 1)))]; }

}  // namespace

// Bins through binsOf just as Plot::density does, so with the same usable ranges and bin numbers
// it finds the same largest count. The largest result over several plots can be passed to density
// as sharedMost, which gives their shades the same meaning.
int fullestBin(std::span<const double> xs, std::span<const double> ys, Range x, Range y, int nx, int ny) {
    DensityGrid g = emptyGrid(x, y, std::max(nx, 1), std::max(ny, 1));
    std::vector<int> bins;
    binsOf(g, xs, ys, bins);
    for (int b : bins)
        if (b >= 0) ++g.count[static_cast<std::size_t>(b)];
    return g.count.empty() ? 0 : *std::max_element(g.count.begin(), g.count.end());
}

DensityGrid Plot::density(std::span<const double> xs, std::span<const double> ys, int nx, int ny, int minCount,
                          const Style& single, std::string_view unit, int sharedMost) {
    // With minCount at least 1 an empty cell is never shaded, and shadeEdges can divide by
    // minCount.
    nx = std::max(nx, 1);
    ny = std::max(ny, 1);
    minCount = std::max(minCount, 1);
    DensityGrid g = emptyGrid(x_, y_, nx, ny);
    std::vector<int> bins;
    binsOf(g, xs, ys, bins);
    for (int b : bins)
        if (b >= 0) ++g.count[static_cast<std::size_t>(b)];
    int most = g.count.empty() ? 0 : *std::max_element(g.count.begin(), g.count.end());
    // sharedMost can raise the top of the scale but not lower it, so the plot's own fullest cell
    // still has a shade. Without any point in the grid most stays 0 and no shades are made.
    if (most > 0) most = std::max(most, sharedMost);
    const std::vector<int> edge = shadeEdges(most, minCount);
    // An empty edge list gives -1 here, which the tests for shades > 0 below treat as no shades.
    // The cells are written first, so the single points lie on top of them.
    const int shades = static_cast<int>(edge.size()) - 1;
    if (shades > 0) putBins(g, minCount, edge);

    // Points of the sparse bins, one by one.
    std::vector<std::pair<double, double>> centres;
    // bins runs parallel to xs and ys. A point inside the grid is shown once, either through its
    // shaded cell or as its own dot, and points outside the grid are dropped.
    for (std::size_t k = 0; k < bins.size(); ++k) {
        const int b = bins[k];
        if (b < 0 || g.count[static_cast<std::size_t>(b)] >= minCount) continue;
        centres.emplace_back(px(xs[k]), py(ys[k]));
    }
    putPoints(marks_, centres, single);

    // The entry without a colour is a heading, which legendGroup writes without a swatch. With
    // minCount 5 the dots are listed as "1-4", and only if some were drawn. Upper ends are edge -
    // 1 because an edge belongs to the next shade.
    if (shades > 0) {
        legend_.push_back({"", std::string(unit) + " per cell"});
        auto span = [](int a, int b) { return a == b ? std::to_string(a) : std::to_string(a) + "-" + std::to_string(b); };
        if (minCount > 1 && !centres.empty()) legend_.push_back({single.colour, span(1, minCount - 1)});
        for (int s = 0; s < shades; ++s)
            legend_.push_back({shadeColour(s, shades),
                               span(edge[static_cast<std::size_t>(s)], edge[static_cast<std::size_t>(s) + 1] - 1)});
    }
    return g;
}

void Plot::putBins(const DensityGrid& g, int minCount, const std::vector<int>& edge) {
    const int nx = g.nx, ny = g.ny, shades = static_cast<int>(edge.size()) - 1;
    // Finds the first edge above c and takes the shade before it. With edges 1, 2, 5, 10, a count
    // of 5 gives shade 2, which covers 5 to 9. The closing edge, one above the largest count,
    // keeps the result within the shades.
    auto shadeOf = [&](int c) {
        return static_cast<int>(std::upper_bound(edge.begin(), edge.end(), c) - edge.begin()) - 1;
    };
    // Bin edges in tenths of a pixel, shared by neighbours so that cells meet without a gap.
    std::vector<long> ex(static_cast<std::size_t>(nx) + 1), ey(static_cast<std::size_t>(ny) + 1);
    for (int i = 0; i <= nx; ++i) ex[static_cast<std::size_t>(i)] = tenthsOf(left_ + areaWidth_ * i / nx);
    // Row 0 holds the lowest y values, so ey[0] is the bottom of the area and the pixel values
    // fall as j grows.
    for (int j = 0; j <= ny; ++j) ey[static_cast<std::size_t>(j)] = tenthsOf(top_ + areaHeight_ * (ny - j) / ny);

    // A run of neighbouring cells of one shade in a row is one rectangle.
    std::vector<std::string> paths(static_cast<std::size_t>(shades));
    for (int j = 0; j < ny; ++j) {
        int i = 0;
        while (i < nx) {
            int c = g.count[static_cast<std::size_t>(i + nx * j)];
            if (c < minCount) {
                ++i;
                continue;
            }
            // The run grows while neighbours have the same shade, and a cell below minCount ends
            // it. i then jumps to end, so each cell is looked at for one rectangle only.
            int s = shadeOf(c), end = i + 1;
            while (end < nx) {
                int c2 = g.count[static_cast<std::size_t>(end + nx * j)];
                if (c2 < minCount || shadeOf(c2) != s) break;
                ++end;
            }
            std::string& d = paths[static_cast<std::size_t>(s)];
            long x0 = ex[static_cast<std::size_t>(i)], x1 = ex[static_cast<std::size_t>(end)];
            // The upper edge of row j is ey[j + 1], so the height y1 - y0 is not negative. The
            // sides are written as differences of whole tenths, so the corners meet those of the
            // neighbours exactly.
            long y0 = ey[static_cast<std::size_t>(j) + 1], y1 = ey[static_cast<std::size_t>(j)];
            d += 'M';
            putTenths(d, x0);
            d += ' ';
            putTenths(d, y0);
            d += 'h';
            putTenths(d, x1 - x0);
            d += 'v';
            putTenths(d, y1 - y0);
            d += 'h';
            putTenths(d, x0 - x1);
            d += 'z';
            i = end;
        }
    }
    // crispEdges asks the renderer not to smooth edges, which would otherwise show as pale seams
    // between touching cells.
    marks_ += "<g class=\"bins\" data-grid=\"" + std::to_string(nx) + " " + std::to_string(ny) +
              "\" shape-rendering=\"crispEdges\">\n";
    for (int s = 0; s < shades; ++s)
        marks_ += "<path class=\"bins\" data-min=\"" + std::to_string(edge[static_cast<std::size_t>(s)]) +
                  "\" data-max=\"" + std::to_string(edge[static_cast<std::size_t>(s) + 1] - 1) + "\" fill=\"" +
                  shadeColour(s, shades) + "\" d=\"" + paths[static_cast<std::size_t>(s)] + "\"/>\n";
    marks_ += "</g>\n";
}

// Adds to the entries already there, including those density appended, so the order of calls is
// the order of the rows.
void Plot::legend(const std::vector<LegendEntry>& entries) {
    legend_.insert(legend_.end(), entries.begin(), entries.end());
}

// The data area in pixels and the two ranges at full precision are enough for a reader of the SVG
// to turn a pixel back into a data value. The clip path id defined here has to be the one
// gridAndAxes refers to.
std::string Plot::opening() const {
    std::string s = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width_) + "\" height=\"" +
                    std::to_string(height_) + "\" viewBox=\"0 0 " + std::to_string(width_) + " " +
                    std::to_string(height_) + "\" role=\"img\" aria-label=\"" + escapeXml(title_) +
                    "\" class=\"plot\" data-area=\"" + pixel(left_) + " " + pixel(top_) + " " + pixel(areaWidth_) +
                    " " + pixel(areaHeight_) + "\" data-x-range=\"" + exact(x_.lo) + " " + exact(x_.hi) +
                    "\" data-y-range=\"" + exact(y_.lo) + " " + exact(y_.hi) + "\" font-family=\"sans-serif\">\n";
    if (!title_.empty()) s += "<title>" + escapeXml(title_) + "</title>\n";
    s += "<defs><clipPath id=\"" + escapeXml(clipId_) + "\"><rect x=\"" + pixel(left_) + "\" y=\"" + pixel(top_) +
         "\" width=\"" + pixel(areaWidth_) + "\" height=\"" + pixel(areaHeight_) + "\"/></clipPath></defs>\n";
    s += "<rect width=\"100%\" height=\"100%\" fill=\"#FFFFFF\"/>\n";
    return s;
}

// The grid lines under the marks, the marks clipped to the data area, its frame, and the axes
// with their tick marks.
std::string Plot::gridAndAxes(const std::vector<double>& xt, const std::vector<double>& yt) const {
    const double right = left_ + areaWidth_, bottom = top_ + areaHeight_;
    std::string s, grid;
    for (double t : xt) {
        // Category plots get no vertical grid lines. Lines within half a pixel of the area's edge
        // are left out because the frame already runs there.
        if (categories_.empty() && px(t) > left_ + 0.5 && px(t) < right - 0.5) {
            grid += 'M';
            putPixel(grid, px(t));
            grid += ' ';
            putPixel(grid, top_);
            grid += 'V';
            putPixel(grid, bottom);
        }
    }
    for (double t : yt) {
        if (py(t) > top_ + 0.5 && py(t) < bottom - 0.5) {
            grid += 'M';
            putPixel(grid, left_);
            grid += ' ';
            putPixel(grid, py(t));
            grid += 'H';
            putPixel(grid, right);
        }
    }
    if (!grid.empty()) s += "<path class=\"grid\" fill=\"none\" stroke=\"" + std::string(kGrid) + "\" d=\"" + grid + "\"/>\n";

    s += "<g clip-path=\"url(#" + escapeXml(clipId_) + ")\">\n" + marks_ + "</g>\n";
    s += "<rect class=\"frame\" x=\"" + pixel(left_) + "\" y=\"" + pixel(top_) + "\" width=\"" + pixel(areaWidth_) +
         "\" height=\"" + pixel(areaHeight_) + "\" fill=\"none\" stroke=\"" + kFrame + "\"/>\n";

    // Runs down the left side and along the bottom, then adds tick marks of four pixels pointing
    // outwards. They lie outside the data area, so this path stays out of the clipped group.
    std::string axes = "M";
    putPixel(axes, left_);
    axes += ' ';
    putPixel(axes, top_);
    axes += 'V';
    putPixel(axes, bottom);
    axes += 'H';
    putPixel(axes, right);
    for (double t : xt) {
        axes += 'M';
        putPixel(axes, px(t));
        axes += ' ';
        putPixel(axes, bottom);
        axes += "v4";
    }
    for (double t : yt) {
        axes += 'M';
        putPixel(axes, left_);
        axes += ' ';
        putPixel(axes, py(t));
        axes += "h-4";
    }
    s += "<path class=\"axes\" fill=\"none\" stroke=\"" + std::string(kInk) + "\" d=\"" + axes + "\"/>\n";
    return s;
}

// The category names under the x axis: every one while they are few, angled when they do not
// fit side by side.
std::string Plot::categoryLabels() const {
    const double bottom = top_ + areaHeight_;
    std::string s;
    std::size_t n = categories_.size(), longest = 0;
    for (const auto& l : categories_) longest = std::max(longest, characters(l));
    // Above 40 categories some names are skipped: 100 of them give every = (100 + 39) / 40 = 3, so
    // 34 names are written. n is not zero here, since labels calls this only when there are
    // categories.
    std::size_t every = n > 40 ? (n + 39) / 40 : 1;
    double spacing = areaWidth_ / static_cast<double>(n) * static_cast<double>(every);
    // The same estimate as in categories, so for up to 40 names both agree on the slant. Beyond
    // that the skipped names leave wider gaps, and names may lie flat although room for slanted
    // ones was set aside.
    bool angled = longest * kCharWidth + 4 > spacing;
    // Angled labels are cut to what fits between the axis and the x label.
    double room = height_ - bottom - 12 - (xLabel_.empty() ? 4 : 20);
    // A room of 60 pixels takes 60 / 5.09, so 11 characters. The lower limit of three also keeps a
    // negative room from becoming a huge unsigned number.
    std::size_t fit = static_cast<std::size_t>(std::max(3.0, room / (kCharWidth * 0.7072)));
    for (std::size_t k = 0; k < n; k += every) {
        // Category k, counted from 0, stands at x = k + 1, matching the tick positions svg makes.
        double x = px(static_cast<double>(k + 1));
        if (angled) {
            // The text is turned around its own anchor, which is its end, so each name finishes
            // below its tick whatever its length.
            std::string y = pixel(bottom + 10);
            s += textElement(x, bottom + 10, shortened(categories_[k], fit),
                             " text-anchor=\"end\" transform=\"rotate(-45 " + pixel(x) + " " + y + ")\"");
        } else {
            s += textElement(x, bottom + 16, categories_[k], " text-anchor=\"middle\"");
        }
    }
    return s;
}

// The tick labels, the axis labels and the title.
std::string Plot::labels(const std::vector<double>& xt, const std::vector<double>& yt, double xStep,
                         double yStep) const {
    const double bottom = top_ + areaHeight_;
    std::string s = "<g fill=\"" + std::string(kInk) + "\" font-size=\"13\">\n";
    if (categories_.empty()) {
        for (double t : xt) s += textElement(px(t), bottom + 17, tickLabel(t, xStep), " text-anchor=\"middle\"");
    } else {
        s += categoryLabels();
    }
    // The four extra pixels lower the baseline so that the digits sit about centred on the tick.
    for (double t : yt) s += textElement(left_ - 6, py(t) + 4, tickLabel(t, yStep), " text-anchor=\"end\"");
    if (!xLabel_.empty())
        s += textElement(left_ + areaWidth_ / 2, height_ - 8, xLabel_, " font-size=\"14\" text-anchor=\"middle\"");
    if (!yLabel_.empty()) {
        // Turned by 90 degrees around its own centre, so the label reads upwards and stays centred
        // on the data area.
        double x = 14, y = top_ + areaHeight_ / 2;
        s += textElement(x, y, yLabel_,
                         " font-size=\"14\" text-anchor=\"middle\" transform=\"rotate(-90 " + pixel(x) + " " + pixel(y) + ")\"");
    }
    if (!title_.empty())
        s += textElement(width_ / 2.0, 18, title_, " font-size=\"15\" font-weight=\"bold\" text-anchor=\"middle\"");
    s += "</g>\n";
    return s;
}

// The legend: beside the data area when the plot keeps room for it, else inside at the top
// right; empty without entries.
std::string Plot::legendGroup() const {
    if (legend_.empty()) return {};
    const double right = left_ + areaWidth_;
    std::size_t longest = 0;
    for (const auto& e : legend_) longest = std::max(longest, characters(e.label));
    // Three rows with a longest label of ten characters give 8 + 16 + 72 + 8 = 104 by 6 + 45 + 4 =
    // 55 pixels. The width rests on the estimate kCharWidth, not on measured text.
    double w = 8 + 16 + longest * kCharWidth + 8, h = 6 + 15.0 * static_cast<double>(legend_.size()) + 4;
    double x0 = legendWidth_ > 0 ? right + 8 : std::max(left_, right - w - 6), y0 = top_ + 6;
    // In a legend column the box is held to the reserved width, less the gap of eight pixels;
    // longer labels are not shortened.
    if (legendWidth_ > 0) w = std::min(w, legendWidth_ - 8.0);
    std::string s = "<g class=\"legend\" font-size=\"12\">\n<rect x=\"" + pixel(x0) + "\" y=\"" + pixel(y0) +
                    "\" width=\"" + pixel(w) + "\" height=\"" + pixel(h) +
                    "\" fill=\"#FFFFFF\" fill-opacity=\"0.85\" stroke=\"" + kFrame + "\"/>\n";
    for (std::size_t k = 0; k < legend_.size(); ++k) {
        double y = y0 + 6 + 15.0 * static_cast<double>(k);
        const auto& e = legend_[k];
        if (e.colour.empty()) {
            s += textElement(x0 + 8, y + 10, e.label, " fill=\"" + std::string(kInk) + "\"");
            continue;
        }
        s += "<rect x=\"" + pixel(x0 + 8) + "\" y=\"" + pixel(y + 1) + "\" width=\"10\" height=\"10\" fill=\"" +
             escapeXml(e.colour) + "\"/>\n";
        s += textElement(x0 + 24, y + 10, e.label, " fill=\"" + std::string(kInk) + "\"");
    }
    s += "</g>\n";
    return s;
}

// Puts the document together without changing the plot, so it can be called again after more marks
// are added. Grid, marks, labels and legend follow in painting order, which leaves the legend on
// top.
std::string Plot::svg() const {
    std::string s;
    s.reserve(marks_.size() + 8192);
    s += opening();
    // Tick positions: the categories, or nice values of the ranges.
    std::vector<double> xt, yt = niceTicks(y_);
    // The step is taken from the first two ticks and tells tickLabel how many digits to write.
    // With fewer than two ticks it is 1, so a lone tick is labelled without decimals.
    double xStep = 1, yStep = yt.size() > 1 ? yt[1] - yt[0] : 1;
    if (categories_.empty()) {
        xt = niceTicks(x_);
        xStep = xt.size() > 1 ? xt[1] - xt[0] : 1;
    } else {
        // Categories stand at 1, 2, 3 and so on, so the x range given to the constructor has to
        // cover them, as 0.5 to n + 0.5 does.
        for (std::size_t k = 1; k <= categories_.size(); ++k) xt.push_back(static_cast<double>(k));
    }
    s += gridAndAxes(xt, yt);
    s += labels(xt, yt, xStep, yStep);
    s += legendGroup();
    s += "</svg>\n";
    return s;
}

}  // namespace virelda::plot
