// The HTML page of the quality report, section by section.
#include <cctype>
#include <cmath>
#include <string>

#include "anova/fit.hpp"
#include "console/console.hpp"
#include "console/format.hpp"
#include "console/output_file.hpp"
#include "normalize/global.hpp"
#include "report/quality_report.hpp"
#include "results/cannot_write.hpp"

namespace virelda {

namespace {

using plot::escapeXml;

// Formats a number for the page. A NaN becomes the text NA, while an infinity still goes through
// the format. The format must hold one conversion for a double; callers pass "%.6f" or "%.3g"
// where the default of four significant digits doesn't suit.
std::string num(double v, const char* format = "%.4g") {
    if (std::isnan(v)) return "NA";
    return sformat(format, v);
}

// The text goes in as it stands, so a caller escapes names and other free text before the call. A
// number gets class n, which the style sheet aligns to the right with digits of equal width.
std::string cell(const std::string& html, bool number = false) {
    return (number ? "<td class=\"n\">" : "<td>") + html + "</td>";
}

// The class names here must match those the writers below put into the markup: n, flag, ch,
// scroll, wide, pair, slides, slide and note. The rule for .wide.scroll turns the inline block of
// .scroll back into a block, so that max-width can hold a broad table within the page. Pixelated
// rendering keeps the spots of an enlarged slide picture sharp.
constexpr const char* kStyle =
    "body{font-family:system-ui,-apple-system,'Segoe UI',Roboto,sans-serif;color:#222;margin:0 auto;"
    "max-width:1180px;padding:16px 24px;line-height:1.4}"
    "h1{font-size:1.6em;margin:.4em 0}h2{font-size:1.3em;margin-top:1.6em;border-bottom:1px solid #ccc}"
    "h3{font-size:1.05em;margin-bottom:.3em}"
    "table{border-collapse:collapse;margin:.4em 0 1em;font-size:.9em}"
    "th,td{border:1px solid #ccc;padding:2px 8px;text-align:left;vertical-align:top}"
    "th{background:#f2f2f2}td.n{text-align:right;font-variant-numeric:tabular-nums}"
    "figure{margin:.8em 0 1.4em}.pair{display:flex;flex-wrap:wrap;gap:12px}"
    "figcaption,.note{font-size:.9em;color:#444;max-width:900px}"
    "caption{text-align:left;font-weight:600;padding:2px 0}"
    ".scroll{max-height:340px;overflow:auto;display:inline-block;border-bottom:1px solid #ccc;margin-bottom:1em}"
    ".scroll table{margin:0}"
    "svg.plot{max-width:100%;height:auto}nav a{margin-right:1em}"
    ".wide{overflow-x:auto;max-width:100%}.wide.scroll{display:block}td.ch{white-space:nowrap}tr.flag td{background:#FBE3D6}td.flag{font-weight:700;color:#A33B00}"
    ".slides{display:flex;flex-wrap:wrap;gap:10px 16px}.slide{margin:0}.slide.flag figcaption{color:#A33B00;font-weight:700}"
    ".slide img{image-rendering:pixelated;border:1px solid #ccc;margin-right:4px;vertical-align:top}";

// The notes are plain text. They pass through escapeXml when written, so a tag placed in one would
// appear on the page as characters.
constexpr const char* kNoteBoxesBefore =
    "Each box spans the middle half of one channel's log2 intensities as read; the thick line is "
    "the median, the whiskers reach the most extreme values within 1.5 box heights and the two dots "
    "mark the smallest and largest. Channels of a good array have boxes of similar height; their "
    "medians may differ with the overall brightness of the dyes and scans.";
constexpr const char* kNoteBoxesAfter =
    "The same channels after global scaling, each divided by its own mean or median. On good arrays "
    "the boxes now sit at about the same level; a box much taller, shorter or lower than the others "
    "marks a channel with another dynamic range or many weak spots.";
// This note is repeated in the caption of every MA figure, after the numbers of that array and
// case.
constexpr const char* kNoteMa =
    "Every spot at its average log2 intensity A and log2 ratio M of case to control; shaded cells "
    "hold many spots, the dots are spots in sparse regions, drawn one by one. A is on the log2 scale "
    "of the intensities as read (6 to 16 for a scanner's range); the plots of one array share their "
    "cells and shades. Before lowess the orange-red "
    "curve is the fitted dye trend that the normalization removes: on a good array it lies close to "
    "a flat line. After lowess the cloud should be centred on M = 0 at every intensity; a bend or a "
    "funnel that remains, or a wide cloud at low A, points to weak or saturated spots.";
// The span, the 0.05 cut, the two-fold lines and the colours are fixed words here, not values
// taken from the run. A change to the analysis or to volcanoSvg has to be carried over by hand.
constexpr const char* kNoteVolcano =
    "The genes here and in the top tables are tested by the field's standard two-colour analysis, "
    "made from the intensities as read, whatever normalization the files above went through: on "
    "each array the log ratios of the spots bright in both channels are corrected for their "
    "intensity trend (loess, span 0.3), a gene's spots are averaged within each array, and its "
    "mean log ratio over the arrays is tested with the moderated t (as limma's "
    "normalizeWithinArrays, lmFit and eBayes). "
    "Every gene at its mean log2 ratio (logFC) and the evidence against no change (-log10 of the "
    "moderated p-value). Genes whose Benjamini-Hochberg adjusted p-value is below 0.05 are drawn in "
    "orange-red, above the dashed horizontal line; the dashed vertical lines mark two-fold changes. The "
    "shaded cells hold the other genes. The top genes are drawn larger, with a dark rim, and listed below. In a good experiment most genes sit in a narrow "
    "column around 0 with a few rising above it; a lopsided or very wide cloud points to a "
    "normalization problem or an outlying array.";
// The quartile rule is stated in words only; the limit that results from it is printed for each
// metric by writeQuality.
constexpr const char* kNoteQuality =
    "Every array measured against the others after the loess normalization of the top tables' analysis. "
    "A metric flags an array when its value lies beyond the upper quartile plus 1.5 interquartile ranges "
    "of all arrays' values and beyond the metric's floor (the limit is given under each metric); flagged "
    "arrays are highlighted and their names link to their pictures. A flag asks for a look, not for the "
    "array to be dropped.";
constexpr const char* kNoteHeatMap =
    "The mean absolute difference of M between every two arrays, darker for arrays that differ more. An "
    "array whose row and column are dark throughout differs from all the others.";
constexpr const char* kNoteBoxesM =
    "Each box spans the middle half of one array's log ratios after loess normalization, the thick line "
    "at the median; flagged arrays in their own colour. Good arrays have boxes centred on 0 and of similar "
    "height; a tall box is a noisy array.";
// Serves two figures, the densities of the log ratios and those of the intensities, so it speaks
// of values in general.
constexpr const char* kNoteDensities =
    "The distribution of every array's values, one curve each: flagged arrays in colour and named in the "
    "legend, the others in grey. A curve apart from the bundle is an array apart: shifted to the left when "
    "its intensities are weak, wider when its log ratios are noisy.";
constexpr const char* kNoteSlides =
    "Every array's log ratios M (blue below 0, orange above) and each channel's log2 background as read, "
    "drawn at each spot's place on the slide (grey: no spot or no value). A good array looks like even "
    "noise; a block, a band or a gradient of one colour points to a smear, a scratch or uneven "
    "hybridization.";
constexpr const char* kNoteAnova =
    "The analysis of variance of the genes' mean log intensities over arrays, varieties (control and "
    "cases) and genes. A large F for the variety-by-gene term means genes that change with the "
    "sample; an R-square close to 1 says the model explains the data well.";

// Gives the end of the sentence that writeAnova begins. The testable verdict falls out of the
// switch to the empty string, and writeAnova doesn't ask for a reason in that case.
const char* untestableReason(AnovaVerdict verdict) {
    switch (verdict) {
        case AnovaVerdict::kOneGene: return "only one gene: no degrees of freedom are left for the gene effects.";
        case AnovaVerdict::kConstantData: return "every value is the same: there is no variation to analyse.";
        case AnovaVerdict::kExactFit: return "the model fits exactly: no residual variation is left to test against.";
        case AnovaVerdict::kNotFinite: return "a sum of squares is not a finite number.";
        case AnovaVerdict::kTestable: break;
    }
    return "";
}

// The channel's role in array a: "control" or "case k".
std::string roleOf(const Design& design, int NumCases, int a, int c) {
    // Array, channel and case numbers all count from 1 here. The control is looked up first and
    // then the cases in order, so the first match decides; a channel that is neither gives an
    // empty role.
    if (design.ControlChannel[a] == c) return "control";
    for (int k = 1; k <= NumCases; ++k)
        if (design.Case[a][k] == c) return "case " + std::to_string(k);
    return "";
}

std::string trimmed(const char* s) {
    std::string t(s);
    // For a string of blanks only, find_first_not_of returns npos and the erase removes
    // everything, so the result is empty.
    t.erase(0, t.find_first_not_of(' '));
    return t;
}

void writeRunFacts(OutSink& out, const ReportRun& run, const Dimensions& dims) {
    out.put("<h2 id=\"run\">The run</h2>\n<table>\n");
    // The row helper writes both texts unescaped. That is why the date and the version are escaped
    // by the callers below, while the numbers need no escaping.
    auto row = [&](const char* name, const std::string& value) {
        out.put("<tr><th>" + std::string(name) + "</th><td>" + value + "</td></tr>\n");
    };
    row("Date", escapeXml(run.date));
    row("Program", "Virelda " + escapeXml(run.version));
    row("Arrays", std::to_string(dims.NumArrays));
    row("Channels per array", std::to_string(dims.NumChannels));
    row("Spots per array", std::to_string(dims.SpotNumber));
    row("Replicated spots per gene", std::to_string(dims.NumReplicates));
    row("Genes", std::to_string(dims.NumGenes));
    out.put("</table>\n");
}

// A long table scrolls in a box of its own, so that the figures stay near the top.
std::string tableOpen(int rows) { return rows > 12 ? "<div class=\"scroll\"><table>" : "<div><table>"; }

// One row per array: its export file, every channel's dye and role, and the divisor of its
// global scaling; then the design matrix.
void writeArrays(OutSink& out, const ReportRun& run, const Dimensions& dims, const Design& design, int normMethod,
                 const std::vector<double>& divisor) {
    // Chooses the wording only. The divisors were worked out beforehand and are printed as they
    // come.
    const bool mean = normMethod == kNormToMean;
    out.put("<h3>Arrays and design</h3>\n<p class=\"note\">Every array's export file, the dye and role of each "
            "channel, and the channel's " + std::string(mean ? "mean (of the intensities 0 or greater)" : "median") +
            ", which global scaling divides it by.</p>\n" + tableOpen(dims.NumArrays) +
            "<tr><th>Array</th><th>File</th><th>Bytes</th>");
    for (int c = 1; c <= dims.NumChannels; ++c) out.put("<th>Channel " + std::to_string(c) + "</th>");
    for (int c = 1; c <= dims.NumChannels; ++c)
        out.put("<th>Ch. " + std::to_string(c) + (mean ? " mean" : " median") + "</th>");
    // Scanner files: their format and flagged spots, and the targets file's descriptions.
    const bool scans = !run.exports.empty() && !run.exports.front().format.empty();
    // Whether these two columns exist is decided once, from the first export's format. The rows
    // below test the same flag, so header and cells stay in step even if a later file has no
    // format.
    if (scans) out.put("<th>Format</th><th>Flagged spots</th>");
    for (const std::string& column : run.descriptionColumns) out.put("<th>" + escapeXml(column) + "</th>");
    out.put("</tr>\n");
    for (int a = 1; a <= dims.NumArrays; ++a) {
        // Arrays count from 1 but the exports from 0, so array 1 is exports[0]. There must be an
        // export for each array.
        const auto& file = run.exports[static_cast<std::size_t>(a - 1)];
        out.put("<tr>" + cell(std::to_string(a), true) + cell(escapeXml(file.name)) + cell(std::to_string(file.bytes), true));
        for (int c = 1; c <= dims.NumChannels; ++c) {
            const auto uc = static_cast<std::size_t>(c - 1);
            // The list of samples may be shorter than the number of channels, or empty; such a
            // channel shows just its dye and role.
            const std::string sample = uc < file.samples.size() ? " (" + escapeXml(file.samples[uc]) + ")" : "";
            out.put(cell(escapeXml(design.Dye[a][c]) + ", " + roleOf(design, dims.NumCases, a, c) + sample));
        }
        // The divisors lie in one flat vector, array after array. With 2 channels, array 2 and
        // channel 1 give (2 - 1) * 2 + 1 - 1 = 2, the third value. Six decimals are kept since
        // these values scale the data.
        for (int c = 1; c <= dims.NumChannels; ++c)
            out.put(cell(num(divisor[static_cast<std::size_t>((a - 1) * dims.NumChannels + c - 1)], "%.6f"), true));
        // The count stands alone when it is 0; otherwise it says what became of the spots, as in
        // "14, kept" or "14, left out".
        if (scans)
            out.put(cell(escapeXml(file.format)) +
                    cell(std::to_string(file.flagged) + (file.flagged == 0 ? "" : file.flaggedKept ? ", kept" : ", left out"), true));
        // One cell for each description the file carries. The table lines up only if every file
        // has as many descriptions as there are description columns, in the same order.
        for (const std::string& text : file.description) out.put(cell(escapeXml(text)));
        out.put("</tr>\n");
    }
    out.put("</table></div>\n<p class=\"note\">The design matrix: every channel's dye number (channels of the same dye "
            "share a number; the lowess step fits every dye against dye 1).</p>\n" + tableOpen(dims.NumArrays) +
            "<caption>Design matrix</caption><tr><th>Array</th>");
    for (int c = 1; c <= dims.NumChannels; ++c) out.put("<th>Channel " + std::to_string(c) + "</th>");
    out.put("</tr>\n");
    for (int a = 1; a <= dims.NumArrays; ++a) {
        out.put("<tr>" + cell(std::to_string(a), true));
        // DyeCode counts arrays and channels from 0, unlike Dye in the table above, hence the two
        // subtractions.
        for (int c = 1; c <= dims.NumChannels; ++c) out.put(cell(std::to_string(design.DyeCode[a - 1][c - 1]), true));
        out.put("</tr>\n");
    }
    out.put("</table></div>\n");
}

void writeNormalization(OutSink& out, const ReportRun& run, int normMethod) {
    const bool mean = normMethod == kNormToMean;
    // The leading std::string makes the whole chain a string concatenation; two character pointers
    // cannot be added. The span prints without trailing zeros, so 0.3 stays 0.3.
    out.put(std::string("<h3>Normalization</h3>\n<p>Global scaling: every channel divided by its ") +
            (mean ? "mean (of the intensities 0 or greater)" : "median") +
            ", then a lowess fit of the log ratios against the average log intensity of each array (span " +
            num(run.lowessSpan, "%.6g") + ", " + std::to_string(run.lowessIterations) +
            " robustness iterations, interpolation within 1% of the range of A).</p>\n<h3>Output files</h3>\n<ul>\n");
    for (const std::string& name : run.outputs) out.put("<li>" + escapeXml(name) + "</li>\n");
    out.put("</ul>\n");
}

// The SVG is written unescaped because it is markup, and it becomes part of the page itself. Only
// the note is treated as text.
void writeFigure(OutSink& out, const std::string& svg, const char* note) {
    out.put("<figure>\n");
    out.put(svg);
    out.put("\n<figcaption>" + escapeXml(note) + "</figcaption>\n</figure>\n");
}

// The genes arrive already chosen and ranked; this function keeps their order and takes the rank
// from the position in the list.
void writeTopGenes(OutSink& out, const Dimensions& dims, const CharMatrix& GeneName, int k, const GeneTests& tests,
                   const std::vector<int>& genes) {
    out.put("<table><caption>The top " + std::to_string(genes.size()) + " genes of case " + std::to_string(k) +
            " by moderated p-value</caption>\n<tr><th>Rank</th><th>Gene</th><th>Spots</th><th>Name</th>"
            "<th>logFC</th><th>AveExpr</th><th>t</th><th>P.Value</th><th>adj.P.Val</th></tr>\n");
    const int NR = dims.NumReplicates;
    for (std::size_t i = 0; i < genes.size(); ++i) {
        const int g = genes[i];
        // Gene numbers count from 1 while the test results are stored from 0, so gene 1 has its
        // results at index 0.
        const auto j = static_cast<std::size_t>(g - 1);
        // A replicated gene shows its first and last spot joined by a dash. Without replicates the
        // gene number is printed in place of a range.
        const std::string spots = NR > 1 ? std::to_string(spotOf(dims, g, 1)) + "-" + std::to_string(spotOf(dims, g, NR))
                                         : std::to_string(g);
        // The name is read at the gene's last replicate. P-values get three significant digits and
        // the other statistics four; a result that is NaN shows as NA.
        out.put("<tr>" + cell(std::to_string(i + 1), true) + cell(std::to_string(g), true) + cell(spots) +
                cell(escapeXml(GeneName[spotOf(dims, g, NR)])) + cell(num(tests.logFC[j]), true) +
                cell(num(tests.aveExpr[j]), true) + cell(num(tests.moderated.t[j]), true) +
                cell(num(tests.moderated.p[j], "%.3g"), true) + cell(num(tests.adjP[j], "%.3g"), true) + "</tr>\n");
    }
    out.put("</table>\n");
}

void writeAnova(OutSink& out, const AnovaFit& fit) {
    out.put("<h3>Model " + std::to_string(fit.model) + (fit.savedAs.empty() ? "" : " (saved to " + escapeXml(fit.savedAs) + ")") +
            "</h3>\n");
    // Without a valid test the reason replaces the table, and the return keeps R-square from being
    // printed as well.
    if (fit.verdict != AnovaVerdict::kTestable) {
        out.put(std::string("<p>This model cannot be tested: ") + untestableReason(fit.verdict) + "</p>\n");
        return;
    }
    out.put("<table><tr><th>Source</th><th>df</th><th>SS</th><th>MS</th><th>F</th><th>P</th></tr>\n");
    for (const AnovaRow& r : fit.rows) {
        // Only effects have a test. The residual row keeps its mean square but leaves F and P
        // blank, and the total row leaves the mean square blank too. Blank cells are still written
        // so that the columns stay aligned.
        const bool effect = r.source != kSourceResidual && r.source != kSourceTotal;
        out.put("<tr>" + cell(trimmed(Source[r.source])) + cell(std::to_string(r.df), true) + cell(num(r.SS), true) +
                cell(r.source == kSourceTotal ? "" : num(r.MS), true) + cell(effect ? num(r.F) : "", true) +
                cell(effect ? num(r.P, "%.3g") : "", true) + "</tr>\n");
    }
    out.put("</table>\n<p>R-square: " + num(fit.RSquare, "%.6f") + "</p>\n");
}

std::string qualityValue(const QualityMetric& m, std::size_t a) {
    // A metric may have fewer values than there are arrays. The gap is turned into a NaN, so it
    // takes the same way to NA as a value that is not finite.
    const double v = a < m.values.size() ? m.values[a] : std::nan("");
    if (!std::isfinite(v)) return "NA";
    // Counts are recognised by the metric's exact name and printed whole, because "%.3g" would
    // turn 1234 into 1.23e+03. A new or renamed count has to be entered here.
    const bool count = m.name == "Flagged.spots" || m.name == "Missing" || m.name == "Saturated" || m.name == "Below.bg";
    return count ? sformat("%.0f", v) : sformat("%.3g", v);
}

}  // namespace

// Writes the section from the summary to the detail: the flagged arrays, the table of all metrics,
// the meaning of each metric, the comparison figures and last the slides. The figures and colour
// keys are finished SVG text held by the report; this method just places them.
void QualityReport::writeQuality(OutSink& out) const {
    // This NA is the number of arrays and has nothing to do with the text NA for a missing value.
    const int NA = dims_.NumArrays;
    out.put("<h2 id=\"quality\">Array quality</h2>\n<p class=\"note\">" + escapeXml(kNoteQuality) + "</p>\n");
    std::string flaggedList;
    for (int a = 1; a <= NA; ++a) {
        const auto ua = static_cast<std::size_t>(a - 1);
        // An array beyond the end of flaggedBy counts as not flagged, the same as one with an
        // empty list of metrics.
        if (ua >= quality_.flaggedBy.size() || quality_.flaggedBy[ua].empty()) continue;
        std::string names;
        // The separator goes in before every name but the first. Two flagged arrays then read like
        // "array 2 (Missing, Saturated); array 5 (Missing)".
        for (const std::string& n : quality_.flaggedBy[ua]) names += (names.empty() ? "" : ", ") + n;
        flaggedList += std::string(flaggedList.empty() ? "" : "; ") + "<a href=\"#slide-" + std::to_string(a) +
                       "\">array " + std::to_string(a) + "</a> (" + escapeXml(names) + ")";
    }
    // This table opens its own box instead of using tableOpen, because its many columns need
    // sideways scrolling at any number of rows. The limit of 12 rows is the same, and both forms
    // end with the same two closing tags.
    out.put("<p><strong>Flagged:</strong> " + (flaggedList.empty() ? std::string("no array.") : flaggedList + ".") +
            "</p>\n" + (NA > 12 ? "<div class=\"scroll wide\"><table>" : "<div class=\"wide\"><table>") +
            "<tr><th>Array</th><th>File</th><th>Channels</th>");
    for (const QualityMetric& m : quality_.metrics) out.put("<th>" + escapeXml(m.name) + "</th>");
    out.put("<th>Flagged</th></tr>\n");
    for (int a = 1; a <= NA; ++a) {
        const auto ua = static_cast<std::size_t>(a - 1);
        // The row's highlight comes from flaggedBy, but the cells and the last column below come
        // from each metric's own flags. Both records must agree for the row to make sense.
        const bool bad = ua < quality_.flaggedBy.size() && !quality_.flaggedBy[ua].empty();
        const ReportRun::Export& file = run.exports[ua];
        std::string channels;
        for (int c = 1; c <= dims_.NumChannels; ++c) {
            const auto uc = static_cast<std::size_t>(c - 1);
            // The text holds line breaks as markup, so each name is escaped before it is joined,
            // and the finished string is written without escaping.
            channels += (c > 1 ? "<br>" : "") + escapeXml(design_.Dye[a][c]) + " " + roleOf(design_, dims_.NumCases, a, c) +
                        (uc < file.samples.size() ? " (" + escapeXml(file.samples[uc]) + ")" : "");
        }
        out.put(std::string(bad ? "<tr class=\"flag\">" : "<tr>") + "<td class=\"n\"><a href=\"#slide-" +
                std::to_string(a) + "\">" + std::to_string(a) + "</a></td>" + cell(escapeXml(file.name)) +
                "<td class=\"ch\">" + channels + "</td>");
        std::string names;
        // Runs over the metrics in the same order as the header did, which is what puts each value
        // under its name. The names of the metrics that hit are gathered on the way for the last
        // column.
        for (const QualityMetric& m : quality_.metrics) {
            const bool hit = ua < m.flagged.size() && m.flagged[ua];
            out.put(std::string(hit ? "<td class=\"n flag\">" : "<td class=\"n\">") + qualityValue(m, ua) + "</td>");
            if (hit) names += (names.empty() ? "" : ", ") + m.name;
        }
        out.put(cell(escapeXml(names)) + "</tr>\n");
    }
    out.put("</table></div>\n<dl class=\"note\">\n");
    for (const QualityMetric& m : quality_.metrics) {
        // Works on a copy, to make a sentence of the rule: first letter in upper case, a full stop
        // if it has none. An empty rule is left alone, since it has no first or last character to
        // touch.
        std::string rule = m.rule;
        // The cast to unsigned char is needed because toupper is undefined for negative values
        // other than EOF, which a byte outside ASCII can be where char is signed.
        if (!rule.empty()) rule[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(rule[0])));
        if (!rule.empty() && rule.back() != '.') rule += '.';
        // A limit that is not finite is left out, so the text ends with the rule.
        out.put("<dt><strong>" + escapeXml(m.name) + "</strong></dt><dd>" + escapeXml(m.description) + " " +
                escapeXml(rule) + (std::isfinite(m.limit) ? " Limit in this run: " + escapeXml(sformat("%.3g", m.limit)) + "." : "") +
                "</dd>\n");
    }
    out.put("</dl>\n");
    writeFigure(out, heatMap_, kNoteHeatMap);
    writeFigure(out, boxesM_, kNoteBoxesM);
    writeFigure(out, densityM_, kNoteDensities);
    writeFigure(out, densityI_, kNoteDensities);

    // One M picture with data in any array is enough for the slides to be shown. The background
    // pictures are not asked.
    bool pictures = false;
    for (const Slides& s : slides_)
        for (const SlidePicture& p : s.M) pictures = pictures || !p.uri.empty();
    if (!pictures) {
        out.put("<p class=\"note\">No pictures of the slides: the files give no places of their spots.</p>\n");
        return;
    }
    out.put("<h3>The slides</h3>\n<p class=\"note\">" + escapeXml(kNoteSlides) + "</p>\n<div>" + keyM_ + keyBackground_ +
            "</div>\n<div class=\"slides\">\n");
    // A picture without data gives an empty string, so it drops out of its figure while the figure
    // and its caption remain.
    auto image = [&](const SlidePicture& p, const std::string& alt) {
        if (p.uri.empty()) return std::string();
        // Shown 150 pixels on its longer side.
        const double scale = 150.0 / std::max(1, std::max(p.width, p.height));
        // Only the display size is set here; the picture data stay as they are. A picture of 300
        // by 100 pixels has scale 0.5 and shows as 150 by 50, and one of 75 by 30 is enlarged to
        // 150 by 60. The inner maximum of 1 prevents a division by zero.
        return "<img src=\"" + p.uri + "\" width=\"" + std::to_string(std::lround(p.width * scale)) + "\" height=\"" +
               std::to_string(std::lround(p.height * scale)) + "\" alt=\"" + escapeXml(alt) + "\" title=\"" + escapeXml(alt) + "\">";
    };
    for (int a = 1; a <= NA; ++a) {
        const auto ua = static_cast<std::size_t>(a - 1);
        const bool bad = ua < quality_.flaggedBy.size() && !quality_.flaggedBy[ua].empty();
        // The id is the target of the links in the flagged list and in the table, so its form must
        // stay the same in all three places.
        out.put(std::string("<figure class=\"slide") + (bad ? " flag" : "") + "\" id=\"slide-" + std::to_string(a) + "\">");
        const Slides& s = slides_[ua];
        // Pictures are stored from 0 while cases and channels count from 1, so M[0] belongs to
        // case 1 and background[0] to the dye of channel 1.
        for (std::size_t k = 0; k < s.M.size(); ++k)
            out.put(image(s.M[k], "array " + std::to_string(a) + ", M of case " + std::to_string(k + 1)));
        for (std::size_t c = 0; c < s.background.size(); ++c)
            out.put(image(s.background[c], "array " + std::to_string(a) + ", background of " +
                                               std::string(design_.Dye[a][static_cast<int>(c) + 1])));
        // Stays empty for an array without flags, whose caption then reads "Array 3" followed by
        // the link. The words "flagged by" come in with the first name only.
        std::string names;
        if (bad)
            for (const std::string& n : quality_.flaggedBy[ua]) names += (names.empty() ? ": flagged by " : ", ") + n;
        // Leads to the array's MA figure for case 1, under the id that writePage gives it.
        out.put("<figcaption>Array " + std::to_string(a) + escapeXml(names) + " (<a href=\"#ma-" + std::to_string(a) +
                "-1\">MA plots</a>)</figcaption></figure>\n");
    }
    out.put("</div>\n");
}

// Writes the whole page in one pass, front to back, so every section must close its own elements
// before the next begins. The tests are read by case number and need an entry for each case; the
// list of fits may be empty.
void QualityReport::writePage(OutSink& out, const CharMatrix& GeneName, const std::vector<GeneTests>& tests,
                              const std::vector<AnovaFit>& fits) const {
    out.put("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
            "<title>Virelda quality report</title>\n<style>");
    out.put(kStyle);
    out.put("</style>\n</head>\n<body>\n<h1>Virelda quality report</h1>\n<nav>");
    // The same conditions decide about the link here and the section further down. If they are
    // changed, both must change, or the menu would point to a section that isn't there.
    if (hasQuality_) out.put("<a href=\"#quality\">Array quality</a>");
    out.put("<a href=\"#run\">Run</a>"
            "<a href=\"#intensities\">Intensities</a><a href=\"#ma\">MA plots</a><a href=\"#volcano\">Volcano plots</a>");
    if (!fits.empty()) out.put("<a href=\"#anova\">ANOVA</a>");
    out.put("</nav>\n");
    if (hasQuality_) writeQuality(out);
    writeRunFacts(out, run, dims_);
    writeArrays(out, run, dims_, design_, normMethod_, divisor_);
    writeNormalization(out, run, normMethod_);

    out.put("<h2 id=\"intensities\">Intensity distributions</h2>\n");
    // Filled side by side in one loop, so the two figures show the channels in the same order and
    // a box can be compared with its counterpart.
    std::vector<BoxEntry> before, after;
    for (int a = 1; a <= dims_.NumArrays; ++a)
        for (int c = 1; c <= dims_.NumChannels; ++c) {
            // Intensities and divisors share this flat index, the one writeArrays uses for the
            // printed divisors: with 2 channels, array 3 and channel 2 give 5.
            const auto i = static_cast<std::size_t>((a - 1) * dims_.NumChannels + c - 1);
            const std::string dye = design_.Dye[a][c];
            before.push_back({std::to_string(a) + "." + dye, dye, raw_[i]});
            after.push_back({std::to_string(a) + "." + dye, dye, scaledBy(raw_[i], divisor_[i])});
        }
    writeFigure(out, boxPlotSvg(before, "log2 intensities before global scaling", "boxes-before"), kNoteBoxesBefore);
    writeFigure(out, boxPlotSvg(after, "log2 intensities after global scaling", "boxes-after"), kNoteBoxesAfter);

    out.put("<h2 id=\"ma\">MA plots</h2>\n");
    for (int a = 1; a <= dims_.NumArrays; ++a)
        for (int k = 1; k <= dims_.NumCases; ++k) {
            // Each pair of array and case has its own slot with two finished plots, the number of
            // spots and the range of the lowess correction. All of it was computed before; nothing
            // is fitted while writing.
            const MaSlot& s = slot(a, k);
            // The id joins array and case, as in ma-2-1, and the captions of the slides link to
            // the first case's figure by this pattern.
            out.put("<figure id=\"ma-" + std::to_string(a) + "-" + std::to_string(k) + "\">\n<div class=\"pair\">\n");
            out.put(s.svgBefore);
            out.put("\n");
            out.put(s.svgAfter);
            out.put("\n</div>\n<figcaption>Array " + std::to_string(a) + ", case " + std::to_string(k) + ": " +
                    std::to_string(s.spots) + " spots with both intensities positive; the lowess curve runs from M = " +
                    num(s.correction.lo, "%.3f") + " to " + num(s.correction.hi, "%.3f") + ". " +
                    escapeXml(kNoteMa) + "</figcaption>\n</figure>\n");
        }

    out.put("<h2 id=\"volcano\">Volcano plots and top genes</h2>\n");
    // A run without a description of its analysis gets no paragraph at all instead of an empty
    // one.
    if (!run.analysis.empty()) out.put("<p class=\"note\">" + escapeXml(run.analysis) + "</p>\n");
    for (int k = 1; k <= dims_.NumCases; ++k) {
        const GeneTests& t = tests[static_cast<std::size_t>(k - 1)];
        const std::vector<double>& logFC = t.logFC;
        std::vector<int> genes;
        // Takes genes in the order given by the tests, up to kTopGenes of them. A gene whose
        // p-value is NaN is passed over without using up a place, so the list may reach further
        // down the order and is shorter only when the testable genes run out.
        for (int g : t.order)
            if (static_cast<int>(genes.size()) < kTopGenes && !std::isnan(t.moderated.p[static_cast<std::size_t>(g - 1)]))
                genes.push_back(g);
        // The ratio as the targets file names its samples, else by the case's number.
        const auto uk = static_cast<std::size_t>(k - 1);
        // With named samples this gives, for example, "tumour / pool (case 1)"; a case beyond the
        // end of caseSamples falls back to "Case 1 / control". The result is plain text and is
        // escaped for the heading.
        const std::string ratio = uk < run.caseSamples.size()
                                      ? run.caseSamples[uk] + " / " + run.controlSample + " (case " + std::to_string(k) + ")"
                                      : "Case " + std::to_string(k) + " / control";
        out.put("<h3>" + escapeXml(ratio) + "</h3>\n");
        // The plot and the table below get the same list of genes, so the genes drawn larger are
        // those listed. The case number in the id tells the plots of the page apart.
        writeFigure(out, volcanoSvg(logFC, t.moderated.p, t.adjP, genes, ratio, "volcano-" + std::to_string(k)),
                    kNoteVolcano);
        writeTopGenes(out, dims_, GeneName, k, t, genes);
    }

    if (!fits.empty()) {
        out.put("<h2 id=\"anova\">Analysis of variance</h2>\n<p class=\"note\">" + escapeXml(kNoteAnova) + "</p>\n");
        for (const AnovaFit& fit : fits) writeAnova(out, fit);
    }
    out.put("</body>\n</html>\n");
}

// The file's place is worked out here alone, so that the writer below and a caller who needs just
// the path get the same answer.
std::string reportPath(const std::string& dir) { return inFolder(dir, kReportName); }

std::string writeQualityReport(Console& con, const std::string& dir, const QualityReport& report,
                               const CharMatrix& GeneName, const std::vector<GeneTests>& tests,
                               const std::vector<AnovaFit>& fits) {
    const std::string name = reportPath(dir);
    // The page is produced inside the callback, straight into the sink it is given. The lambda
    // holds the report and the tables by reference, so it must run before this function returns.
    writeOutputFile(
        con, name, [&](OutSink& out) { report.writePage(out, GeneName, tests, fits); },
        CannotWriteDataFile{": <"});
    return name;
}

}  // namespace virelda
