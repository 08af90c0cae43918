// The QuantArray export reader: the file check, the header of the first file, the image
// sections of every file (with the control/case detection of design.hpp), and the data
// sections into GeneName and the background-subtracted Intensity.
//
// The files are read in three passes (header and image sections, then, after the dyes are
// settled, the data sections), each file keeping its position between the passes. A damaged
// file (a section missing, the file ending before the reader is done, a number that cannot be
// read, a non-finite intensity or background) ends the run through ErrorMessage with a message
// that names the file and, where it can, the line and what was expected there; for a section
// missing, the lines it was looked for in.
#pragma once

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "input/design.hpp"
#include "input/run_types.hpp"
#include "input/text.hpp"

namespace virelda {

struct Console;

// The export files of a run, 1..count(), from the file check until each one's data section has
// been read.
//
// A file keeps its descriptor between the passes while the process may hold that many at once
// (openLimit()); beyond that, the file used longest ago is put aside (descriptor given back,
// position kept) and reopened when its turn comes, so the number of arrays is bounded by memory
// only. Only the files being read hold a read buffer.
//
// The data sections of several files are read at once, each by its own thread: use, close,
// beginReading and name may be called from several threads, each for a file of its own; a file
// being read (beginReading until close) keeps its descriptor and its buffer.
class ExportFiles {
public:
    // openLimit 0: as many descriptors as the process's limit on open files leaves room for.
    explicit ExportFiles(std::size_t openLimit = 0);

    int count() const { return static_cast<int>(files_.size()); }
    const std::string& name(int a) const { return files_[static_cast<std::size_t>(a - 1)].name; }
    std::size_t openLimit() const { return limit_; }
    // Descriptors held now.
    std::size_t descriptorsHeld() const { return held_.size(); }

    // Adds the next file and opens it; false (errno set) when it cannot be opened.
    bool add(std::string name, TextStream stream);
    // File a, ready to be read from its position.
    TextStream& use(int a);
    // Closes file a for good.
    void close(int a);
    // File a is read by a thread until it is closed: no other file's use takes its descriptor
    // or its buffer.
    void beginReading(int a);

    // Array 1's gene names, kept apart only once a later file names a spot otherwise; until
    // then the run's GeneName table holds them.
    CharMatrix arrayOneNames;

private:
    struct Entry {
        std::string name;
        TextStream stream;
        bool held = false;     // holds a descriptor (a file stream listed in held_)
        bool reading = false;  // a thread reads it (beginReading until close)
        std::list<int>::iterator place;
    };
    void makeRoom(int keep);
    bool putAsideOne(int keep);

    std::vector<Entry> files_;
    std::list<int> held_;  // files holding a descriptor, used longest ago first
    std::size_t limit_;
    int current_ = 0;      // the file used last (its buffer is kept until another is used)
    std::unique_ptr<std::mutex> mutex_;  // guards the descriptors and buffers held
};

// The file check: opens DataFileName[1..NumArrays] in order and reads each one's first token.
// A file that cannot be opened prints "\aCannot open the array data file: <%s>!\n"; a first
// token other than "User" prints the not-an-ASCII-export message. Either ends the run with
// status 1 (ProgramExit{1}) after "Press any key to exit the program.\n" and a key press, and
// writes the reason to con.err (when set) before the key press, as one line
// "virelda: NAME: cannot be opened: <system error>" or
// "virelda: NAME: not a QuantArray export: <why>" (the file is empty, holds only white space, or
// its first word, shown, is not "User"). Later files are not looked at after a failure.
ExportFiles checkExportFiles(Console& con, const CharMatrix& DataFileName, int NumArrays,
                             std::size_t openLimit = 0);
// Why the export name `name`, which opens, cannot be read as an export: "" when it can (a
// regular file, a pipe with data or a writer, a device that ends), otherwise the reason ("it is a
// pipe that nobody writes to", "it is a device whose data never ends", ...). Nothing is waited
// for; a device may be read up to a bound to see whether it ends.
std::string exportNameProblem(const std::string& name);

// The same over texts in memory: texts[a - 1] is the content of file a (tests, fuzzing).
// The texts must outlive the returned ExportFiles.
ExportFiles checkExportFiles(Console& con, const CharMatrix& DataFileName, int NumArrays,
                             std::span<const std::string_view> texts);

// Reads the first file's header and echoes it ("Version = %d\n" ... "SpotNumber = %d\n", "\n");
// sets dims.Version and dims.SpotNumber. Then reads every later file's header the same way,
// without echo, and ends the run (ErrorMessage) when its Version or SpotNumber differs from the
// first file's.
//
// The values are read where the reader has always read them (Version on line 7, the grid on lines
// 11 to 14, the grid spot count and SpotNumber on lines 21 and 22); a header that reads there
// without fault gives the values it always gave. Any other header is read value by value: where
// the line at the usual place does not carry the value's key ("Version", "Array Rows", "Array
// Columns", "Rows", "Columns", "Grid Spot Count" or "Total Array Spots", "Spot Number"), the value
// is taken from the header line (above the first "Begin" line) that carries it, and where none
// does, from the usual place still (reader.cpp tells the rule in full). A header line more or
// fewer, or the lines in another order, are read so; header lines that give a value twice,
// differently, end the run naming both.
void readHeader(ExportFiles& files, Dimensions& dims, std::ostream& out);

// The image pass: for every array, finds its image section (file 1 from the end of its header;
// files 2 onward from line 28 on, and where no "Begin Image" line comes there, from the start of
// the file), prints "  Data Set %d:\t %s\n" and "Channel (Fluor.)\tImage Files:\n", reads the
// channel lines (ChannelName, ImageFile, Dye and the label handed to detectChannel), and finishes
// the array (summary and label check). A file without an image section ends the run naming the
// lines searched; a section that ends ("End ...") before NumChannels channel lines ends it, after
// the summary, saying how many channels the file has.
Design readImageSections(ExportFiles& files, const Dimensions& dims, const CharMatrix& DataFileName,
                         std::ostream& out);

// Reads array a's measurements section and data section: GeneName[1..SpotNumber] (up to 500
// characters, an empty name held as a single tab) and Intensity[a][c][s] = intensity -
// background; then closes the file. GeneName (1..SpotNumber) and Intensity (1..NumArrays,
// 1..NumChannels, 1..SpotNumber) are allocated by the caller.
//
// Returns how array a's gene names differ from array 1's: the run keeps the last file's names,
// so a file drawn from another layout would otherwise be merged under names it never measured.
struct NameMismatch {
    int spots = 0;          // spots whose name differs from array 1's
    int firstSpot = 0;      // the first of them
    std::string arrayOne;   // its name in array 1
    std::string here;       // and in array a
};
NameMismatch readDataSection(ExportFiles& files, int a, const Dimensions& dims, CharMatrix& GeneName,
                     DArray& Intensity);

// What a data section holds besides the gene names and intensities, kept only when asked for:
// the background of every spot and channel (as read; single precision is ample for pictures
// and for adding it back to the intensity) and the place of every spot in array 1, from the
// leading integers of its record (Number, Array Row, Array Column, Row, Column): the print-tip
// grid's row and column on the slide and the spot's row and column within that grid.
struct ExportExtras {
    std::vector<std::vector<float>> background;  // [(a - 1) * NumChannels + (c - 1)][s - 1]
    std::vector<int> gridRow, gridColumn, row, column;  // array 1's, [s - 1]
};

// The data sections of every array, as readDataSection for a = 1..NumArrays in turn, read in
// parallel (one file per task, at most as many at once as the files may hold descriptors).
// afterArray(a, mismatch) is called on the calling thread for every array in order, as soon as
// it and the arrays before it are read, with how its names differ from array 1's. A damaged
// file ends the run with the error of the lowest array that fails, after afterArray has been
// called for the arrays before it: what a reading in turn reports.
//
// extras, when given, also receives what the quality report and the background methods need:
// every channel's background as read and array 1's spot places (see ExportExtras).
struct ExportExtras;
void readDataSections(ExportFiles& files, const Dimensions& dims, CharMatrix& GeneName, DArray& Intensity,
                      const std::function<void(int a, const NameMismatch&)>& afterArray,
                      ExportExtras* extras = nullptr);

}  // namespace virelda
