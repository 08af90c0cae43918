// What the GenePix and Feature Extraction readers share: the lines of a text whose line ends
// may be LF or CR LF, the tab-separated cells of a line with their double quotes taken off,
// columns found by name, and numbers read where a row is damaged, reported with file and line.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace virelda::scanner {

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
// quotes are left on.
inline void splitCells(std::string_view line, std::vector<std::string_view>& cells,
                       std::size_t most = static_cast<std::size_t>(-1)) {
    cells.clear();
    std::size_t pos = 0;
    while (cells.size() < most) {
        const void* tab = std::memchr(line.data() + pos, '\t', line.size() - pos);
        if (!tab) {
            cells.push_back(line.substr(pos));
            return;
        }
        const auto end = static_cast<std::size_t>(static_cast<const char*>(tab) - line.data());
        cells.push_back(line.substr(pos, end - pos));
        pos = end + 1;
    }
}

// A number cell: blanks around it allowed, nothing else. Nothing when it is not a number.
inline std::optional<double> numberIn(std::string_view cell) {
    while (!cell.empty() && (cell.front() == ' ' || cell.front() == '"')) cell.remove_prefix(1);
    while (!cell.empty() && (cell.back() == ' ' || cell.back() == '"')) cell.remove_suffix(1);
    if (!cell.empty() && cell.front() == '+') cell.remove_prefix(1);
    double v = 0;
    const auto [end, ec] = std::from_chars(cell.data(), cell.data() + cell.size(), v);
    if (ec != std::errc{} || end != cell.data() + cell.size() || cell.empty()) return std::nullopt;
    return v;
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

// Reads a needed number of a row: ends the run naming file, line and column when the row is
// too short or the cell is not a finite number.
double rowNumber(const std::vector<std::string_view>& cells, int column, const Columns& columns,
                 const std::string& file, long line);

// The same for a whole number (a place, a flag): a finite number within +-1e9, truncated.
int rowInteger(const std::vector<std::string_view>& cells, int column, const Columns& columns,
               const std::string& file, long line);

}  // namespace virelda::scanner
