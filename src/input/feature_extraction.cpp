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
using scanner::unquoted;

// Holds one channel's column indexes in the FEATURES table. They are looked up once by name and
// copied into the reader, so nextFeatureRow works by index alone.
struct FeChannel {
    char prefix;       // 'g' or 'r'
    int foreground;
    int background;
    int nonUniform;    // -1 when the file has no such column
    int saturated;
};

// A line without a tab is returned whole, since find gives npos and substr takes that as the rest;
// a bare "FEATURES" therefore still matches.
std::string_view firstCell(std::string_view line) { return line.substr(0, line.find('\t')); }

// The channels in the order of their signal columns in the table.
std::vector<FeChannel> featureChannels(const Columns& columns, const std::string& file, Foreground foreground) {
    const std::string signal = foreground == Foreground::Mean ? "MeanSignal" : "MedianSignal";
    const int g = columns.find("g" + signal), r = columns.find("r" + signal);
    // Tested ahead of the need calls so that a green-only file gets this explanation; a file
    // without the green signal column passes on to need.
    if (r < 0 && g >= 0)
        ErrorMessage(file + ": a one-colour Feature Extraction file (it has g" + signal + " but no r" + signal +
                     " column); a two-colour analysis needs the red and the green channel");
    std::vector<FeChannel> channels;
    for (char prefix : {'g', 'r'}) {
        const std::string p(1, prefix);
        channels.push_back({prefix, columns.need(p + signal), columns.need(p + "BGMedianSignal"),
                            columns.find(p + "IsFeatNonUnifOL"), columns.find(p + "IsSaturated")});
    }
    // The loop puts green first. With red in column 20 and green in column 21 the two change
    // places, and the dyes and column names built from this list keep the table's order.
    if (r < g) std::swap(channels[0], channels[1]);
    return channels;
}

// Leaves `lines` on the FEATURES table's header line (in `line`).
void findFeatures(Lines& lines, std::string_view& line, const std::string& file) {
    // Lines of the tables before this one are read and dropped. On return the header line is
    // consumed, so the next line read is the table's first row.
    while (lines.next(line))
        if (firstCell(line) == "FEATURES") return;
    ErrorMessage(file + ": no FEATURES table (no line from line 1 to line " + std::to_string(lines.number()) +
                 " begins with FEATURES)");
}

}  // namespace

namespace scanner {

void startFeatureExtraction(RowReader& reader, Foreground foreground) {
    Lines& lines = reader.lines;
    const std::string& file = reader.file;
    std::string_view line;
    findFeatures(lines, line, file);
    const Columns& columns = reader.columns.emplace(file, line, 1);
    const std::vector<FeChannel> channels = featureChannels(columns, file, foreground);

    ScannerArray& array = reader.header;
    array.file = file;
    array.format = ScanFormat::FeatureExtraction;
    for (const FeChannel& c : channels) {
        array.dyes.push_back(c.prefix == 'g' ? "Cy3" : "Cy5");
        array.columns.push_back(columns.names()[static_cast<std::size_t>(c.foreground)]);
        reader.channels.push_back({c.foreground, c.background, c.nonUniform, c.saturated});
    }
    reader.id = columns.need("ProbeName");
    reader.name = columns.findAny({"GeneName", "SystematicName", "ProbeName"});
    reader.control = columns.find("ControlType");
    reader.row = columns.find("Row");
    reader.column = columns.find("Col");
    reader.last = std::max({reader.id, reader.name, reader.control, reader.row, reader.column});
    for (const FeChannel& c : channels)
        reader.last = std::max({reader.last, c.foreground, c.background, c.nonUniform, c.saturated});
    std::vector<int> wanted{reader.id, reader.name, reader.control, reader.row, reader.column};
    for (const FeChannel& c : channels) wanted.insert(wanted.end(), {c.foreground, c.background, c.nonUniform, c.saturated});
    // The picker is built from real columns only, hence the tests for a negative index in
    // nextFeatureRow before an optional cell is taken.
    std::erase(wanted, -1);
    reader.cell.emplace(wanted);
}

// Fills spot from the next DATA row and returns true; false comes at the closing "*" or the end of
// the file. The "*" is consumed by then, so a caller has to stop at the first false: another call
// would read on past the table.
bool nextFeatureRow(RowReader& reader, ScanRow& spot) {
    const Columns& columns = *reader.columns;
    const std::string& file = reader.file;
    CellPicker& cell = *reader.cell;
    auto number = [&](int column, long at) { return cellNumber(cell[column], column, columns, file, at); };
    auto integer = [&](int column, long at) { return cellInteger(cell[column], column, columns, file, at); };
    std::string_view line;
    bool enough = false;
    while (reader.lines.next(line, cell, enough)) {
        if (line.empty()) continue;
        if (line == "*") break;
        const long at = reader.lines.number();
        // Judged before the row's length, so that a stray line is reported as what it is and not
        // as a short row.
        if (firstCell(line) != "DATA") damagedRow(file, at, "a row of the FEATURES table that does not begin with DATA");
        if (!enough) [[unlikely]]
            rowTooShort(reader, line, at);
        spot.id = unquoted(cell[reader.id]);
        spot.name = unquoted(cell[reader.name]);
        // The whole slide is one block. A missing Row or Column gives 0, which slide_grid.cpp
        // counts as an unknown place.
        spot.block = 1;
        spot.row = reader.row < 0 ? 0 : integer(reader.row, at);
        spot.column = reader.column < 0 ? 0 : integer(reader.column, at);
        std::uint8_t marks = 0;
        // Positive and negative control types both count: 1 and -1 set the mark, 0 does not.
        if (reader.control >= 0 && integer(reader.control, at) != 0) marks |= kSpotControl;
        const std::size_t channels = reader.channels.size();
        spot.foreground.resize(channels);
        spot.background.resize(channels);
        for (std::size_t c = 0; c < channels; ++c) {
            const RowReader::Channel& ch = reader.channels[c];
            spot.foreground[c] = number(ch.foreground, at);
            spot.background[c] = number(ch.background, at);
            if (ch.nonUniform >= 0 && integer(ch.nonUniform, at) != 0) marks |= kSpotFlagged;
            // A mark covers the whole spot, so one channel is enough: red saturated and green in
            // order gives flagged and saturated together, and code that tests the flag alone still
            // sees the spot.
            if (ch.saturated >= 0 && integer(ch.saturated, at) != 0) marks |= kSpotFlagged | kSpotSaturated;
        }
        spot.marks = marks;
        spot.line = at;
        return true;
    }
    return false;
}

// For a table whose first nextFeatureRow call returned false; the line number is then that of the
// "*" or of the last line read.
void noFeatureRows(const RowReader& reader) {
    ErrorMessage(reader.file + ": the FEATURES table has no DATA rows (it ends at line " +
                 std::to_string(reader.lines.number()) + ")");
}

}  // namespace scanner

}  // namespace virelda
