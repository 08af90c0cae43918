#include "console/output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>

#include "console/console.hpp"

namespace virelda {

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
