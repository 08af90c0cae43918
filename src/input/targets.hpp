// The targets file: the description of an experiment that two-colour labs keep beside their
// scans. Tab-separated with one header line and one row per array: FileName (relative to the
// targets file's folder), one column per dye named by the dye (Cy3, Cy5, ...: "Cy" and digits,
// any case) holding the sample hybridized in that dye on that array, and any other columns
// (dates, batches, RNA quality), which are kept as descriptions.
//
// Everything here is checked before any scan is read; a fault is reported like a bad command
// line, as one line that names the file and what is wrong.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace virelda {

struct Targets {
    std::string file;                              // the targets file as named
    std::vector<std::string> columns;              // the header's column names
    std::vector<std::vector<std::string>> rows;    // per array, one cell per column
    std::vector<long> lines;                       // the file line of every row
    std::vector<std::string> fileNames;            // per array, the scan's path as it is opened
    std::vector<std::string> dyes;                 // the dye columns, in the file's order
    std::vector<std::vector<std::string>> samples; // [array][dye]: the sample in that dye
    // The control sample and the cases, in order of first appearance (row by row, dye columns
    // left to right).
    std::string control;
    std::vector<std::string> cases;
};

// Reads the targets file whose text is `text`, named `file`; `control` is the sample given by
// --control, if any. Without it, the control is the one sample present on every array; when
// several are (both samples of a dye swap), the fault lists them. Every array must carry the
// control and every case once (the run compares each case with the control on every array). The fault, as "FILE: ..." or "FILE, line N: ...", or nothing.
std::optional<std::string> readTargets(std::string_view text, const std::string& file,
                                       const std::optional<std::string>& control, Targets& targets);

// Whether a column name is a dye's: "Cy" and digits, any case.
bool isDyeColumn(std::string_view name);

}  // namespace virelda
