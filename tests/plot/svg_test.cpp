// The drawing kit: ticks and their labels, text escaping, point counting, and plots read back
// from their SVG.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "plot/svg.hpp"

namespace virelda::plot {
namespace {

// Builds plots with fixed or seeded data, asks for the SVG text and checks it by reading numbers
// back out of that text, with no picture to compare against. The helpers find an attribute by
// plain string search, parse its numbers, and use the data area and ranges on the root element to
// turn pixels back into data units. Marks can then be compared with the values that went in, or
// with the counts in the grid that the density call returns. Tick, label, range and escaping
// functions are also tested directly against tables of expected results.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The value of the first attribute `name` at or after `from`.
std::string attribute(const std::string& svg, const std::string& name, std::size_t from = 0) {
    // The leading space makes the name match whole: a search for d finds ` d="` but not the end of
    // ` id="`. The 3 added below skips that space, the equals sign and the opening quote. A
    // missing attribute gives an empty string, which the number parsers turn into an empty list.
    std::size_t at = svg.find(" " + name + "=\"", from);
    if (at == std::string::npos) return "";
    at += name.size() + 3;
    return svg.substr(at, svg.find('"', at) - at);
}

// Reads numbers separated by white space and stops at the first thing that is not one, without
// reporting the rest. Callers therefore have to check how many came back.
std::vector<double> numbers(const std::string& text) {
    std::istringstream in(text);
    std::vector<double> v;
    for (double d; in >> d;) v.push_back(d);
    return v;
}

// The pixel centres of a points path: its d is "Mx yh0" per point.
std::vector<std::pair<double, double>> pointCentres(const std::string& svg, std::size_t element) {
    // The search starts at the element's offset, so this is the first d at or after it. If the
    // caller's own find failed, the offset is npos, the attribute comes back empty and so does the
    // list of centres.
    std::string d = attribute(svg, "d", element);
    std::vector<std::pair<double, double>> centres;
    const char* p = d.c_str();
    // One point per turn: strtod moves `end` past x, then past y, and the two characters after
    // that must be h0. For "M12.5 40h0M13 41h0" the loop yields (12.5, 40) and (13, 41) and stops
    // at the terminator, which the check after the loop confirms.
    while (*p == 'M') {
        char* end;
        double x = std::strtod(p + 1, &end);
        double y = std::strtod(end, &end);
        EXPECT_EQ(std::string(end, 2), "h0");
        centres.emplace_back(x, y);
        p = end + 2;
    }
    EXPECT_EQ(*p, '\0') << "unread rest of a points path";
    return centres;
}

// The data area and ranges written on the root, to take pixels back to data units.
struct Frame {
    // The y scale is flipped, because SVG pixels grow downwards: a pixel at `top` maps to yhi and
    // one at `top + height` to ylo. With left 50, width 100 and an x range of 0 to 10, pixel 75
    // maps to 2.5.
    double left, top, width, height, xlo, xhi, ylo, yhi;
    double x(double px) const { return xlo + (px - left) / width * (xhi - xlo); }
    double y(double py) const { return yhi - (py - top) / height * (yhi - ylo); }
};
Frame frameOf(const std::string& svg) {
    auto area = numbers(attribute(svg, "data-area")), xr = numbers(attribute(svg, "data-x-range")),
         yr = numbers(attribute(svg, "data-y-range"));
    EXPECT_EQ(area.size(), 4u);
    EXPECT_EQ(xr.size(), 2u);
    EXPECT_EQ(yr.size(), 2u);
    // The EXPECTs above do not stop the test, so a unit frame is returned here instead of indexing
    // lists that are too short.
    if (area.size() != 4 || xr.size() != 2 || yr.size() != 2) return {0, 0, 1, 1, 0, 1, 0, 1};
    return {area[0], area[1], area[2], area[3], xr[0], xr[1], yr[0], yr[1]};
}

std::size_t occurrences(const std::string& s, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
}

// Runs xmllint --noout on the text; skipped where xmllint is not installed.
void expectWellFormed(const std::string& svg) {
    // GTEST_SKIP returns from this helper only. The calling test runs on to its next statement,
    // but is reported as skipped.
    if (std::system("command -v xmllint >/dev/null 2>&1") != 0) GTEST_SKIP() << "xmllint not on the PATH: the SVG is not checked as XML";
    auto file = std::filesystem::temp_directory_path() / ("virelda_plot_" + std::to_string(::getpid()) + ".svg");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before xmllint opens it. The process id in the name keeps test processes running side
    // by side from overwriting each other's file.
    std::ofstream(file, std::ios::binary) << svg;
    int rc = std::system(("xmllint --noout '" + file.string() + "'").c_str());
    std::filesystem::remove(file);
    EXPECT_EQ(rc, 0) << "xmllint rejects the SVG";
}

// The same seed gives the same list again, so tests pass different seeds for x and y to keep the
// two from being identical.
std::vector<double> normals(std::size_t n, unsigned seed, double mean = 0, double sd = 1) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> z(mean, sd);
    std::vector<double> v(n);
    for (auto& d : v) d = z(rng);
    return v;
}

TEST(Ticks, NiceStepsAndLabelsOverATableOfRanges) {
    // Two equal values span nothing, so the padded range has to be widened around 5 before ticks
    // can be laid. The expected labels run from 4.6 to 5.4.
    const double one[] = {5.0, 5.0};
    struct Case {
        Range r;
        std::vector<std::string> labels;
    } cases[] = {
        {{0, 1}, {"0", "0.2", "0.4", "0.6", "0.8", "1"}},
        {{-7.3, -2.1}, {"-7", "-6", "-5", "-4", "-3"}},
        {{-1, 1}, {"-1", "-0.5", "0", "0.5", "1"}},
        {{0.001, 0.0042}, {"0.001", "0.0015", "0.002", "0.0025", "0.003", "0.0035", "0.004"}},
        {{0, 3e9}, {"0", "5e8", "1e9", "1.5e9", "2e9", "2.5e9", "3e9"}},
        {{1e-7, 5e-7}, {"1e-7", "2e-7", "3e-7", "4e-7", "5e-7"}},
        {{2.5e-5, 3.3e-5}, {"2.6e-5", "2.8e-5", "3e-5", "3.2e-5"}},
        {padded(one), {"4.6", "4.8", "5", "5.2", "5.4"}},
        {padded({}), {"0", "0.2", "0.4", "0.6", "0.8", "1"}},
    };
    for (const auto& c : cases) {
        auto ticks = niceTicks(c.r);
        // tickLabel takes the step along with the value, so the spacing is taken from the first
        // two ticks. A lone tick has no spacing and gets 1.
        double step = ticks.size() > 1 ? ticks[1] - ticks[0] : 1;
        std::vector<std::string> labels;
        for (double t : ticks) {
            labels.push_back(tickLabel(t, step));
            // The slack is relative to the end of the range, to let through rounding in the last
            // digits. At an end of exactly 0 there is no slack, so a tick of -1e-17 would fail
            // here.
            EXPECT_TRUE(t >= c.r.lo - 1e-12 * std::abs(c.r.lo) && t <= c.r.hi + 1e-12 * std::abs(c.r.hi));
        }
        EXPECT_EQ(labels, c.labels) << "range " << c.r.lo << " " << c.r.hi;
    }
    // A range without width still gets one tick, at its value.
    EXPECT_EQ(niceTicks({3, 3}), std::vector<double>{3});
    // Far below the step, a value is rounding residue of zero and has to print as a plain 0
    // without a sign.
    EXPECT_EQ(tickLabel(-1e-17, 0.5), "0");
    EXPECT_EQ(tickLabel(0.30000000000000004, 0.1), "0.3");
    EXPECT_EQ(tickLabel(1e300, 1), "1e300");
    EXPECT_EQ(tickLabel(-2.5e20, 0), "-2.5e20");
}

TEST(Ticks, PaddedSkipsWhatIsNotFiniteAndNeverCollapses) {
    const double xs[] = {1, kNaN, 3, kInf, -kInf};
    // Only 1 and 3 are finite. Their span is 2, and a fraction of 0.5 adds 1 at either end, giving
    // 0 to 4.
    Range r = padded(xs, 0.5);
    EXPECT_DOUBLE_EQ(r.lo, 0);
    EXPECT_DOUBLE_EQ(r.hi, 4);
    const double nothing[] = {kNaN};
    r = padded(nothing);
    EXPECT_EQ(r.lo, 0);
    EXPECT_EQ(r.hi, 1);
    // Adding a constant such as 1 to 1e300 gives 1e300 again in double precision, so widening has
    // to scale with the value for lo to stay below hi.
    const double huge[] = {1e300, 1e300};
    r = padded(huge);
    EXPECT_LT(r.lo, r.hi);
}

// Whether text is well-formed UTF-8 holding only characters XML 1.0 allows, no control ones.
bool xmlSafe(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            // An ampersand is let through, since escaped text contains entities. Tabs and line
            // breaks are refused although XML allows them, because escapeXml is expected to turn
            // them into spaces.
            if (c < 0x20 || c == 0x7F || c == '<' || c == '>' || c == '"' || c == '\'') return false;
            ++i;
            continue;
        }
        // The lead byte gives the sequence length, and 0 marks a continuation byte with no lead
        // before it. The mask then keeps the lead's payload bits: for C3 A9 the length is 2, C3 &
        // 1F is 3, and 3 << 6 | 29 gives code point E9.
        int len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
        if (len == 0 || i + len > s.size()) return false;
        unsigned cp = c & (0x7F >> len);
        for (int k = 1; k < len; ++k) {
            auto b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xC0) != 0x80) return false;
            cp = cp << 6 | (b & 0x3F);
        }
        // Smallest code point that needs each length, which rejects overlong forms: C0 AF decodes
        // to 2F, below the 80 required of two bytes. The condition also refuses surrogates, FFFE,
        // FFFF and the control characters 80 to 9F.
        unsigned least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < least[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF ||
            (cp >= 0x80 && cp <= 0x9F))
            return false;
        i += len;
    }
    return true;
}

TEST(EscapeXml, EntitiesControlsAndBadBytes) {
    const std::string fffd = "\xEF\xBF\xBD";
    // A cut-off but valid beginning such as E2 82 becomes one replacement character, while bytes
    // that cannot begin a valid sequence together, such as C0 AF or ED A0 80, get one each. In the
    // control character case the length of 8 takes in the literal's own terminator, so with the
    // added '\0' there are four controls between z and e, hence four spaces.
    const std::pair<std::string, std::string> cases[] = {
        {"a<b>&\"c'", "a&lt;b&gt;&amp;&quot;c&#39;"},
        {"&amp;", "&amp;amp;"},
        {std::string("x\x01y\tz\x7F\n", 8) + '\0' + "e", "x y z    e"},
        {"caf\xC3\xA9 \xE2\x80\x93 \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBD", "caf\xC3\xA9 \xE2\x80\x93 \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBD"},
        {"\xFF", fffd},
        {"ab\xC3", "ab" + fffd},
        {"\xE2\x82" "A", fffd + "A"},
        {"\xC0\xAF", fffd + fffd},
        {"\xED\xA0\x80", fffd + fffd + fffd},
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
        {"\xC2\x85", " "},
        {"\xEF\xBF\xBE", fffd},
    };
    for (const auto& [in, want] : cases) {
        EXPECT_EQ(escapeXml(in), want) << in;
        EXPECT_TRUE(xmlSafe(escapeXml(in))) << in;
    }
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> byte(0, 255), length(0, 24);
    // Random bytes have no expected text to compare with, so only the safety of the result is
    // checked. The fixed seed makes a failing case number repeatable.
    for (int k = 0; k < 3000; ++k) {
        std::string s(static_cast<std::size_t>(length(rng)), ' ');
        for (auto& c : s) c = static_cast<char>(byte(rng));
        ASSERT_TRUE(xmlSafe(escapeXml(s))) << "from random bytes, case " << k;
    }
}

TEST(DensityGrid, EdgesOutsidersAndNaN) {
    const double xs[] = {0, 10, 1.999999, 2, -0.001, 10.0001, kNaN, 5, kInf};
    const double ys[] = {0, 4, 0, 0, 1, 1, 1, kNaN, 1};
    // Five columns and two rows over 10 by 4 make bins of 2 by 2, numbered column + 5 * row from
    // the bottom left. A bin owns its lower edge, so x = 2 falls in column 1, but the far corner
    // (10, 4) still belongs to the last bin, 9. Points outside the ranges or not finite give -1
    // and are not counted, which leaves four of the nine.
    Plot p(400, 300, {0, 10}, {0, 4});
    DensityGrid g = p.density(xs, ys, 5, 2, 1, {kGrey, 1});
    const long want[] = {0, 9, 0, 1, -1, -1, -1, -1, -1};
    for (std::size_t k = 0; k < std::size(xs); ++k) EXPECT_EQ(g.binOf(xs[k], ys[k]), want[k]) << k;
    ASSERT_EQ(g.count.size(), 10u);
    EXPECT_EQ(g.count[0], 2);
    EXPECT_EQ(g.count[1], 1);
    EXPECT_EQ(g.count[9], 1);
    int total = 0;
    for (int c : g.count) total += c;
    EXPECT_EQ(total, 4);
    EXPECT_EQ(g.binOf(2, 2), 1 + 5 * 1) << "the middle y line opens the upper row";
}

TEST(Plot, EveryKindOfMarkMakesWellFormedXml) {
    auto xs = normals(3000, 1), ys = normals(3000, 2);
    // Both bad values lie within the first 100 entries, so the points call below meets them as
    // well as the density call.
    xs[5] = kNaN;
    ys[9] = kInf;
    Plot p(480, 360, padded(xs), padded(ys));
    p.title("M vs A <&\" \xFF");
    p.xLabel("A = log2 \xE2\x88\x9A(R\xC2\xB7G)");
    p.yLabel("M\x01");
    p.density(xs, ys, 30, 20, 4, {});
    p.points(std::span(xs).first(100), std::span(ys).first(100), {kOrange, 2, 0.5, kInk, ""});
    // The NaN in third place breaks the line into a piece of two points and a piece of three,
    // which is the 2 in the polyline count below.
    const double lx[] = {-2, -1, kNaN, 0, 1, 2}, ly[] = {0, 0.5, 0, 0.2, 0.1, 1e300};
    p.line(lx, ly, {kVermillion, 1.5, 1, "", "4 3"});
    p.hLine(0, {kGrey, 1});
    p.vLine(0.5, {kGrey, 1});
    p.rect(-1, -1, 1, 1, {kSky, 1, 0.3, kInk});
    p.text(0, 0, "label & <more>", "middle");
    p.box(0, 0.3, -2, -1, 0, 1, 2, {kYellow});
    p.legend({{kOrange, "control \"spots\""}, {kVermillion, "lowess"}});
    std::string svg = p.svg();
    // rfind with position 0 can match only at the very start, so this tests a prefix.
    EXPECT_EQ(svg.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\" ", 0), 0u);
    EXPECT_EQ(attribute(svg, "aria-label"), "M vs A &lt;&amp;&quot; \xEF\xBF\xBD");
    EXPECT_EQ(attribute(svg, "role"), "img");
    EXPECT_EQ(occurrences(svg, "<polyline"), 2u + 3u) << "two pieces of the line, three of the box";
    EXPECT_NE(svg.find("spots per cell"), std::string::npos);

    Plot q(300, 200, {0.5, 3.5}, {0, 1});
    q.title("categories");
    q.categories({"array one is long", "two", "three <3>"});
    EXPECT_NE(attribute(svg, "id"), attribute(q.svg(), "id")) << "two plots of one page share a clip id";
    EXPECT_NE(q.svg().find("rotate(-45"), std::string::npos);

    // Neither end of the x range is usable and the y range has no width. The plot has to replace
    // the first and widen the second, or the scaling would divide by zero or spread NaN into the
    // coordinates.
    Plot odd(100, 80, {kNaN, kInf}, {2, 2});
    odd.points(xs, ys, {});
    EXPECT_EQ(frameOf(odd.svg()).xhi, 1) << "an endless range is drawn as [0, 1]";
    EXPECT_EQ(frameOf(odd.svg()).yhi, 2.5);

    expectWellFormed(svg);
    expectWellFormed(q.svg());
    expectWellFormed(odd.svg());
}

TEST(Plot, CategoryLabelsLieFlatAngledOrThinned) {
    auto labelsOf = [](std::size_t n, const std::string& stem) {
        std::vector<std::string> l;
        for (std::size_t k = 1; k <= n; ++k) l.push_back(stem + std::to_string(k));
        return l;
    };
    // Four short labels fit flat, twelve longer ones are all turned, and ninety are turned and
    // thinned to every third one, which leaves 30.
    struct Case {
        std::size_t n;
        std::string stem;
        std::size_t angled, flat;
    } cases[] = {{4, "a", 0, 4}, {12, "array_", 12, 0}, {90, "x", 30, 0}};
    for (const auto& c : cases) {
        // The range runs from 0.5 to n + 0.5, which leaves half a unit on either side of positions
        // 1 to n.
        Plot p(400, 300, {0.5, c.n + 0.5}, {0, 1});
        p.categories(labelsOf(c.n, c.stem));
        std::string svg = p.svg();
        EXPECT_EQ(occurrences(svg, "rotate(-45"), c.angled) << c.n;
        EXPECT_EQ(occurrences(svg, "text-anchor=\"middle\">"), c.flat) << c.n;
    }
}

TEST(Plot, PointsReadBackToTheirDataWithinHalfAPixel) {
    auto xs = normals(500, 3, 8, 2), ys = normals(500, 4, 0, 0.5);
    xs[10] = kNaN;
    ys[20] = -kInf;
    Plot p(500, 400, padded(xs), padded(ys));
    p.points(xs, ys, {});
    std::string svg = p.svg();
    Frame f = frameOf(svg);
    // Compared exactly, not nearly: the range has to be written with enough digits for the same
    // double to come back.
    EXPECT_EQ(f.xlo, padded(xs).lo) << "ranges written to read back exactly";
    EXPECT_EQ(f.yhi, padded(ys).hi);
    auto centres = pointCentres(svg, svg.find("class=\"pts\""));
    ASSERT_EQ(centres.size(), 498u);
    // `k` counts drawn points and moves only past finite pairs, so it stays in step with `i` after
    // a skipped one. The two bad values sit at different indices, hence 498 centres out of 500.
    std::size_t k = 0;
    for (std::size_t i = 0; i < xs.size(); ++i) {
        if (!std::isfinite(xs[i]) || !std::isfinite(ys[i])) continue;
        // The range divided by the width is the data units in one pixel, so half of that is the
        // tolerance.
        EXPECT_NEAR(f.x(centres[k].first), xs[i], 0.5 * (f.xhi - f.xlo) / f.width);
        EXPECT_NEAR(f.y(centres[k].second), ys[i], 0.5 * (f.yhi - f.ylo) / f.height);
        ++k;
    }
    EXPECT_LE(attribute(svg, "d", svg.find("class=\"pts\"")).size(), 498u * 40);
}

TEST(Plot, DensityCellsAndSinglePointsAccountForEveryFinitePoint) {
    auto xs = normals(20000, 5), ys = normals(20000, 6, 1, 3);
    xs[0] = kNaN;
    ys[1] = kNaN;
    const int nx = 30, ny = 20, minCount = 5;
    Plot p(420, 320, padded(xs), padded(ys));
    DensityGrid g = p.density(xs, ys, nx, ny, minCount, {kGrey, 1.2});
    std::string svg = p.svg();
    Frame f = frameOf(svg);

    std::size_t group = svg.find("<g class=\"bins\"");
    ASSERT_NE(group, std::string::npos);
    EXPECT_EQ(numbers(attribute(svg, "data-grid", group)), (std::vector<double>{nx, ny}));
    double bw = f.width / nx, bh = f.height / ny;
    long inCells = 0;
    std::set<long> seen;
    // Starting at minCount - 1 = 4 makes the first shade begin at 5, the smallest count drawn as a
    // cell.
    int shades = 0, lastMax = minCount - 1;
    for (std::size_t at = svg.find("<path class=\"bins\"", group); at != std::string::npos;
         at = svg.find("<path class=\"bins\"", at + 1)) {
        ++shades;
        int lo = std::stoi(attribute(svg, "data-min", at)), hi = std::stoi(attribute(svg, "data-max", at));
        EXPECT_EQ(lo, lastMax + 1) << "shades follow one another without a gap";
        lastMax = hi;
        std::string d = attribute(svg, "d", at);
        const char* s = d.c_str();
        // One turn reads one closed rectangle: start, width, height, the width back, z. A
        // rectangle may cover several neighbouring bins of a row, so its two x edges are converted
        // to the bin range i0 up to but not including i1.
        while (*s == 'M') {
            char* e;
            double x = std::strtod(s + 1, &e), y = std::strtod(e, &e);
            EXPECT_EQ(*e, 'h');
            double w = std::strtod(e + 1, &e);
            EXPECT_EQ(*e, 'v');
            double h = std::strtod(e + 1, &e);
            EXPECT_EQ(*e, 'h');
            double back = std::strtod(e + 1, &e);
            EXPECT_EQ(*e, 'z');
            s = e + 1;
            EXPECT_EQ(back, -w);
            EXPECT_NEAR(h, bh, 0.11);
            long i0 = std::lround((x - f.left) / bw), i1 = std::lround((x + w - f.left) / bw);
            // y is the rectangle's top edge and pixels grow downwards, while grid rows count
            // upwards. With ny = 20, a rectangle at the top of the data area is row 19.
            long j = ny - 1 - std::lround((y - f.top) / bh);
            // The slack fits coordinates rounded to a tenth of a pixel: one rounding is off by at
            // most 0.05, and x + w adds two of them.
            EXPECT_NEAR(x, f.left + i0 * bw, 0.051);
            EXPECT_NEAR(x + w, f.left + i1 * bw, 0.11);
            for (long i = i0; i < i1; ++i) {
                ASSERT_TRUE(seen.insert(i + nx * j).second) << "a bin filled twice";
                int c = g.count[static_cast<std::size_t>(i + nx * j)];
                EXPECT_TRUE(c >= lo && c <= hi) << c << " drawn in shade " << lo << "-" << hi;
                inCells += c;
            }
        }
        EXPECT_EQ(*s, '\0');
    }
    EXPECT_GE(shades, 2);
    EXPECT_LE(shades, 6);
    EXPECT_EQ(lastMax, *std::max_element(g.count.begin(), g.count.end()));
    auto singles = pointCentres(svg, svg.find("class=\"pts\""));
    EXPECT_FALSE(singles.empty());
    // Bins under minCount are drawn as single points, so cells and singles together must give the
    // 20000 points less the two with a NaN. The padded ranges leave no finite point outside.
    EXPECT_EQ(inCells + static_cast<long>(singles.size()), 19998);
}

TEST(Plot, HundredThousandSpotsAsDensityStaySmall) {
    auto xs = normals(100000, 11), ys = normals(100000, 12);
    Plot p(480, 360, padded(xs), padded(ys));
    p.title("M vs A");
    p.xLabel("A");
    p.yLabel("M");
    p.density(xs, ys, 60, 40, 4, {});
    std::string svg = p.svg();
    std::printf("[ size     ] 100000 spots as density on 60 x 40 bins: %zu bytes\n", svg.size());
    // The limit is 61440 bytes, about 0.6 per spot. Even the shortest single point, such as "M1
    // 2h0", takes six, so the test passes only if most spots are merged into cells.
    EXPECT_LT(svg.size(), 60u * 1024);
}

}  // namespace
}  // namespace virelda::plot
