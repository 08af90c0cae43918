// GenePix results files: an ATF 1.0 text. Line 1 "ATF" and the version, line 2 the number of
// header records and of columns, then the records ("Key=Value", in double quotes, a value may
// hold tabs), then the column names, then one row per spot. The count of records is what places
// the column names; nothing is guessed from the look of a line.
#include <algorithm>
#include <charconv>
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

// The dye a scanner's wavelength stands for; other wavelengths keep their number.
std::string dyeOfWavelength(std::string_view nm) {
    // Compared as text: "635" gives Cy5, while "594" comes back as "594".
    if (nm == "635") return "Cy5";
    if (nm == "532") return "Cy3";
    return std::string(nm);
}

// A header record without its double quotes: around the whole record ("Wavelengths=635<TAB>532")
// or around each of its tab-separated pieces.
std::string recordText(std::string_view line) {
    if (line.size() >= 2 && line.front() == '"' && line.back() == '"') line = line.substr(1, line.size() - 2);
    std::vector<std::string_view> cells;
    scanner::splitCells(line, cells);
    std::string text;
    // The tabs lost in splitting are put back between the pieces, because channelWavelengths
    // divides the record's value at them.
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i) text += '\t';
        text += unquoted(cells[i]);
    }
    return text;
}

// The wavelengths of the F<nm> columns, in the order of the Wavelengths record (those it lists
// that have columns), then any other in the order of the columns.
std::vector<std::string> channelWavelengths(const Columns& columns, std::string_view wavelengthsRecord) {
    std::vector<std::string> fromColumns;
    for (const std::string& name : columns.names()) {
        // Keeps a wavelength once if it has a Mean or a Median column: in "F635 Median" the digits
        // end at index 4, which leaves " Median" and yields "635"; a later "F635 Mean" adds
        // nothing. "Flags" drops out at its second character. Whether the statistic asked for
        // exists is settled by need in startGenePix.
        if (name.size() < 3 || name[0] != 'F' || name[1] < '0' || name[1] > '9') continue;
        const std::size_t digits = name.find_first_not_of("0123456789", 1);
        if (digits == std::string::npos) continue;
        const std::string_view rest = std::string_view(name).substr(digits);
        if (rest != " Mean" && rest != " Median") continue;
        std::string nm = name.substr(1, digits - 1);
        if (std::find(fromColumns.begin(), fromColumns.end(), nm) == fromColumns.end()) fromColumns.push_back(nm);
    }
    std::vector<std::string> order;
    std::size_t pos = 0;
    // For 635, a tab and 532, the first pass cuts at 3 and moves pos to 4; the second finds no
    // separator, cuts at 7 and leaves pos at 8, which ends the loop. Two separators in a row give
    // an empty piece, dropped below.
    while (pos < wavelengthsRecord.size()) {
        std::size_t end = wavelengthsRecord.find_first_of("\t ", pos);
        if (end == std::string_view::npos) end = wavelengthsRecord.size();
        const std::string nm(wavelengthsRecord.substr(pos, end - pos));
        if (!nm.empty() && std::find(fromColumns.begin(), fromColumns.end(), nm) != fromColumns.end() &&
            std::find(order.begin(), order.end(), nm) == order.end())
            order.push_back(nm);
        pos = end + 1;
    }
    // Without a Wavelengths record the list is still empty here, and the channels come in column
    // order.
    for (const std::string& nm : fromColumns)
        if (std::find(order.begin(), order.end(), nm) == order.end()) order.push_back(nm);
    return order;
}

// The header: the ATF line, the counts line, the records. Returns the Wavelengths record's
// value; leaves `lines` on the column names.
std::string readHeaderRecords(Lines& lines, const std::string& file) {
    std::string_view line;
    if (!lines.next(line) || !unquoted(line.substr(0, line.find('\t'))).starts_with("ATF"))
        ErrorMessage(file + ", line 1: not an ATF file (the first line is not \"ATF\" and its version)");
    if (!lines.next(line)) ErrorMessage(file + ": the file ends after its first line, before the header counts");
    long records = -1;
    const std::string_view first = unquoted(line.substr(0, line.find('\t')));
    const auto [end, ec] = std::from_chars(first.data(), first.data() + first.size(), records);
    // The number must fill the whole cell: "29x" stops early, an empty cell or an overflow sets
    // ec, and "-1" parses but is negative. Zero is accepted and means that the column names follow
    // at once.
    if (ec != std::errc{} || end != first.data() + first.size() || records < 0)
        ErrorMessage(file + ", line 2: \"" + std::string(first.substr(0, 40)) +
                     "\" is not the number of header records");
    std::string wavelengths;
    for (long r = 0; r < records; ++r) {
        if (!lines.next(line))
            ErrorMessage(file + ": the file ends at line " + std::to_string(lines.number()) + ", within the " +
                         std::to_string(records) + " header records that line 2 announces");
        const std::string record = recordText(line);
        // 12 is the length of "Wavelengths=". If the record occurs twice, the later one holds.
        if (record.starts_with("Wavelengths=")) wavelengths = record.substr(12);
    }
    return wavelengths;
}

}  // namespace

namespace scanner {

// The steps follow the order of the file: the records have to be read through before the next line
// can be taken as the column names. nextGenePixRow relies on the columns, channels and cell picker
// left in the reader.
void startGenePix(RowReader& reader, Foreground foreground) {
    Lines& lines = reader.lines;
    const std::string& file = reader.file;
    const std::string wavelengths = readHeaderRecords(lines, file);
    std::string_view line;
    if (!lines.next(line))
        ErrorMessage(file + ": the file ends after its header records, where line " + std::to_string(lines.number() + 1) +
                     " should name the columns");
    const Columns& columns = reader.columns.emplace(file, line);

    ScannerArray& array = reader.header;
    array.file = file;
    array.format = ScanFormat::GenePix;
    const std::vector<std::string> nms = channelWavelengths(columns, wavelengths);
    if (nms.size() < 2)
        ErrorMessage(file + ": " + (nms.empty() ? std::string("no channel") : "one channel only (F" + nms[0] + ")") +
                     ": a two-colour analysis needs the F<wavelength> Mean or Median columns of two channels");
    for (const std::string& nm : nms) {
        const std::string f = "F" + nm + (foreground == Foreground::Mean ? " Mean" : " Median");
        // The background column does not depend on the foreground statistic. Either spelling of
        // its name will do; need is asked for the Median one only when both are absent.
        const int b = columns.findAny({"B" + nm + " Median", "B" + nm});
        RowReader::Channel channel;
        channel.foreground = columns.need(f);
        channel.background = b >= 0 ? b : columns.need("B" + nm + " Median");
        // The reader's channels and the array's dyes and columns grow together, so one index means
        // the same channel in all three.
        reader.channels.push_back(channel);
        array.dyes.push_back(dyeOfWavelength(nm));
        array.columns.push_back(f);
    }
    reader.name = columns.need("Name");
    reader.id = columns.need("ID");
    reader.block = columns.find("Block");
    reader.row = columns.find("Row");
    reader.column = columns.find("Column");
    reader.flags = columns.find("Flags");
    reader.last = std::max({reader.name, reader.id, reader.block, reader.row, reader.column, reader.flags});
    for (const RowReader::Channel& c : reader.channels)
        reader.last = std::max({reader.last, c.foreground, c.background});
    std::vector<int> wanted{reader.name, reader.id, reader.block, reader.row, reader.column, reader.flags};
    for (const RowReader::Channel& c : reader.channels) wanted.insert(wanted.end(), {c.foreground, c.background});
    // Absent columns are taken out before the picker is built, so nextGenePixRow must test an
    // optional index for being negative before it asks for the cell.
    std::erase(wanted, -1);
    reader.cell.emplace(wanted);
}

// Returns true with the next row in spot, false at the end of the file; no closing line is looked
// for, and blank lines are passed over.
bool nextGenePixRow(RowReader& reader, ScanRow& spot) {
    const Columns& columns = *reader.columns;
    const std::string& file = reader.file;
    CellPicker& cell = *reader.cell;
    std::string_view line;
    bool enough = false;
    while (reader.lines.next(line, cell, enough)) {
        if (line.empty()) continue;
        const long at = reader.lines.number();
        if (!enough) [[unlikely]]
            rowTooShort(reader, line, at);
        spot.name = unquoted(cell[reader.name]);
        spot.id = unquoted(cell[reader.id]);
        auto place = [&](int column) { return column < 0 ? 0 : cellInteger(cell[column], column, columns, file, at); };
        // A file without Block is one block, numbered 1: the 0 that stands for a missing Row or
        // Column would make scanGrid leave out every spot.
        spot.block = reader.block < 0 ? 1 : place(reader.block);
        spot.row = place(reader.row);
        spot.column = place(reader.column);
        const std::size_t channels = reader.channels.size();
        spot.foreground.resize(channels);
        spot.background.resize(channels);
        for (std::size_t c = 0; c < channels; ++c) {
            const int f = reader.channels[c].foreground, b = reader.channels[c].background;
            spot.foreground[c] = cellNumber(cell[f], f, columns, file, at);
            spot.background[c] = cellNumber(cell[b], b, columns, file, at);
        }
        // Only a negative flag marks the spot: -50 does, 0 and 100 do not, and without a Flags
        // column no spot is marked. Control and saturation marks are not set for this format.
        const bool bad = reader.flags >= 0 && cellInteger(cell[reader.flags], reader.flags, columns, file, at) < 0;
        spot.marks = bad ? kSpotFlagged : 0;
        spot.line = at;
        return true;
    }
    return false;
}

// The number is that of the last line read: the column names' line, or a blank one after it.
void noGenePixRows(const RowReader& reader) {
    ErrorMessage(reader.file + ": no spot rows after the column names (line " + std::to_string(reader.lines.number()) +
                 " is the last)");
}

}  // namespace scanner

}  // namespace virelda
