// What the GenePix and Feature Extraction readers share: the lines of a text whose line ends
// may be LF or CR LF, the tab-separated cells of a line with their double quotes taken off,
// columns found by name, and numbers read where a row is damaged, reported with file and line.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "input/decimal.hpp"
#include "input/scanner.hpp"

namespace virelda::scanner {

class CellPicker;

// The lines of a text in order, each without its line end (LF, CR LF, or a lone CR at the
// very end of the text); numbered from 1.
class Lines {
public:
    explicit Lines(std::string_view text) : text_(text) {}
    // The next line into `line`; false at the end of the text.
    bool next(std::string_view& line) {
        if (pos_ >= text_.size()) return false;
        const char* start = text_.data() + pos_;
        const void* nl = std::memchr(start, '\n', text_.size() - pos_);
        const std::size_t end = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - text_.data()) : text_.size();
        line = text_.substr(pos_, end - pos_);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        pos_ = end + 1;
        ++number_;
        return true;
    }
    // The next line as next() gives it, with the wanted cells of `cells` picked from it in the
    // same pass over its bytes; `enough` is false when the row ends before the last wanted cell.
    bool next(std::string_view& line, CellPicker& cells, bool& enough);
    long number() const { return number_; }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
    long number_ = 0;
};

// A cell without the double quotes around it.
inline std::string_view unquoted(std::string_view cell) {
    if (cell.size() >= 2 && cell.front() == '"' && cell.back() == '"') return cell.substr(1, cell.size() - 2);
    if (cell.size() == 1 && cell.front() == '"') return {};
    return cell;
}

// The first `most` tab-separated cells of a line into `cells` (fewer when the line has fewer);
// quotes are left on. Where the processor has AVX2 the tabs are found 32 bytes at a time,
// otherwise by splitCellsPortable.
void splitCells(std::string_view line, std::vector<std::string_view>& cells,
                std::size_t most = static_cast<std::size_t>(-1));

// The same cells, the tabs found eight bytes at a time: a row's cells are short, so one pass
// over whole words beats a search call per cell.
inline void splitCellsPortable(std::string_view line, std::vector<std::string_view>& cells,
                               std::size_t most = static_cast<std::size_t>(-1)) {
    cells.clear();
    if (most == 0) return;
    constexpr std::uint64_t kTabs = 0x0909090909090909ULL, kLow7 = 0x7f7f7f7f7f7f7f7fULL;
    const char* const begin = line.data();
    const std::size_t n = line.size();
    std::size_t start = 0, at = 0;
    for (; at + 8 <= n; at += 8) {
        std::uint64_t word;
        std::memcpy(&word, begin + at, 8);
        const std::uint64_t x = word ^ kTabs;  // a tab byte is 0 here
        // The high bit of every byte of x that is 0, exactly (no borrow between bytes).
        std::uint64_t zero = ~(((x & kLow7) + kLow7) | x | kLow7);
        while (zero) {
            const std::size_t tab = at + static_cast<std::size_t>(__builtin_ctzll(zero)) / 8;
            cells.emplace_back(begin + start, tab - start);
            if (cells.size() == most) return;
            start = tab + 1;
            zero &= zero - 1;
        }
    }
    for (; at < n; ++at) {
        if (begin[at] != '\t') continue;
        cells.emplace_back(begin + start, at - start);
        if (cells.size() == most) return;
        start = at + 1;
    }
    cells.emplace_back(begin + start, n - start);
}

// The cells of a row that a reader needs, found in one pass over the row: only the tabs that
// bound a wanted cell are located, by counting the tabs of 32 bytes at a time where the processor
// has AVX2. Cells come with their quotes, as from splitCells.
class CellPicker {
public:
    // The wanted columns, 0-based, in any order.
    explicit CellPicker(const std::vector<int>& wanted);
    // Finds the wanted cells of `line`, a line without its newline; false when the row ends
    // before the last wanted column.
    bool pick(std::string_view line);
    // A wanted column's cell in the row last picked.
    std::string_view operator[](int column) const { return cells_[static_cast<std::size_t>(column)]; }

private:
    friend class Lines;
    // Scans the row that starts at `begin` up to its newline (or `end`, the text's end) for the
    // wanted tabs; returns where the row ends.
    const char* scanRow(const char* begin, const char* end);
    // The cells of `line` (the row scanned, without its line end) from the tabs found.
    bool settle(std::string_view line);

    std::vector<std::size_t> ordinals_;  // the tabs that bound a wanted cell (0 = the first tab)
    std::vector<std::size_t> at_;        // where each of them lies in the row
    std::size_t found_ = 0;              // how many of them the row has
    std::vector<int> columns_;           // the wanted columns, ascending
    std::vector<std::size_t> ends_;      // per wanted column: the place in ordinals_ of the tab that ends it
    std::vector<std::string_view> cells_;
    std::vector<std::string_view> scratch_;
};

// The number of line ends in a text (32 bytes at a time where the processor has AVX2).
std::size_t countLines(std::string_view text);

// A cell's number by the standard conversion into `value`: false, value untouched, unless the
// whole cell is a number.
bool standardNumber(std::string_view cell, double& value);

// A number cell: blanks around it allowed, nothing else; false, value untouched, when it is not
// a number. Plain decimals, what scanners write, are read by a digit loop (plainDecimal,
// exact); anything else goes to the standard conversion.
inline bool numberIn(std::string_view cell, double& value) {
    while (!cell.empty() && (cell.front() == ' ' || cell.front() == '"')) cell.remove_prefix(1);
    while (!cell.empty() && (cell.back() == ' ' || cell.back() == '"')) cell.remove_suffix(1);
    if (!cell.empty() && cell.front() == '+') cell.remove_prefix(1);
    if (cell.empty()) return false;
    const char* const end = cell.data() + cell.size();
    if (plainDecimal(cell.data(), end, value) == end) [[likely]]
        return true;
    return standardNumber(cell, value);
}

// The same, nothing when the cell is not a number.
inline std::optional<double> numberIn(std::string_view cell) {
    double v = 0;
    if (numberIn(cell, v)) return v;
    return std::nullopt;
}

// The columns of a header line by name.
class Columns {
public:
    Columns(std::string file, std::string_view headerLine, std::size_t skip = 0);
    // The column's index, or -1 when the file has no such column.
    int find(std::string_view name) const;
    // The column's index; ends the run naming the file, the column and the columns present
    // when there is none.
    int need(std::string_view name) const;
    // The first of the names the file has, or -1.
    int findAny(std::initializer_list<std::string_view> names) const;
    const std::vector<std::string>& names() const { return names_; }

private:
    std::string file_;
    std::vector<std::string> names_;
    std::size_t skip_;
};

// Ends the run for a damaged row: "<file>, line <n>: <what>".
[[noreturn]] void damagedRow(const std::string& file, long line, std::string_view what);

// Ends the run for a needed number of a row that is missing (the row too short) or is not a
// finite number, naming file, line and column.
[[noreturn]] void badNumber(const std::vector<std::string_view>& cells, int column, const Columns& columns,
                            const std::string& file, long line);

// Ends the run for a needed cell that is not a finite number, naming file, line and column.
[[noreturn]] void badCell(std::string_view cell, int column, const Columns& columns, const std::string& file,
                          long line);

// Reads a needed number of a row; a row too short or a cell that is not a finite number ends
// the run (badNumber).
inline double rowNumber(const std::vector<std::string_view>& cells, int column, const Columns& columns,
                        const std::string& file, long line) {
    const auto c = static_cast<std::size_t>(column);
    if (c < cells.size())
        if (const std::optional<double> v = numberIn(cells[c]); v && *v - *v == 0) return *v;  // finite
    badNumber(cells, column, columns, file, line);
}

// The same for a whole number (a place, a flag): a finite number within +-1e9, truncated.
inline int rowInteger(const std::vector<std::string_view>& cells, int column, const Columns& columns,
                      const std::string& file, long line) {
    const double v = rowNumber(cells, column, columns, file, line);
    if (v > 1e9 || v < -1e9)
        damagedRow(file, line, "the number in column \"" + columns.names()[static_cast<std::size_t>(column)] +
                                   "\" is out of range");
    return static_cast<int>(v);
}

// What cellNumber and cellInteger do with a cell their digit loops do not read (out of line,
// so that the loops stay inside the rows' loop).
double cellNumberRest(std::string_view cell, int column, const Columns& columns, const std::string& file, long line);
int cellIntegerRest(std::string_view cell, int column, const Columns& columns, const std::string& file, long line);

// The number in a picked cell, read as rowNumber reads it.
inline double cellNumber(std::string_view cell, int column, const Columns& columns, const std::string& file,
                         long line) {
    // A whole number of up to 15 digits, what GenePix writes, by an integer loop (exact).
    if (!cell.empty() && cell.size() <= 15 && static_cast<unsigned>(cell[0] - '0') < 10) {
        std::uint64_t whole = 0;
        std::size_t i = 0;
        for (; i < cell.size() && static_cast<unsigned>(cell[i] - '0') < 10; ++i) whole = whole * 10 + static_cast<unsigned>(cell[i] - '0');
        if (i == cell.size()) return static_cast<double>(whole);
    }
    return cellNumberRest(cell, column, columns, file, line);
}

// The whole number in a picked cell, read as rowInteger reads it. A cell of up to nine digits
// alone, what places and flags are, is read by a digit loop.
inline int cellInteger(std::string_view cell, int column, const Columns& columns, const std::string& file,
                       long line) {
    if (!cell.empty()) {
        std::size_t i = cell[0] == '-' ? 1 : 0;
        if (i < cell.size() && cell.size() - i <= 9) {
            int v = 0;
            for (; i < cell.size() && static_cast<unsigned>(cell[i] - '0') < 10; ++i) v = v * 10 + (cell[i] - '0');
            if (i == cell.size()) return cell[0] == '-' ? -v : v;
        }
    }
    return cellIntegerRest(cell, column, columns, file, line);
}

// What a format's reader keeps from a file's header for its rows: the columns, the cells it
// picks, and where each of the row's values lies (-1 where the file has no such column).
struct RowReader {
    RowReader(std::string_view text, std::string fileName) : lines(text), file(std::move(fileName)) {}
    struct Channel {
        int foreground = -1, background = -1;
        int nonUniform = -1, saturated = -1;  // Feature Extraction only
    };
    Lines lines;
    std::string file;
    ScannerArray header;  // the file, format, dyes and foreground columns
    std::optional<Columns> columns;
    std::optional<CellPicker> cell;
    int name = -1, id = -1, block = -1, row = -1, column = -1;
    int flags = -1;       // GenePix
    int control = -1;     // Feature Extraction
    int last = -1;        // the last column a row needs
    std::vector<Channel> channels;
    std::vector<std::string_view> cells;  // a damaged row's cells, for its message
    bool ended = false;   // the last row has been given
};

// A row that ends before the last column a row needs, at line `at`: ends the run naming its
// count of cells and that column.
[[noreturn]] void rowTooShort(RowReader& reader, std::string_view line, long at);

// Each format's header, read into `reader` (the run ends where it cannot be read), its next
// spot row, and the end of a file without spot rows.
void startGenePix(RowReader& reader, Foreground foreground);
bool nextGenePixRow(RowReader& reader, ScanRow& row);
[[noreturn]] void noGenePixRows(const RowReader& reader);
void startFeatureExtraction(RowReader& reader, Foreground foreground);
bool nextFeatureRow(RowReader& reader, ScanRow& row);
[[noreturn]] void noFeatureRows(const RowReader& reader);

}  // namespace virelda::scanner
