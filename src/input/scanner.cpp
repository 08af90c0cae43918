#include "input/scanner.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "input/scanner_table.hpp"
#include "numeric/fatal.hpp"

namespace virelda {

namespace {

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// An ATF file: its first line is "ATF" and the version; a GenePix results file names itself in
// one of the header records that follow.
bool isGenePix(std::string_view head) {
    scanner::Lines lines(head);
    std::string_view line;
    if (!lines.next(line)) return false;
    if (!startsWith(scanner::unquoted(line.substr(0, line.find('\t'))), "ATF")) return false;
    while (lines.next(line)) {
        const std::string_view record = scanner::unquoted(line);
        if (startsWith(record, "Type=GenePix Results")) return true;
        // The column names end the header records.
        if (startsWith(record, "Block") || startsWith(line, "\"Block\"")) return false;
    }
    return false;
}

// A Feature Extraction file: its first line that is not empty begins one of its tables.
bool isFeatureExtraction(std::string_view head) {
    scanner::Lines lines(head);
    std::string_view line;
    while (lines.next(line)) {
        if (line.empty()) continue;
        const std::string_view first = line.substr(0, line.find('\t'));
        return first == "TYPE" || first == "FEPARAMS" || first == "FEATURES";
    }
    return false;
}

}  // namespace

ScanFormat detectFormat(std::string_view head) {
    if (isGenePix(head)) return ScanFormat::GenePix;
    if (isFeatureExtraction(head)) return ScanFormat::FeatureExtraction;
    return ScanFormat::QuantArray;
}

std::string_view formatName(ScanFormat format) {
    switch (format) {
        case ScanFormat::GenePix: return "GenePix results";
        case ScanFormat::FeatureExtraction: return "Feature Extraction";
        case ScanFormat::QuantArray: break;
    }
    return "QuantArray export";
}

ScannerArray readScannerFile(std::string_view text, const std::string& file, Foreground foreground) {
    switch (detectFormat(text)) {
        case ScanFormat::GenePix: return readGenePix(text, file, foreground);
        case ScanFormat::FeatureExtraction: return readFeatureExtraction(text, file, foreground);
        case ScanFormat::QuantArray: break;
    }
    ErrorMessage(file + ": neither a GenePix results file nor a Feature Extraction file");
}

void ScannerArray::reserve(std::size_t spots) {
    names.reserve(spots, spots * 16);
    ids.reserve(spots, spots * 16);
    block.reserve(spots);
    row.reserve(spots);
    column.reserve(spots);
    marks.reserve(spots);
    lines.reserve(spots);
    for (auto& f : foreground) f.reserve(spots);
    for (auto& b : background) b.reserve(spots);
}

namespace scanner {

Columns::Columns(std::string file, std::string_view headerLine, std::size_t skip)
    : file_(std::move(file)), skip_(skip) {
    std::vector<std::string_view> cells;
    splitCells(headerLine, cells);
    names_.reserve(cells.size());
    for (std::string_view cell : cells) {
        std::string_view name = unquoted(cell);
        while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
        names_.emplace_back(name);
    }
}

int Columns::find(std::string_view name) const {
    for (std::size_t i = skip_; i < names_.size(); ++i)
        if (names_[i] == name) return static_cast<int>(i);
    return -1;
}

int Columns::findAny(std::initializer_list<std::string_view> names) const {
    for (std::string_view name : names)
        if (const int i = find(name); i >= 0) return i;
    return -1;
}

int Columns::need(std::string_view name) const {
    const int i = find(name);
    if (i >= 0) return i;
    std::string present;
    for (std::size_t j = skip_; j < names_.size(); ++j) {
        if (!present.empty()) present += ", ";
        present += names_[j].empty() ? std::string("(an unnamed column)") : "\"" + names_[j] + "\"";
    }
    ErrorMessage(file_ + ": no column \"" + std::string(name) + "\"; the file's columns are " +
                 (present.empty() ? std::string("none") : present));
}

void damagedRow(const std::string& file, long line, std::string_view what) {
    ErrorMessage(file + ", line " + std::to_string(line) + ": " + std::string(what));
}

void badNumber(const std::vector<std::string_view>& cells, int column, const Columns& columns, const std::string& file,
               long line) {
    const std::string& name = columns.names()[static_cast<std::size_t>(column)];
    if (static_cast<std::size_t>(column) >= cells.size())
        damagedRow(file, line, "the row ends before its column \"" + name + "\" (" + std::to_string(cells.size()) +
                                   " of " + std::to_string(columns.names().size()) + " cells)");
    std::string shown(cells[static_cast<std::size_t>(column)].substr(0, 40));
    for (char& ch : shown)
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ch = '?';
    damagedRow(file, line, "\"" + shown + "\" in column \"" + name + "\" is not a finite number");
}

}  // namespace scanner

}  // namespace virelda
