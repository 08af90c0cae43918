// Agilent Feature Extraction files: tab-separated tables, each a TYPE line (the column types), a
// line whose first cell names the table (FEPARAMS, STATS, FEATURES) and its columns, then DATA
// rows, closed by a line "*". Only the FEATURES table is read; its columns are found by name.
// Prefix g is the green channel (Cy3), r the red one (Cy5).
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "input/scanner.hpp"
#include "input/scanner_table.hpp"
#include "numeric/fatal.hpp"

namespace virelda {

namespace {

using scanner::Columns;
using scanner::Lines;

// Cell positions of one colour's columns, counted from 0. The foreground and background are
// required and read without a test; nonUniform and saturated are optional, and each must be tested
// for -1 before use.
struct FeChannel {
    char prefix;       // 'g' or 'r'
    int foreground;
    int background;
    int nonUniform;    // -1 when the file has no such column
    int saturated;
};

// A line without a tab is its own first cell, since substr with npos takes the whole line.
std::string_view firstCell(std::string_view line) { return line.substr(0, line.find('\t')); }

// The channels in the order of their signal columns in the table.
std::vector<FeChannel> featureChannels(const Columns& columns, const std::string& file, Foreground foreground) {
    const std::string signal = foreground == Foreground::Mean ? "MeanSignal" : "MedianSignal";
    const int g = columns.find("g" + signal), r = columns.find("r" + signal);
    // Checked before the need calls below, so that a green-only file gets this explanation rather
    // than a report of one missing column.
    if (r < 0 && g >= 0)
        ErrorMessage(file + ": a one-colour Feature Extraction file (it has g" + signal + " but no r" + signal +
                     " column); a two-colour analysis needs the red and the green channel");
    std::vector<FeChannel> channels;
    for (char prefix : {'g', 'r'}) {
        const std::string p(1, prefix);
        channels.push_back({prefix, columns.need(p + signal), columns.need(p + "BGMedianSignal"),
                            columns.find(p + "IsFeatNonUnifOL"), columns.find(p + "IsSaturated")});
    }
    // The list was built green first. With gMeanSignal at cell 12 and rMeanSignal at cell 9, red
    // moves to channels[0], and everything stored per channel follows that order.
    if (r < g) std::swap(channels[0], channels[1]);
    return channels;
}

// Leaves `lines` on the FEATURES table's header line (in `line`).
void findFeatures(Lines& lines, std::string_view& line, const std::string& file) {
    while (lines.next(line))
        if (firstCell(line) == "FEATURES") return;
    ErrorMessage(file + ": no FEATURES table (no line from line 1 to line " + std::to_string(lines.number()) +
                 " begins with FEATURES)");
}

}  // namespace

ScannerArray readFeatureExtraction(std::string_view text, const std::string& file, Foreground foreground) {
    Lines lines(text);
    std::string_view line;
    findFeatures(lines, line, file);
    const Columns columns(file, line, 1);
    const std::vector<FeChannel> channels = featureChannels(columns, file, foreground);

    ScannerArray array;
    array.file = file;
    array.format = ScanFormat::FeatureExtraction;
    for (const FeChannel& c : channels) {
        array.dyes.push_back(c.prefix == 'g' ? "Cy3" : "Cy5");
        array.columns.push_back(columns.names()[static_cast<std::size_t>(c.foreground)]);
    }
    const int probe = columns.need("ProbeName");
    // ProbeName was required just above, so the last fallback exists and gene is used without a
    // test for -1.
    const int gene = columns.findAny({"GeneName", "SystematicName", "ProbeName"});
    const int control = columns.find("ControlType");
    const int row = columns.find("Row"), col = columns.find("Col");
    // The rightmost column needed, kept for the short-row message; an absent column's -1 cannot
    // win, as probe is a real position.
    int last = std::max({probe, gene, control, row, col});
    for (const FeChannel& c : channels) last = std::max({last, c.foreground, c.background, c.nonUniform, c.saturated});

    array.foreground.resize(channels.size());
    array.background.resize(channels.size());
    // One row a line: the lines left are room enough.
    array.reserve(scanner::countLines(text) + 1);
    std::vector<int> wanted{probe, gene, control, row, col};
    for (const FeChannel& c : channels) wanted.insert(wanted.end(), {c.foreground, c.background, c.nonUniform, c.saturated});
    // Drops the absent optional columns; the loop tests each of those for a negative position
    // before it asks the picker for a cell.
    std::erase(wanted, -1);
    scanner::CellPicker cell(wanted);
    std::vector<std::string_view> cells;
    auto number = [&](int column, long at) { return scanner::cellNumber(cell[column], column, columns, file, at); };
    auto integer = [&](int column, long at) { return scanner::cellInteger(cell[column], column, columns, file, at); };
    bool enough = false;
    while (lines.next(line, cell, enough)) {
        if (line.empty()) continue;
        // Tested before the cell count, because the closing line has a single cell and would
        // otherwise be reported as a damaged row. Without such a line the loop runs to the end of
        // the text.
        if (line == "*") break;
        const long at = lines.number();
        if (firstCell(line) != "DATA")
            scanner::damagedRow(file, at, "a row of the FEATURES table that does not begin with DATA");
        if (!enough) [[unlikely]] {
            // Split again only to count the cells for the message, going no further than the one
            // needed: if that is cell 12 and the row stops after 9, the message gives both
            // numbers.
            scanner::splitCells(line, cells, static_cast<std::size_t>(last) + 1);
            scanner::damagedRow(file, at, "the row has " + std::to_string(cells.size()) + " cells; its column \"" +
                                              columns.names()[static_cast<std::size_t>(last)] + "\" is cell " +
                                              std::to_string(last + 1));
        }
        // Each row adds one entry to every per-spot list, so an index means the same spot in all
        // of them; a list added later must be filled here too.
        array.ids.push_back(scanner::unquoted(cell[probe]));
        array.names.push_back(scanner::unquoted(cell[gene]));
        array.block.push_back(1);
        array.row.push_back(row < 0 ? 0 : integer(row, at));
        array.column.push_back(col < 0 ? 0 : integer(col, at));
        // One set of marks serves the whole spot: trouble in either channel flags it. Saturation
        // sets the flagged bit as well, so a test for kSpotFlagged alone finds it.
        std::uint8_t marks = 0;
        if (control >= 0 && integer(control, at) != 0) marks |= kSpotControl;
        for (std::size_t c = 0; c < channels.size(); ++c) {
            const FeChannel& ch = channels[c];
            array.foreground[c].push_back(number(ch.foreground, at));
            array.background[c].push_back(number(ch.background, at));
            if (ch.nonUniform >= 0 && integer(ch.nonUniform, at) != 0) marks |= kSpotFlagged;
            if (ch.saturated >= 0 && integer(ch.saturated, at) != 0) marks |= kSpotFlagged | kSpotSaturated;
        }
        array.marks.push_back(marks);
        array.lines.push_back(at);
    }
    if (array.spots() == 0)
        ErrorMessage(file + ": the FEATURES table has no DATA rows (it ends at line " + std::to_string(lines.number()) + ")");
    return array;
}

}  // namespace virelda
