/*
 * Tells the scanner formats apart by the first lines of a text and turns its spot rows into
 * ScanRow values, handed out one at a time or gathered into a ScannerArray. A ScanRows constructor
 * starts the reader for the chosen format, next() passes each call on to that format's row
 * function until it reports the end, and readAll is a loop over next(). The rest is what row
 * reading rests on: splitting lines and cells, finding columns by name, and the messages for
 * damaged rows. CellPicker works in two steps that must run in order on the same row: scanRow
 * finds the row's end and, with AVX2, the wanted tabs, then settle cuts the cells from them. The
 * AVX2 and the portable routines are chosen at run time by what the processor supports.
 */
#include "input/scanner.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
// Only says that the AVX2 routines can be compiled: their target attributes switch the
// instructions on function by function, so a processor without them can still run the program.
// Whether they are called is decided by chosenSplit and haveAvx2.
#define VIRELDA_AVX2_CELLS 1
#endif

#include "input/scanner_table.hpp"
#include "numeric/fatal.hpp"

namespace virelda {

namespace {

bool startsWith(std::string_view text, std::string_view prefix) {
    // substr stops at the end of the text, so a text shorter than the prefix compares unequal
    // instead of being read past its end.
    return text.substr(0, prefix.size()) == prefix;
}

// An ATF file: its first line is "ATF" and the version; a GenePix results file names itself in
// one of the header records that follow.
bool isGenePix(std::string_view head) {
    scanner::Lines lines(head);
    std::string_view line;
    if (!lines.next(line)) return false;
    // Without a tab, find gives npos and substr keeps the whole line, so a first line of just
    // "ATF" passes too.
    if (!startsWith(scanner::unquoted(line.substr(0, line.find('\t'))), "ATF")) return false;
    while (lines.next(line)) {
        const std::string_view record = scanner::unquoted(line);
        if (startsWith(record, "Type=GenePix Results")) return true;
        // The column names end the header records.
        if (startsWith(record, "Block") || startsWith(line, "\"Block\"")) return false;
    }
    // The head ended before a Type record or the column names came up. A head cut off that early
    // is not told as GenePix, so callers must pass enough of the file to hold the header records.
    return false;
}

// A Feature Extraction file: its first line that is not empty begins one of its tables.
bool isFeatureExtraction(std::string_view head) {
    scanner::Lines lines(head);
    std::string_view line;
    while (lines.next(line)) {
        if (line.empty()) continue;
        // The first cell is compared whole, so a line beginning with "TYPES" or "FEATURES2" does
        // not count.
        const std::string_view first = line.substr(0, line.find('\t'));
        return first == "TYPE" || first == "FEPARAMS" || first == "FEATURES";
    }
    return false;
}

}  // namespace

ScanFormat detectFormat(std::string_view head) {
    // QuantArray is what remains when neither test holds, so an empty or unknown text gets it as
    // well; it is no proof that the text is a QuantArray export.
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

namespace {

[[noreturn]] void notAScannerFile(const std::string& file) {
    ErrorMessage(file + ": neither a GenePix results file nor a Feature Extraction file");
}

// Every spot row of the file into one ScannerArray.
ScannerArray readAll(ScanRows& rows, std::string_view text) {
    ScannerArray array = rows.header();
    // The channel lists must exist before reserve() is called, since it makes room only in those
    // already there.
    array.foreground.resize(array.dyes.size());
    array.background.resize(array.dyes.size());
    // One row a line: the lines are room enough.
    array.reserve(scanner::countLines(text) + 1);
    ScanRow spot;
    while (rows.next(spot)) {
        // The row's texts are views into the file's text, while TextList copies their characters,
        // so the names and IDs of the finished array do not depend on that text.
        array.names.push_back(spot.name);
        array.ids.push_back(spot.id);
        array.block.push_back(spot.block);
        array.row.push_back(spot.row);
        array.column.push_back(spot.column);
        for (std::size_t c = 0; c < spot.foreground.size(); ++c) {
            array.foreground[c].push_back(spot.foreground[c]);
            array.background[c].push_back(spot.background[c]);
        }
        array.marks.push_back(spot.marks);
        array.lines.push_back(spot.line);
    }
    // noRows() does not return, so an array handed back has at least one spot.
    if (array.spots() == 0) rows.noRows();
    return array;
}

}  // namespace

ScanRows::ScanRows(std::string_view text, const std::string& file, Foreground foreground)
    : ScanRows(text, file, foreground, detectFormat(text)) {}

ScanRows::ScanRows(std::string_view text, const std::string& file, Foreground foreground, ScanFormat format)
    : reader_(std::make_unique<scanner::RowReader>(text, file)) {
    switch (format) {
        case ScanFormat::GenePix: scanner::startGenePix(*reader_, foreground); return;
        case ScanFormat::FeatureExtraction: scanner::startFeatureExtraction(*reader_, foreground); return;
        case ScanFormat::QuantArray: break;
    }
    // Reached for QuantArray only, which has no row reader here; the two scanner formats return
    // from inside the switch.
    notAScannerFile(file);
}

// Defined here and not in the header, where RowReader is only declared: the unique_ptr needs the
// complete type to delete it.
ScanRows::~ScanRows() = default;

const ScannerArray& ScanRows::header() const { return reader_->header; }

bool ScanRows::next(ScanRow& row) {
    // Once the end is reached it stays reached: further calls return false without asking the
    // format's row function again.
    if (reader_->ended) return false;
    const bool more = reader_->header.format == ScanFormat::GenePix ? scanner::nextGenePixRow(*reader_, row)
                                                                      : scanner::nextFeatureRow(*reader_, row);
    reader_->ended = !more;
    return more;
}

void ScanRows::noRows() const {
    // noRows is declared [[noreturn]], and the GenePix call has to end the run as well, or control
    // would go on to the Feature Extraction message.
    if (reader_->header.format == ScanFormat::GenePix) scanner::noGenePixRows(*reader_);
    scanner::noFeatureRows(*reader_);
}

ScannerArray readGenePix(std::string_view text, const std::string& file, Foreground foreground) {
    ScanRows rows(text, file, foreground, ScanFormat::GenePix);
    return readAll(rows, text);
}

ScannerArray readFeatureExtraction(std::string_view text, const std::string& file, Foreground foreground) {
    ScanRows rows(text, file, foreground, ScanFormat::FeatureExtraction);
    return readAll(rows, text);
}

ScannerArray readScannerFile(std::string_view text, const std::string& file, Foreground foreground) {
    ScanRows rows(text, file, foreground);
    return readAll(rows, text);
}

void ScannerArray::reserve(std::size_t spots) {
    // Sixteen characters a text is only a first guess at the room; longer names make the buffer
    // grow as usual.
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

namespace {

#ifdef VIRELDA_AVX2_CELLS
// The tabs of 32 bytes at a time; the last bytes of the line, fewer than 32, are copied into a
// block of blanks first (nothing past the line's end is read).
[[gnu::target("avx2")]] void splitCellsAvx2(std::string_view line, std::vector<std::string_view>& cells,
                                            std::size_t most) {
    // The cells are views into `line`, so they last no longer than its text. Tabs side by side
    // give empty cells: "a", two tabs and "b" give "a", "" and "b". With `most` = 2 the splitting
    // stops at the second tab with "a" and "".
    cells.clear();
    if (most == 0) return;
    const char* const begin = line.data();
    const std::size_t n = line.size();
    const __m256i tabs = _mm256_set1_epi8('\t');
    std::size_t start = 0;
    // Bit i of the mask stands for byte at + i. For tabs at bytes 32 and 35 the block at 32 has
    // mask 1001 in binary: the first cell ends at 32, `start` becomes 33, and the next cell is the
    // 2 bytes 33 and 34. `mask &= mask - 1` drops the lowest tab once it is used. Returns true
    // when `most` cells are there.
    auto cellsUpTo = [&](std::uint32_t mask, std::size_t at) {
        while (mask) {
            const std::size_t tab = at + static_cast<std::size_t>(__builtin_ctz(mask));
            cells.emplace_back(begin + start, tab - start);
            if (cells.size() == most) return true;
            start = tab + 1;
            mask &= mask - 1;
        }
        return false;
    };
    std::size_t at = 0;
    for (; at + 32 <= n; at += 32) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(begin + at));
        const auto mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, tabs)));
        if (cellsUpTo(mask, at)) return;
    }
    if (at < n) {
        alignas(32) char rest[32];
        // Blanks set no bits in the tab mask, so the filling never makes a cell; uninitialized
        // bytes could.
        std::memset(rest, ' ', sizeof rest);
        std::memcpy(rest, begin + at, n - at);
        const __m256i bytes = _mm256_load_si256(reinterpret_cast<const __m256i*>(rest));
        const auto mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, tabs)));
        if (cellsUpTo(mask, at)) return;
    }
    // What follows the last tab is a cell too, even when it is empty, so an empty line gives one
    // empty cell, and a line ending in a tab gets an empty last one.
    cells.emplace_back(begin + start, n - start);
}
#endif

using SplitCells = void (*)(std::string_view, std::vector<std::string_view>&, std::size_t);

SplitCells chosenSplit() {
#ifdef VIRELDA_AVX2_CELLS
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return &splitCellsAvx2;
#endif
    // A lambda without captures converts to the plain function pointer that SplitCells is.
    return [](std::string_view line, std::vector<std::string_view>& cells, std::size_t most) {
        splitCellsPortable(line, cells, most);
    };
}

}  // namespace

void splitCells(std::string_view line, std::vector<std::string_view>& cells, std::size_t most) {
    // The processor is asked once, at the first call; the language makes this initialization hold
    // when several threads arrive together.
    static const SplitCells split = chosenSplit();
    split(line, cells, most);
}

namespace {

#ifdef VIRELDA_AVX2_CELLS
// Scans the row from `begin` up to its newline or `end`, 32 bytes at a time, for the tabs of the
// given ordinals (ascending): each block's tabs are counted whole, and the wanted tabs inside it
// are found by clearing its mask's tabs from the lowest up to each in turn. Returns where the row
// ends; `found` gets how many of the tabs the row has. The last bytes of the text, fewer than
// 32, are copied into a block of blanks first (nothing past the text's end is read).
[[gnu::target("avx2,popcnt")]] const char* scanRowAvx2(const char* begin, const char* end,
                                                     const std::size_t* ordinals, std::size_t count,
                                                     std::size_t* at, std::size_t& found) {
    const __m256i tabs = _mm256_set1_epi8('\t'), newlines = _mm256_set1_epi8('\n');
    std::size_t before = 0;  // the tabs of the blocks before this one
    std::size_t taken = 0;   // kept here, not in `found`, which the stores to `at` might alias
    auto take = [&](std::uint32_t mask, std::size_t offset) {
        // Example: ordinals 1, 2 and 40, and a first block with tabs at bytes 3, 8 and 12. `after`
        // is 3, so tabs 1 and 2 lie in this block. Clearing one bit leaves 8 as the lowest, which
        // is stored for ordinal 1; clearing another leaves 12 for ordinal 2. Ordinal 40 waits for
        // a later block, where counting goes on from `before` = 3.
        const std::size_t after = before + static_cast<std::size_t>(__builtin_popcount(mask));
        std::size_t lowest = before;  // the ordinal of mask's lowest tab
        while (taken < count && ordinals[taken] < after) {
            for (; lowest < ordinals[taken]; ++lowest) mask &= mask - 1;
            at[taken++] = offset + static_cast<std::size_t>(__builtin_ctz(mask));
        }
        before = after;
    };
    for (const char* block = begin;; block += 32) {
        const auto left = static_cast<std::size_t>(end - block);
        // The text ended exactly at a block's edge, without a newline.
        if (left == 0) break;
        __m256i bytes;
        if (left >= 32) {
            bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block));
        } else {
            alignas(32) char rest[32];
            std::memset(rest, ' ', sizeof rest);
            std::memcpy(rest, block, left);
            bytes = _mm256_load_si256(reinterpret_cast<const __m256i*>(rest));
        }
        const auto tabMask = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, tabs)));
        const auto newlineMask = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, newlines)));
        const auto offset = static_cast<std::size_t>(block - begin);
        if (newlineMask != 0) {
            const auto stop = static_cast<unsigned>(__builtin_ctz(newlineMask));
            // Tabs after the newline belong to the next row and are masked off: with the newline
            // at byte 5, (1 << 5) - 1 = 31 keeps bytes 0 to 4. `stop` is at most 31, so the shift
            // stays defined, and a newline at byte 0 leaves no tabs.
            if (taken < count) take(tabMask & ((1u << stop) - 1u), offset);
            found = taken;
            return block + stop;
        }
        // When every wanted tab is found the counting stops, and `before` goes stale without harm:
        // the remaining blocks are searched for the newline alone.
        if (taken < count) take(tabMask, offset);
        if (left < 32) break;
    }
    found = taken;
    return end;
}
#endif

bool haveAvx2() {
#ifdef VIRELDA_AVX2_CELLS
    // popcnt is asked for too, because scanRowAvx2 and countLinesAvx2 are compiled to use it.
    static const bool have = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
    }();
    return have;
#else
    return false;
#endif
}

}  // namespace

#ifdef VIRELDA_AVX2_CELLS
namespace {
[[gnu::target("avx2,popcnt")]] std::size_t countLinesAvx2(std::string_view text) {
    const __m256i newlines = _mm256_set1_epi8('\n');
    const char* p = text.data();
    const char* const end = p + text.size();
    std::size_t lines = 0;
    for (; end - p >= 32; p += 32) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        lines += static_cast<std::size_t>(
            __builtin_popcount(static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, newlines)))));
    }
    for (; p != end; ++p) lines += *p == '\n' ? 1 : 0;
    return lines;
}
}  // namespace
#endif

// Counts newline characters, so a last line without one is not included: "a\nb" gives 1. readAll
// adds 1 for that line.
std::size_t countLines(std::string_view text) {
#ifdef VIRELDA_AVX2_CELLS
    if (haveAvx2()) return countLinesAvx2(text);
#endif
    std::size_t lines = 0;
    for (const char* p = text.data(), *end = p + text.size();
         (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)))) != nullptr; ++p)
        ++lines;
    return lines;
}

// The wanted columns are 0-based and must not be negative. Example: {5, 2, 5} becomes columns 2
// and 5; their cells lie between tabs 1 and 2 and between tabs 4 and 5, so ordinals_ is {1, 2, 4,
// 5} and ends_ is {1, 3}, the places of tabs 2 and 5 in it.
CellPicker::CellPicker(const std::vector<int>& wanted) : columns_(wanted) {
    std::sort(columns_.begin(), columns_.end());
    columns_.erase(std::unique(columns_.begin(), columns_.end()), columns_.end());
    for (int column : columns_) {
        const auto c = static_cast<std::size_t>(column);
        // Neighbouring columns share a tab: for 2 and 3 the tab that ends cell 2 also starts cell
        // 3 and is listed once, which keeps the ordinals strictly ascending as scanRowAvx2 needs.
        // Column 0 has no tab before it.
        if (c > 0 && (ordinals_.empty() || ordinals_.back() != c - 1)) ordinals_.push_back(c - 1);
        ordinals_.push_back(c);
    }
    at_.resize(ordinals_.size());
    for (int column : columns_)
        ends_.push_back(static_cast<std::size_t>(
            std::find(ordinals_.begin(), ordinals_.end(), static_cast<std::size_t>(column)) - ordinals_.begin()));
    // Indexed by the file's column number, not by the place in columns_; the slots of columns that
    // were not wanted stay empty.
    cells_.resize(columns_.empty() ? 0 : static_cast<std::size_t>(columns_.back()) + 1);
}

// Returns the newline itself, or `end` where there is none. On the AVX2 path at_ and found_ are
// overwritten with this row's tabs, as offsets from `begin`; otherwise they are left alone and
// settle splits the line itself.
const char* CellPicker::scanRow(const char* begin, const char* end) {
#ifdef VIRELDA_AVX2_CELLS
    if (haveAvx2() && !columns_.empty()) return scanRowAvx2(begin, end, ordinals_.data(), ordinals_.size(), at_.data(), found_);
#endif
    const void* newline = std::memchr(begin, '\n', static_cast<std::size_t>(end - begin));
    return newline ? static_cast<const char*>(newline) : end;
}

// `line` must start where the last scanRow started, since the tab offsets count from there; it may
// be shorter at its end by a carriage return. When it returns false, cells_ still holds what an
// earlier row left in it.
bool CellPicker::settle(std::string_view line) {
    if (columns_.empty()) return true;
    const auto last = static_cast<std::size_t>(columns_.back());
#ifdef VIRELDA_AVX2_CELLS
    // With columns 2 and 5 the tab before the last cell is ordinal 4. A row with 3 tabs (ordinals
    // 0 to 2) has found_ = 2, and ordinals_[1] = 2 is below 4, so it is too short. With 5 tabs
    // found_ is 3 and ordinals_[2] = 4 is enough, although tab 5 is absent.
    if (haveAvx2()) {
        // The row has every wanted cell when it has the tab before the last one.
        if (last > 0 && (found_ == 0 || ordinals_[found_ - 1] < last - 1)) return false;
        for (std::size_t j = 0; j < columns_.size(); ++j) {
            // ordinals_[k] == c: the tab that ends cell c; the one before it starts it.
            const auto c = static_cast<std::size_t>(columns_[j]);
            const std::size_t k = ends_[j];
            // For c > 0 the tab c - 1 was put right before tab c in ordinals_, so k is at least 1
            // here.
            const std::size_t start = c == 0 ? 0 : at_[k - 1] + 1;
            const std::size_t end = k < found_ ? at_[k] : line.size();  // the last cell may end the row
            cells_[c] = line.substr(start, end - start);
        }
        return true;
    }
#endif
    // Cells after the last wanted one are not needed, so the split stops there.
    splitCellsPortable(line, scratch_, last + 1);
    if (scratch_.size() <= last) return false;
    for (int column : columns_) cells_[static_cast<std::size_t>(column)] = scratch_[static_cast<std::size_t>(column)];
    return true;
}

bool CellPicker::pick(std::string_view line) {
    scanRow(line.data(), line.data() + line.size());
    return settle(line);
}

bool Lines::next(std::string_view& line, CellPicker& cells, bool& enough) {
    // False means only that the text is used up. A row that lacks wanted cells still returns true,
    // with `enough` false, so the caller can report it with its line.
    if (pos_ >= text_.size()) return false;
    const char* const start = text_.data() + pos_;
    const auto end = static_cast<std::size_t>(cells.scanRow(start, text_.data() + text_.size()) - text_.data());
    line = text_.substr(pos_, end - pos_);
    // Removed after the scan, which leaves the offsets of the tabs as they are, and before settle,
    // so that the last cell does not end in the carriage return of a Windows line end.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Steps over the newline; after a last line without one it lands one past the text's size,
    // which the test at the top allows for.
    pos_ = end + 1;
    ++number_;
    enough = cells.settle(line);
    return true;
}

Columns::Columns(std::string file, std::string_view headerLine, std::size_t skip)
    : file_(std::move(file)), skip_(skip) {
    std::vector<std::string_view> cells;
    // The skipped leading columns keep their place in names_, so an index found here is also the
    // index of the cell in a row; only the lookups pass over them.
    splitCells(headerLine, cells);
    names_.reserve(cells.size());
    for (std::string_view cell : cells) {
        std::string_view name = unquoted(cell);
        while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
        names_.emplace_back(name);
    }
}

int Columns::find(std::string_view name) const {
    // The comparison is exact, case included, and the first of several columns with the same name
    // wins.
    for (std::size_t i = skip_; i < names_.size(); ++i)
        if (names_[i] == name) return static_cast<int>(i);
    return -1;
}

int Columns::findAny(std::initializer_list<std::string_view> names) const {
    // The order of `names` is the order of preference, whatever the order of the columns in the
    // file.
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

void rowTooShort(RowReader& reader, std::string_view line, long at) {
    // Split again just for the message, which needs the number of cells. `last` is 0-based and the
    // message counts from 1: a row of 5 cells with `last` = 7 is told that its column is cell 8.
    splitCells(line, reader.cells, static_cast<std::size_t>(reader.last) + 1);
    damagedRow(reader.file, at, "the row has " + std::to_string(reader.cells.size()) + " cells; its column \"" +
                                    reader.columns->names()[static_cast<std::size_t>(reader.last)] + "\" is cell " +
                                    std::to_string(reader.last + 1));
}

bool standardNumber(std::string_view cell, double& value) {
    double v = 0;
    // from_chars ignores the locale and takes neither leading blanks nor a plus sign. The whole
    // cell must be used up, so "12 " and an empty cell fail, and `value` is then left as it was.
    // It does accept "inf" and "nan", so finiteness is for the caller to check.
    const auto [stop, ec] = std::from_chars(cell.data(), cell.data() + cell.size(), v);
    if (ec != std::errc{} || stop != cell.data() + cell.size()) return false;
    value = v;
    return true;
}

void badCell(std::string_view cell, int column, const Columns& columns, const std::string& file, long line) {
    // A damaged cell can be long or hold control characters; the message shows at most 40 bytes,
    // with those characters as "?". The cast to unsigned char keeps bytes from 0x80 up, as in
    // UTF-8 text, from counting as negative and being replaced.
    std::string shown(cell.substr(0, 40));
    for (char& ch : shown)
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ch = '?';
    damagedRow(file, line, "\"" + shown + "\" in column \"" + columns.names()[static_cast<std::size_t>(column)] +
                               "\" is not a finite number");
}

double cellNumberRest(std::string_view cell, int column, const Columns& columns, const std::string& file, long line) {
    double v = 0;
    // v - v is 0 for a finite number and NaN for an infinity or a NaN, so both go to badCell.
    // Compiler options that assume finite arithmetic would remove this test.
    if (numberIn(cell, v) && v - v == 0) [[likely]]  // finite
        return v;
    badCell(cell, column, columns, file, line);
}

int cellIntegerRest(std::string_view cell, int column, const Columns& columns, const std::string& file, long line) {
    const double v = cellNumber(cell, column, columns, file, line);
    // Checked before the cast, because converting a double that does not fit an int is undefined;
    // 1e9 lies within a 32-bit int. The cast cuts toward zero, so 12.7 becomes 12.
    if (v > 1e9 || v < -1e9) [[unlikely]]
        damagedRow(file, line, "the number in column \"" + columns.names()[static_cast<std::size_t>(column)] +
                                   "\" is out of range");
    return static_cast<int>(v);
}

void badNumber(const std::vector<std::string_view>& cells, int column, const Columns& columns, const std::string& file,
               long line) {
    const std::string& name = columns.names()[static_cast<std::size_t>(column)];
    // The length has to be tested first: for a row cut short there is no cell to show, and reading
    // it would go past the end of `cells`.
    if (static_cast<std::size_t>(column) >= cells.size())
        damagedRow(file, line, "the row ends before its column \"" + name + "\" (" + std::to_string(cells.size()) +
                                   " of " + std::to_string(columns.names().size()) + " cells)");
    badCell(cells[static_cast<std::size_t>(column)], column, columns, file, line);
}

}  // namespace scanner

}  // namespace virelda
