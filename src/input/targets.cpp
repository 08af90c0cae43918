/*
 * Turns the text of a targets file into a filled Targets, or into one line that says what is
 * wrong. Three steps run in a fixed order, and each works on what the one before put into the same
 * Targets: the table of cells, then the scan paths and the samples per dye, then the control and
 * the cases. The first fault ends the reading and leaves the Targets partly filled. Rows, line
 * numbers, paths and samples share the array's index, so a later step can still name the line at
 * fault.
 */
#include "input/targets.hpp"

#include <algorithm>
#include <cctype>

#include "input/scanner_table.hpp"

namespace virelda {

namespace {

// The cells of a line, each without its quotes and blanks around it.
std::vector<std::string> cellsOf(std::string_view line) {
    std::vector<std::string_view> views;
    scanner::splitCells(line, views);
    std::vector<std::string> cells;
    for (std::string_view v : views) {
        while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
        while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
        // Blanks go first, since unquoted takes quotes off only when they are the cell's first and
        // last characters. Blanks inside the quotes stay part of the cell.
        cells.emplace_back(scanner::unquoted(v));
    }
    return cells;
}

// A name as one line of a message: its quotes, control characters shown as '?'.
std::string shown(std::string_view name) {
    std::string s = "\"";
    // At most 80 bytes are shown, so a damaged cell cannot flood the message.
    for (char ch : name.substr(0, 80)) s += (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ? '?' : ch;
    return s + "\"";
}

std::string listed(const std::vector<std::string>& names) {
    std::string s;
    for (const std::string& n : names) s += (s.empty() ? "" : ", ") + shown(n);
    return s;
}

// The path a FileName cell leads to: as written when absolute, else beside the targets file.
std::string besideTargets(const std::string& targetsFile, const std::string& name) {
    if (!name.empty() && name.front() == '/') return name;
    const std::size_t slash = targetsFile.rfind('/');
    // The folder keeps its slash: "runs/targets.txt" with "a.gpr" gives "runs/a.gpr", while a
    // targets file named without a folder leaves "a.gpr" as it is.
    return slash == std::string::npos ? name : targetsFile.substr(0, slash + 1) + name;
}

// Reads the header and rows; the fault or nothing.
std::optional<std::string> readTable(std::string_view text, Targets& t) {
    scanner::Lines lines(text);
    std::string_view line;
    bool header = false;
    while (lines.next(line)) {
        // Blank lines, lines of tabs alone and lines starting with '#' are passed over, before the
        // header as well as after it. They still count in lines.number(), so messages give the
        // line's true place in the file. The blank test comes first because front() needs a line
        // that is not empty.
        if (line.find_first_not_of(" \t") == std::string_view::npos || line.front() == '#') continue;
        if (line.find('\0') != std::string_view::npos)
            return t.file + ", line " + std::to_string(lines.number()) + ": not a text file (a NUL byte)";
        std::vector<std::string> cells = cellsOf(line);
        if (!header) {
            t.columns = std::move(cells);
            header = true;
            continue;
        }
        if (cells.size() > t.columns.size())
            return t.file + ", line " + std::to_string(lines.number()) + ": " + std::to_string(cells.size()) +
                   " cells under a header of " + std::to_string(t.columns.size()) + " columns";
        // A short row is filled up with empty cells, so readColumns can index every row by any
        // header column. An empty cell is a fault there only under FileName or a dye.
        cells.resize(t.columns.size());
        t.rows.push_back(std::move(cells));
        t.lines.push_back(lines.number());
    }
    if (!header) return t.file + ": empty; a targets file has a header line (FileName, Cy3, Cy5, ...) and one row per array";
    if (t.rows.empty()) return t.file + ": no array: the header is not followed by any row";
    return std::nullopt;
}

std::optional<std::string> readColumns(Targets& t) {
    const auto fileColumn = std::find(t.columns.begin(), t.columns.end(), "FileName");
    if (fileColumn == t.columns.end())
        return t.file + ": no column \"FileName\"; the columns are " + listed(t.columns);
    const auto fc = static_cast<std::size_t>(fileColumn - t.columns.begin());
    std::vector<std::size_t> dyeColumns;
    for (std::size_t i = 0; i < t.columns.size(); ++i)
        if (isDyeColumn(t.columns[i])) {
            if (std::find(t.dyes.begin(), t.dyes.end(), t.columns[i]) != t.dyes.end())
                return t.file + ": the dye column " + shown(t.columns[i]) + " is there twice";
            dyeColumns.push_back(i);
            t.dyes.push_back(t.columns[i]);
        }
    // More than two dye columns pass; chooseControl then holds the file to as many samples as
    // dyes.
    if (dyeColumns.size() < 2)
        return t.file + ": " + std::to_string(dyeColumns.size()) +
               " dye column (a two-colour experiment has two, such as Cy3 and Cy5); the columns are " +
               listed(t.columns);
    for (std::size_t r = 0; r < t.rows.size(); ++r) {
        const std::string at = t.file + ", line " + std::to_string(t.lines[r]) + ": ";
        if (t.rows[r][fc].empty()) return at + "no FileName";
        const std::string path = besideTargets(t.file, t.rows[r][fc]);
        // Compared as the joined path, and before this row's own path is added, or the row would
        // find itself.
        if (std::find(t.fileNames.begin(), t.fileNames.end(), path) != t.fileNames.end())
            return at + "the file " + shown(t.rows[r][fc]) + " is named on an earlier line too";
        t.fileNames.push_back(path);
        std::vector<std::string> samples;
        for (std::size_t d : dyeColumns) {
            if (t.rows[r][d].empty()) return at + "no sample in " + shown(t.columns[d]);
            samples.push_back(t.rows[r][d]);
        }
        t.samples.push_back(std::move(samples));
    }
    return std::nullopt;
}

// The samples in order of first appearance.
std::vector<std::string> samplesInOrder(const Targets& t) {
    std::vector<std::string> all;
    for (const auto& row : t.samples)
        for (const std::string& s : row)
            if (std::find(all.begin(), all.end(), s) == all.end()) all.push_back(s);
    return all;
}

bool onEveryArray(const Targets& t, const std::string& sample) {
    return std::all_of(t.samples.begin(), t.samples.end(), [&](const std::vector<std::string>& row) {
        return std::find(row.begin(), row.end(), sample) != row.end();
    });
}

std::optional<std::string> chooseControl(Targets& t, const std::optional<std::string>& control) {
    const std::vector<std::string> all = samplesInOrder(t);
    if (control) {
        if (std::find(all.begin(), all.end(), *control) == all.end())
            return t.file + ": no sample " + shown(*control) + " (--control); the samples are " + listed(all);
        t.control = *control;
    } else {
        std::vector<std::string> everywhere;
        for (const std::string& s : all)
            if (onEveryArray(t, s)) everywhere.push_back(s);
        if (everywhere.size() != 1)
            return t.file + ": " +
                   (everywhere.empty() ? std::string("no sample is on every array")
                                       : "the samples " + listed(everywhere) + " are all on every array") +
                   "; name the control with --control (the samples are " + listed(all) + ")";
        t.control = everywhere.front();
    }
    for (const std::string& s : all)
        if (s != t.control) t.cases.push_back(s);
    if (t.cases.empty()) return t.file + ": no sample besides the control " + shown(t.control);
    // Every array compares each case with the control: it carries each of them once.
    for (std::size_t r = 0; r < t.rows.size(); ++r) {
        const std::vector<std::string>& row = t.samples[r];
        // Passing both tests for every sample means each array carries the full set once. With Cy3
        // and Cy5, the rows (Ref, A) and (A, Ref) pass; (Ref, A) and (Ref, B) give three samples,
        // and the first row is refused because it lacks B.
        for (const std::string& s : all) {
            const auto n = std::count(row.begin(), row.end(), s);
            if (n > 1)
                return t.file + ", line " + std::to_string(t.lines[r]) + ": the sample " + shown(s) +
                       " is in two dyes of one array";
            if (n == 0)
                return t.file + ", line " + std::to_string(t.lines[r]) + ": the array does not carry " + shown(s) +
                       "; every array must carry the control and every case (the run compares each case with the "
                       "control on every array)";
        }
    }
    return std::nullopt;
}

}  // namespace

bool isDyeColumn(std::string_view name) {
    // The length test guards the two index reads and demands something after the letters: "cY5"
    // passes, "Cy" and "Cy3 label" do not. The casts are needed because tolower is undefined for a
    // negative char.
    if (name.size() < 3 || std::tolower(static_cast<unsigned char>(name[0])) != 'c' ||
        std::tolower(static_cast<unsigned char>(name[1])) != 'y')
        return false;
    return std::all_of(name.begin() + 2, name.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

std::optional<std::string> readTargets(std::string_view text, const std::string& file,
                                       const std::optional<std::string>& control, Targets& targets) {
    // Starts from an empty Targets, since the steps append to its lists and would otherwise add to
    // those of a former call.
    targets = Targets{};
    targets.file = file;
    if (auto fault = readTable(text, targets)) return fault;
    if (auto fault = readColumns(targets)) return fault;
    return chooseControl(targets, control);
}

}  // namespace virelda
