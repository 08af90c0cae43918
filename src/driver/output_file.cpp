#include "driver/output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <ostream>

#include "driver/console.hpp"
#include "results/cells.hpp"

namespace virelda {

void OutSink::printf(const char* format, ...) {
    char local[512];
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(local, sizeof local, format, args);
    va_end(args);
    if (n < 0) {
        ok_ = false;
    } else if (static_cast<std::size_t>(n) < sizeof local) {
        put(std::string_view(local, static_cast<std::size_t>(n)));
    } else {
        std::string big(static_cast<std::size_t>(n) + 1, '\0');
        std::vsnprintf(big.data(), big.size(), format, copy);
        big.resize(static_cast<std::size_t>(n));
        put(big);
    }
    va_end(copy);
}

// The cells of the result files are formatted in one place.
void OutSink::fixed(double value) { putFixed(*this, value); }

void OutSink::number(double value) { putNumber(*this, value); }

bool OutSink::flush() {
    if (!buffer_.empty()) {
        if (ok_ && std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) ok_ = false;
        buffer_.clear();
    }
    return ok_;
}

bool fileExists(const std::string& name) {
    std::FILE* f = std::fopen(name.c_str(), "r");
    if (!f) return false;
    std::fclose(f);
    return true;
}

std::string chooseOutputName(Console& con, const NameDialogue& dialogue) {
    for (int attempt = 0;; ++attempt) {
        if (dialogue.ask) dialogue.ask(con.out, attempt);
        std::string name = con.token();
        if (dialogue.afterName) dialogue.afterName(con.out);
        if (!fileExists(name)) return name;
        dialogue.existsQuestion(con.out, name);
        if (con.overwrite()) return name;
        if (dialogue.refused) dialogue.refused(con.out);
    }
}

namespace {

// The file under `name` is a regular file and still the one that was opened (not replaced, not
// reached through a symbolic link).
bool sameRegularFile(const std::string& name, const struct stat& opened) {
    struct stat now {};
    return ::lstat(name.c_str(), &now) == 0 && S_ISREG(now.st_mode) && now.st_dev == opened.st_dev &&
           now.st_ino == opened.st_ino;
}

}  // namespace

void writeOutputFile(Console& con, const std::string& name, const std::function<void(OutSink&)>& body,
                     const std::function<void(std::ostream&, const std::string& name)>& cannotWrite) {
    for (;;) {
        std::FILE* file = std::fopen(name.c_str(), "w");
        if (file) {
            struct stat opened {};
            const bool regular = ::fstat(::fileno(file), &opened) == 0 && S_ISREG(opened.st_mode);
            bool written;
            {
                OutSink sink(file);
                body(sink);
                written = sink.flush();
            }
            written = (std::fflush(file) == 0) && written && !std::ferror(file);
            written = (std::fclose(file) == 0) && written;
            if (written) return;
            // What reached the file is only its beginning: remove it, so that no result file is
            // left that looks complete in a spreadsheet. Devices and the like are left alone.
            if (regular && sameRegularFile(name, opened)) ::unlink(name.c_str());
        }
        cannotWrite(con.out, name);
        con.pressAnyKey();
    }
}

}  // namespace virelda

namespace virelda {
bool canOpenForReading(const std::string& name) {
    int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
    ::close(fd);
    return ok;
}
}  // namespace virelda
