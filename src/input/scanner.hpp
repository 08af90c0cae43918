// The scanner files a two-colour lab holds besides the QuantArray export: GenePix results (an
// ATF text file) and Agilent Feature Extraction files. Each is read whole, its columns found by
// name, into one ScannerArray: the channels with their dyes, and per spot its names, place,
// foreground and background in every channel, and whether it is flagged or a control.
//
// A file that cannot be read as its format (a needed column missing, a row cut short, a number
// that cannot be read) ends the run through ErrorMessage with a message that names the file
// and, for a row, its line; a missing column is named with the columns the file has.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace virelda {

enum class ScanFormat { QuantArray, GenePix, FeatureExtraction };

// The format of a file from its first bytes (a few kilobytes are enough): an ATF header whose
// records include "Type=GenePix Results" is GenePix; a file whose lines start with TYPE,
// FEPARAMS or FEATURES is Feature Extraction; anything else is left to the QuantArray reader.
ScanFormat detectFormat(std::string_view head);

// What the run's console and report call a format.
std::string_view formatName(ScanFormat format);

// Which foreground summary is read: the spot's mean (the default) or its median.
enum class Foreground { Mean, Median };

// The spot's marks.
enum SpotMark : std::uint8_t {
    kSpotFlagged = 1,     // GenePix Flags < 0, Feature Extraction non-uniform or saturated
    kSpotControl = 2,     // Feature Extraction ControlType != 0
    kSpotSaturated = 4,   // saturated in some channel, where the file says
};

// A list of short texts held in one buffer: a spot's name and probe ID without a string of
// their own each.
class TextList {
public:
    void push_back(std::string_view text) {
        chars_.append(text);
        ends_.push_back(chars_.size());
    }
    std::string_view operator[](std::size_t i) const {
        const std::size_t start = i == 0 ? 0 : ends_[i - 1];
        return std::string_view(chars_).substr(start, ends_[i] - start);
    }
    std::size_t size() const { return ends_.size(); }
    bool empty() const { return ends_.empty(); }
    void reserve(std::size_t texts, std::size_t chars) {
        ends_.reserve(texts);
        chars_.reserve(chars);
    }
    bool operator==(const TextList& other) const { return ends_ == other.ends_ && chars_ == other.chars_; }

private:
    std::string chars_;
    std::vector<std::size_t> ends_;
};

struct ScannerArray {
    std::string file;                 // the name the file was opened under
    ScanFormat format = ScanFormat::GenePix;
    std::vector<std::string> dyes;    // channel c (0-based): "Cy5", "Cy3", or the wavelength
    std::vector<std::string> columns; // channel c's foreground column, as the file names it
    // Per spot, in file order.
    TextList names;                   // gene name (GenePix Name, Feature Extraction GeneName)
    TextList ids;                     // probe ID (GenePix ID, Feature Extraction ProbeName)
    std::vector<int> block, row, column;  // the spot's place (block 1 where the file has none)
    std::vector<std::vector<double>> foreground, background;  // [c][spot]
    std::vector<std::uint8_t> marks;  // SpotMark bits
    std::vector<long> lines;          // the file line of every spot (1-based)

    int channels() const { return static_cast<int>(dyes.size()); }
    // Room for `spots` spots in every per-spot list, the channels' included.
    void reserve(std::size_t spots);
    int spots() const { return static_cast<int>(names.size()); }
};

// One spot row of a scanner file as read; the texts are views into the file's text.
struct ScanRow {
    std::string_view name, id;    // without their double quotes
    int block = 1, row = 0, column = 0;
    std::vector<double> foreground, background;  // [c]
    std::uint8_t marks = 0;       // SpotMark bits
    long line = 0;                // the file line (1-based)
};

namespace scanner {
struct RowReader;
}

// A scanner file's header, then its spot rows one at a time in file order, each ended with the
// checks the whole file's reading makes of it: a header that cannot be read ends the run when
// the rows are made, a damaged row when next() comes to it, with the same message as
// readScannerFile.
class ScanRows {
public:
    // The format told by detectFormat (not a scanner file: readScannerFile's message).
    ScanRows(std::string_view text, const std::string& file, Foreground foreground);
    ScanRows(std::string_view text, const std::string& file, Foreground foreground, ScanFormat format);
    ~ScanRows();
    ScanRows(const ScanRows&) = delete;
    ScanRows& operator=(const ScanRows&) = delete;
    // The file's name, format, dyes and foreground columns, without spots.
    const ScannerArray& header() const;
    // The next spot row into `row`; false after the last one.
    bool next(ScanRow& row);
    // Ends the run for a file without spot rows, as readScannerFile does.
    [[noreturn]] void noRows() const;

private:
    std::unique_ptr<scanner::RowReader> reader_;
};

// Reads a GenePix results file whose whole text is `text`; `file` names it in messages.
ScannerArray readGenePix(std::string_view text, const std::string& file, Foreground foreground);

// Reads the FEATURES table of a Feature Extraction file; one-colour files are refused.
ScannerArray readFeatureExtraction(std::string_view text, const std::string& file, Foreground foreground);

// Either, by the detected format (QuantArray is not read here).
ScannerArray readScannerFile(std::string_view text, const std::string& file, Foreground foreground);

}  // namespace virelda
