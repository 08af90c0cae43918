// Output files: choosing a name (existence test and overwrite answer), and writing a file with
// every write and the close checked. A file that cannot be opened or written is reported with
// the writer's own message, the user presses a key, and the whole file is written again under
// the same name, as often as needed.
#pragma once

#include <cstdio>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

namespace virelda {

struct Console;

// Buffered writer to an open file that remembers whether everything reached the file.
class OutSink {
public:
    explicit OutSink(std::FILE* file) : file_(file) { buffer_.reserve(kBufferSize); }
    OutSink(const OutSink&) = delete;
    OutSink& operator=(const OutSink&) = delete;
    ~OutSink() { flush(); }

    void put(std::string_view text) {
        if (buffer_.size() + text.size() > kBufferSize) flush();
        buffer_.append(text);
    }
    void put(char ch) {
        if (buffer_.size() + 1 > kBufferSize) flush();
        buffer_.push_back(ch);
    }

    // Hands the buffer to the file; false once any write has failed.
    bool flush();
    bool ok() const { return ok_; }

private:
    static constexpr std::size_t kBufferSize = 1 << 16;
    std::FILE* file_;
    std::string buffer_;
    bool ok_ = true;
};

// Name question of a writer that tests for an existing file.
struct NameDialogue {
    // Printed before each name is read; attempt counts from 0.
    std::function<void(std::ostream&, int attempt)> ask;
    // Printed right after each name is read.
    std::function<void(std::ostream&)> afterName;
    // The question asked when a file of that name exists.
    std::function<void(std::ostream&, const std::string& name)> existsQuestion;
    // Printed when the answer to the question is not "y".
    std::function<void(std::ostream&)> refused;
};

// True when a file of that name can be opened for reading.
bool fileExists(const std::string& name);

// Asks for names until one is accepted: a name under which no file exists, or an existing one
// that the user agrees to overwrite with exactly "y".
std::string chooseOutputName(Console& con, const NameDialogue& dialogue);

// Opens `name` for writing (truncating it), writes it with `body` and closes it. When the open,
// a write or the close fails, prints cannotWrite(name), waits for a key press and writes the
// whole file again under the same name. A regular file that a failed write left incomplete is
// removed first, so that only whole files stay behind (a device such as /dev/full is not).
void writeOutputFile(Console& con, const std::string& name, const std::function<void(OutSink&)>& body,
                     const std::function<void(std::ostream&, const std::string& name)>& cannotWrite);

}  // namespace virelda

namespace virelda {
// True when `name` can be opened for reading as a file (a directory cannot).
bool canOpenForReading(const std::string& name);
}  // namespace virelda
