// The quality report of the bundled example as a reader sees it: every figure is well-formed
// SVG, the MA plot's marks are the normalized-data file's spots, and a browser renders the page
// with its figures visible.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/harness.hpp"

namespace virelda::e2e {
namespace {

namespace fs = std::filesystem;

const fs::path kExample = fs::path(VIRELDA_SOURCE_DIR) / "examples" / "dye-swap";
const std::vector<std::string> kExports = {"array01_qa.txt", "array02_qa.txt", "array03_qa.txt"};

// The example run with every question answered by an option and the report into rep/.
struct ExampleReport {
    ScratchDir dir;
    RunResult run;
    std::string html;

    explicit ExampleReport(const std::string& threads = "1") : dir("report_" + threads) {
        for (const std::string& name : kExports) fs::copy_file(kExample / name, dir.path / name);
        std::vector<std::string> args = {"--replicates", "3", "--channels", "2", "--normalize", "mean",
                                         "--anova", "both", "--normalized-file", "normalized.txt",
                                         "--merge-files", "merge_case1.txt", "--report", "rep",
                                         "--threads", threads};
        args.insert(args.end(), kExports.begin(), kExports.end());
        run = runProgram(dir.path, "", 60, VIRELDA_BINARY, args);
        html = readFile(dir.path / "rep" / "report.html");
    }
};

// The <svg> elements of the page, in order.
std::vector<std::string> svgElements(const std::string& html) {
    std::vector<std::string> out;
    for (std::size_t at = html.find("<svg"); at != std::string::npos; at = html.find("<svg", at)) {
        const std::size_t end = html.find("</svg>", at);
        if (end == std::string::npos) break;
        out.push_back(html.substr(at, end + 6 - at));
        at = end;
    }
    return out;
}

// The value of attribute `name` in the first tag of `text` from `from` on that has it.
std::string attribute(const std::string& text, const std::string& name, std::size_t from = 0) {
    const std::string key = " " + name + "=\"";
    const std::size_t at = text.find(key, from);
    if (at == std::string::npos) return "";
    const std::size_t start = at + key.size();
    return text.substr(start, text.find('"', start) - start);
}

std::vector<double> numbers(const std::string& text) {
    std::vector<double> v;
    std::istringstream in(text);
    for (double x; in >> x;) v.push_back(x);
    return v;
}

bool onPath(const std::string& tool) {
    return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Where a tool is missing: skipped on a developer's machine, a failure where the test run says
// the tool must be there (CI sets VIRELDA_REQUIRE_VIEWERS).
#define REQUIRE_TOOL(tool)                                                                        \
    do {                                                                                          \
        if (!onPath(tool)) {                                                                      \
            if (std::getenv("VIRELDA_REQUIRE_VIEWERS")) FAIL() << tool << " is not installed";    \
            GTEST_SKIP() << "skipped: " << tool << " is not installed (bash scripts/setup installs it)"; \
        }                                                                                         \
    } while (0)

TEST(QualityReport, EveryFigureIsWellFormedSvg) {
    REQUIRE_TOOL("xmllint");
    ExampleReport r;
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    EXPECT_NE(r.run.out.find("\nWriting the quality report to rep/report.html.\n"), std::string::npos);
    const std::vector<std::string> svgs = svgElements(r.html);
    // The array-quality section's heat map, box plot of M, two density plots and the two colour
    // keys of the slide pictures; two box plots, an MA plot before and after lowess for each of
    // the three arrays, a volcano plot.
    ASSERT_EQ(svgs.size(), 15u);
    for (std::size_t i = 0; i < svgs.size(); ++i) {
        const fs::path file = r.dir.path / ("figure" + std::to_string(i) + ".svg");
        writeFile(file, svgs[i]);
        EXPECT_EQ(std::system(("xmllint --noout " + file.string()).c_str()), 0) << "figure " << i;
    }
    for (const char* title : {"log2 intensities before global scaling", "log2 intensities after global scaling",
                              "Array 3, case 1 / control: before lowess", "Case 1 / control"})
        EXPECT_NE(r.html.find("aria-label=\"" + std::string(title) + "\""), std::string::npos) << title;
    // The ANOVA tables of both models and the top genes.
    EXPECT_NE(r.html.find("<h3>Model 1 (saved to AnovaTable1.txt)</h3>"), std::string::npos);
    EXPECT_NE(r.html.find("<h3>Model 2 (saved to AnovaTable2.txt)</h3>"), std::string::npos);
    EXPECT_NE(r.html.find("<p>R-square: "), std::string::npos);
    EXPECT_NE(r.html.find("The top 20 genes of case 1"), std::string::npos);
}

// The figures are drawn on the threads that normalize the arrays: the page is the same for any
// number of them, but for the date of the run.
TEST(QualityReport, SamePageOnAnyNumberOfThreads) {
    auto undated = [](std::string html) {
        const std::size_t at = html.find("<tr><th>Date</th>");
        return at == std::string::npos ? html : html.erase(at, html.find("</tr>", at) - at);
    };
    const ExampleReport one("1"), seven("7");
    ASSERT_EQ(one.run.status, 0) << one.run.err;
    ASSERT_EQ(seven.run.status, 0) << seven.run.err;
    EXPECT_GT(one.html.size(), 50000u);
    EXPECT_TRUE(undated(one.html) == undated(seven.html));
}

// Scripted runs of other shapes with --report: one array with two cases (no ANOVA), one gene
// (neither model can be tested, the volcano plot has one point). The console is the run's
// own with one line added, every other file is as without the option, and every figure is
// well-formed.
TEST(QualityReport, OtherShapesOfRunsAddOnlyTheReport) {
    REQUIRE_TOOL("xmllint");
    const fs::path fixtures = fs::path(VIRELDA_SOURCE_DIR) / "tests" / "e2e" / "fixtures";
    struct Case {
        const char* name;
        fs::path input;
        std::string answers;
        std::size_t figures;
        const char* onPage;
    };
    const Case cases[] = {
        {"three_channel", fixtures / "three_channel_v3" / "input",
         readFile(fixtures / "three_channel_v3" / "answers.txt"), 6 + 2 + 2 * 2 + 2, "Array 1, case 2 / control: after lowess"},
        {"one_gene", fixtures / "dye_swap_2x2" / "input",
         "2\n12\n2\nswap01.txt\nswap02.txt\n1\nnormalized.txt\ny\n1\ny\nmerge.txt\n", 6 + 2 + 2 * 2 + 1,
         "This model cannot be tested: only one gene"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir plain(std::string(c.name) + "_plain"), with(std::string(c.name) + "_report");
        for (const ScratchDir* d : {&plain, &with})
            for (const auto& entry : fs::directory_iterator(c.input)) fs::copy_file(entry.path(), d->path / entry.path().filename());
        const RunResult a = runProgram(plain.path, c.answers);
        const RunResult b = runProgram(with.path, c.answers, 60, VIRELDA_BINARY, {"--report", "rep"});
        ASSERT_EQ(a.status, 0) << a.err;
        ASSERT_EQ(b.status, 0) << b.err;
        EXPECT_EQ(a.err, b.err);
        const std::string line = "\nWriting the quality report to rep/report.html.\n";
        const std::size_t at = b.out.find(line);
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(b.out.substr(0, at) + b.out.substr(at + line.size()), a.out);
        for (const auto& entry : fs::directory_iterator(plain.path)) {
            if (entry.path().filename().string()[0] == '.') continue;
            EXPECT_EQ(readFile(with.path / entry.path().filename()), readFile(entry.path())) << entry.path();
        }

        const std::string html = readFile(with.path / "rep" / "report.html");
        EXPECT_NE(html.find(c.onPage), std::string::npos);
        const std::vector<std::string> svgs = svgElements(html);
        EXPECT_EQ(svgs.size(), c.figures);
        for (std::size_t i = 0; i < svgs.size(); ++i) {
            const fs::path file = with.path / ("figure" + std::to_string(i) + ".svg");
            writeFile(file, svgs[i]);
            EXPECT_EQ(std::system(("xmllint --noout " + file.string()).c_str()), 0) << "figure " << i;
        }
    }
}

// A spot of array 1 as the normalized-data file gives it: A and M of case (channel 2) over
// control (channel 1), A moved back to the scale of the intensities as read by the mean log2
// of the two channels' means, which the file lists.
struct Spot {
    double A, M;
};
std::vector<Spot> arrayOneSpots(const std::string& normalized) {
    std::vector<Spot> spots;
    const std::size_t means = normalized.find("\n array01_qa.txt\t");
    EXPECT_NE(means, std::string::npos);
    const std::vector<double> mean = numbers(normalized.substr(means + 17, normalized.find('\n', means + 1) - means - 17));
    EXPECT_EQ(mean.size(), 2u);
    const double shift = mean.size() == 2 ? (std::log2(mean[0]) + std::log2(mean[1])) / 2 : 0;
    std::istringstream in(normalized.substr(normalized.find("Begin data")));
    std::string line;
    std::getline(in, line);
    std::getline(in, line);
    std::getline(in, line);  // the two header lines
    while (std::getline(in, line)) {
        std::istringstream row(line);
        std::string number, name, ch1, ch2;
        std::getline(row, number, '\t');
        std::getline(row, name, '\t');
        std::getline(row, ch1, '\t');
        std::getline(row, ch2, '\t');
        const double control = std::stod(ch1), kase = std::stod(ch2);
        if (control > 0 && kase > 0)
            spots.push_back({(std::log2(kase) + std::log2(control)) / 2 + shift, std::log2(kase / control)});
    }
    return spots;
}

TEST(QualityReport, MaPlotMarksAreTheNormalizedSpots) {
    ExampleReport r;
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    std::string svg;
    for (const std::string& s : svgElements(r.html))
        if (s.find("aria-label=\"Array 1, case 1 / control: after lowess\"") != std::string::npos) svg = s;
    ASSERT_FALSE(svg.empty());
    const std::vector<double> area = numbers(attribute(svg, "data-area"));
    const std::vector<double> xr = numbers(attribute(svg, "data-x-range")), yr = numbers(attribute(svg, "data-y-range"));
    const std::vector<double> grid = numbers(attribute(svg, "data-grid"));
    ASSERT_EQ(area.size(), 4u);
    ASSERT_EQ(grid.size(), 2u);
    const int nx = static_cast<int>(grid[0]), ny = static_cast<int>(grid[1]);
    auto toPixel = [&](const Spot& s) {
        return std::pair{area[0] + (s.A - xr[0]) / (xr[1] - xr[0]) * area[2],
                         area[1] + area[3] - (s.M - yr[0]) / (yr[1] - yr[0]) * area[3]};
    };

    // The spots as the file gives them, counted on the plot's grid.
    const std::vector<Spot> spots = arrayOneSpots(readFile(r.dir.path / "normalized.txt"));
    ASSERT_GT(spots.size(), 1000u);
    std::map<std::pair<int, int>, std::vector<std::pair<double, double>>> bins;
    for (const Spot& s : spots) {
        const int i = std::min(nx - 1, static_cast<int>((s.A - xr[0]) / (xr[1] - xr[0]) * nx));
        const int j = std::min(ny - 1, static_cast<int>((s.M - yr[0]) / (yr[1] - yr[0]) * ny));
        bins[{i, j}].push_back(toPixel(s));
    }

    // The filled cells: every run "Mx yh w v h h-w z" of the bins' paths covers whole bins.
    std::set<std::pair<int, int>> filled;
    const double bw = area[2] / nx, bh = area[3] / ny;
    for (std::size_t at = svg.find("<path class=\"bins\""); at != std::string::npos;
         at = svg.find("<path class=\"bins\"", at + 1)) {
        std::string d = attribute(svg, "d", at);
        for (char& ch : d)
            if (std::isalpha(static_cast<unsigned char>(ch))) ch = ' ';
        const std::vector<double> v = numbers(d);
        ASSERT_EQ(v.size() % 5, 0u);
        for (std::size_t k = 0; k < v.size(); k += 5) {
            const int i0 = static_cast<int>(std::lround((v[k] - area[0]) / bw));
            const int j = static_cast<int>(std::lround((area[1] + area[3] - v[k + 1]) / bh)) - 1;
            for (int i = i0; i < i0 + static_cast<int>(std::lround(v[k + 2] / bw)); ++i) filled.insert({i, j});
        }
    }
    std::set<std::pair<int, int>> dense;
    std::vector<std::pair<double, double>> sparse;
    for (const auto& [bin, points] : bins) {
        if (points.size() >= 5)
            dense.insert(bin);
        else
            sparse.insert(sparse.end(), points.begin(), points.end());
    }
    EXPECT_EQ(filled, dense);

    // The single points: "Mx yh0" each, one for every spot of a sparse bin, at its place.
    const std::size_t pts = svg.find("<path class=\"pts\"");
    ASSERT_NE(pts, std::string::npos);
    std::string d = attribute(svg, "d", pts);
    for (char& ch : d)
        if (std::isalpha(static_cast<unsigned char>(ch))) ch = ' ';
    const std::vector<double> v = numbers(d);
    ASSERT_EQ(v.size() % 3, 0u);
    EXPECT_EQ(v.size() / 3, sparse.size());
    std::vector<bool> used(sparse.size(), false);
    for (std::size_t k = 0; k + 2 < v.size(); k += 3) {
        bool found = false;
        for (std::size_t s = 0; s < sparse.size() && !found; ++s)
            if (!used[s] && std::abs(sparse[s].first - v[k]) < 0.11 && std::abs(sparse[s].second - v[k + 1]) < 0.11)
                used[s] = found = true;
        EXPECT_TRUE(found) << "no spot at " << v[k] << " " << v[k + 1];
    }
}

// The share of pixels that are not white, of blue ones and of orange to red ones, and the
// number of colours.
struct Picture {
    double inked = 0, blue = 0, orange = 0;
    std::set<unsigned> colours;
};
bool readPng(const std::string& path, Picture& picture) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_RGB;
    std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return false;
    std::size_t inked = 0, blue = 0, orange = 0;
    for (std::size_t i = 0; i + 2 < pixels.size(); i += 3) {
        const int red = pixels[i], green = pixels[i + 1], b = pixels[i + 2];
        const unsigned rgb = static_cast<unsigned>(red << 16 | green << 8 | b);
        if (rgb != 0xFFFFFF) ++inked;
        if (b > red + 60 && b > green) ++blue;
        if (red > b + 80 && green > b) ++orange;
        picture.colours.insert(rgb);
    }
    const auto all = static_cast<double>(pixels.size() / 3);
    picture.inked = static_cast<double>(inked) / all;
    picture.blue = static_cast<double>(blue) / all;
    picture.orange = static_cast<double>(orange) / all;
    return true;
}

TEST(QualityReport, BrowserShowsThePage) {
    REQUIRE_TOOL("chromium");
    ExampleReport r;
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    const fs::path page = fs::absolute(r.dir.path / "rep" / "report.html");
    const fs::path shot = r.dir.path / "shot.png", dom = r.dir.path / "dom.html";
    const std::string browser =
        "chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run --disable-background-networking "
        "--disable-component-update --disable-sync --hide-scrollbars --user-data-dir=" +
        (r.dir.path / "profile").string() + " ";
    ASSERT_EQ(std::system((browser + "--dump-dom file://" + page.string() + " >" + dom.string() + " 2>/dev/null").c_str()), 0);
    // The browser's parse of the page holds every figure, and the pictures of the three slides
    // (M and the two backgrounds of each) as images it could decode: an image it could not
    // would have no natural width.
    const std::string parsed = readFile(dom);
    EXPECT_EQ(svgElements(parsed).size(), svgElements(r.html).size());
    std::size_t images = 0;
    for (std::size_t at = parsed.find("<img src=\"data:image/png;base64,"); at != std::string::npos;
         at = parsed.find("<img src=\"data:image/png;base64,", at + 1))
        ++images;
    EXPECT_EQ(images, 9u);
    ASSERT_EQ(std::system((browser + "--window-size=1280,7000 --screenshot=" + shot.string() + " file://" +
                           page.string() + " >/dev/null 2>&1").c_str()),
              0);
    Picture picture;
    ASSERT_TRUE(readPng(shot.string(), picture));
    // Not blank: text, tables and figures in colour (the quality section's heat map, boxes,
    // curves and slide pictures, the boxes of both dyes, the density cells and the lowess curve
    // of the first MA plots are on the first 7,000 pixels).
    EXPECT_GT(picture.inked, 0.05);
    EXPECT_GT(picture.colours.size(), 50u);
    EXPECT_GT(picture.blue, 0.005);
    EXPECT_GT(picture.orange, 0.001);
}

}  // namespace
}  // namespace virelda::e2e
