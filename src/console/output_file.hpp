// Output files: choosing a name (existence test and overwrite answer), and writing a file with
// every write and the close checked. A file that cannot be opened or written is reported with
// the writer's own message, the user presses a key, and the whole file is written again under
// the same name, as often as needed; when the name fails again for a reason that waiting cannot
// mend, the writer asks for another name.
//
// A regular file is written as a new file in its folder (unnamed while it is written, where the
// system allows, so that not even a killed process leaves it behind) and renamed over the chosen
// name only once it is whole and closed: an interrupted or failed run leaves the old file or
// none, never a part of one. A symbolic link under the chosen name is replaced itself; the file
// it leads to is never written. No output is written over a file the run reads.
#pragma once

#include <cstdio>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "console/answers.hpp"
#include "console/console.hpp"

namespace virelda {

// Buffered writer to an open file that remembers whether everything reached the file; or,
// made without a file, a text in memory that grows with what is put (a block of a file
// formatted apart, see putInParallel).
class OutSink {
public:
    explicit OutSink(std::FILE* file) : file_(file) { buffer_.reserve(kBufferSize); }
    OutSink() : limit_(static_cast<std::size_t>(-1)) {}
    OutSink(const OutSink&) = delete;
    OutSink& operator=(const OutSink&) = delete;
    ~OutSink() { flush(); }

    void put(std::string_view text) {
        if (buffer_.size() + text.size() > limit_) flush();
        buffer_.append(text);
    }
    void put(char ch) {
        if (buffer_.size() + 1 > limit_) flush();
        buffer_.push_back(ch);
    }

    // Hands the buffer to the file (a text in memory keeps it); false once any write has failed.
    bool flush();
    // Puts a large text: what the buffer holds goes to the file first, then the text, without
    // passing through the buffer.
    void putLarge(std::string_view text);
    // The text of a sink without a file.
    std::string& text() { return buffer_; }
    bool ok() const { return ok_; }
    // The error number of the first failed write (0 when none failed).
    int error() const { return error_; }

private:
    static constexpr std::size_t kBufferSize = 1 << 16;
    std::FILE* file_ = nullptr;
    std::size_t limit_ = kBufferSize;  // the buffer goes to the file before it grows past this
    std::string buffer_;
    bool ok_ = true;
    int error_ = 0;
};

// The rows 0..count-1 of a file's body, put to `out` in order with putRows(sink, first, last)
// (rows first..last-1). With several threads, blocks of rows of about kParallelBlockBytes are
// formatted in parallel into texts in memory and written in order as they are done, the same
// bytes; with one thread the rows go straight to `out`. bytesPerRow estimates a row's length.
inline constexpr std::size_t kParallelBlockBytes = std::size_t{1} << 18;
void putInParallel(OutSink& out, std::size_t count, std::size_t bytesPerRow,
                   const std::function<void(OutSink&, std::size_t first, std::size_t last)>& putRows);

// Name question of a writer that tests for an existing file.
struct NameDialogue {
    // The question's name, for an answer given ahead (see answers.hpp).
    Ask name;
    // Printed before each name is read; attempt counts from 0.
    std::function<void(std::ostream&, int attempt)> ask;
    // Printed right after each name is read.
    std::function<void(std::ostream&)> afterName;
    // The question asked when a file of that name exists.
    std::function<void(std::ostream&, const std::string& name)> existsQuestion;
    // Printed when the answer to the question is not "y".
    std::function<void(std::ostream&)> refused;
};

// True when a file of that name can be opened for reading (without waiting: a pipe that nobody
// writes counts as existing too), or when the name is a symbolic link, which writing would
// replace even where it leads nowhere.
bool fileExists(const std::string& name);

// The identities under which writing `name` could reach a file that exists: the entry itself
// and, for a symbolic link, the file it leads to. Empty when nothing of that name exists.
std::vector<FileIdentity> identitiesOf(const std::string& name);

// Registers `name` as a file the run reads: no output of the console's run is written over it.
void protectInput(Console& con, const std::string& name);

// True when writing `name` could reach one of the console's input files.
bool isInput(const Console& con, const std::string& name);

// Asks for names until one is accepted: a name under which no file exists, or an existing one
// that the user agrees to overwrite with exactly "y".
std::string chooseOutputName(Console& con, const NameDialogue& dialogue);

using FileBody = std::function<void(OutSink&)>;
using CannotWrite = std::function<void(std::ostream&, const std::string& name)>;

// Writes the file `name` with `body`. A regular file, a symbolic link or a new name is written to
// a new file in the same folder as `name`, which is renamed over `name` once whole and closed and
// vanishes when anything fails or the run is interrupted; a device or another special file is
// written in place. When the file cannot be written (open, a write, the close or the rename
// fails), the system's reason goes to the console's error stream, then cannotWrite(name) is
// printed, and after a key press the whole file is written again under the same name.
//
// A name that reaches one of the run's input files is never written: with a name question, the
// user is told and asked for another name; without one, the run ends with a fatal error.
//
// When that next attempt fails for a reason that waiting cannot mend (no such folder, a part of
// the name is not a folder, a read-only file system, a name too long for the system), a line
// names the reason and another name is asked for with `dialogue` (chooseOutputName: the writer's
// own question and existence test); `name` is then that name. Throws EndOfInput when the answers
// end.
void writeOutputFile(Console& con, std::string& name, const NameDialogue& dialogue, const FileBody& body,
                     const CannotWrite& cannotWrite);

// The same without a name question: the same name is tried after every key press.
void writeOutputFile(Console& con, const std::string& name, const FileBody& body, const CannotWrite& cannotWrite);

// True for the errors of a file name that trying again cannot mend.
bool lastingNameError(int error);

// The path of `name` inside the folder `dir` ("" for the current folder), as the writers that
// put their files into a folder of the command line name them.
std::string inFolder(const std::string& dir, const std::string& name);

}  // namespace virelda

namespace virelda {
// True when `name` can be opened for reading as a file (a directory cannot).
bool canOpenForReading(const std::string& name);
// 0 when it can, else the reason as an error number (EISDIR for a directory).
int openError(const std::string& name);
}  // namespace virelda
