#include "input/reader.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <ostream>
#include <utility>

#include "console/console.hpp"
#include "input/decimal.hpp"
#include "numeric/fatal.hpp"
#include "numeric/parallel.hpp"

namespace virelda {

// ---- ExportFiles ---------------------------------------------------------------------------

namespace {

// Descriptors the export files may hold at once: the process's limit on open files, less a
// reserve for the standard streams and the files the run writes.
std::size_t processOpenLimit() {
    constexpr rlim_t kReserve = 32;
    constexpr rlim_t kCeiling = rlim_t{1} << 20;
    rlimit rl{};
    rlim_t soft = getrlimit(RLIMIT_NOFILE, &rl) == 0 ? rl.rlim_cur : 1024;
    if (soft == RLIM_INFINITY || soft > kCeiling) soft = kCeiling;
    rlim_t limit = soft > 2 * kReserve ? soft - kReserve : soft / 2;
    return limit < 1 ? 1 : static_cast<std::size_t>(limit);
}

}  // namespace

ExportFiles::ExportFiles(std::size_t openLimit)
    : limit_(openLimit > 0 ? openLimit : processOpenLimit()), mutex_(std::make_unique<std::mutex>()) {}

bool ExportFiles::putAsideOne(int keep) {
    for (auto it = held_.begin(); it != held_.end(); ++it) {
        Entry& e = files_[static_cast<std::size_t>(*it - 1)];
        if (*it == keep || e.reading) continue;  // another thread reads it now
        if (!e.stream.seekable()) continue;       // a pipe cannot be reopened where it was
        e.stream.putAside();
        e.held = false;
        held_.erase(it);
        return true;
    }
    return false;
}

void ExportFiles::makeRoom(int keep) {
    while (held_.size() >= limit_ && putAsideOne(keep)) {
    }
}

bool ExportFiles::add(std::string name, TextStream stream) {
    files_.push_back(Entry{std::move(name), std::move(stream), false, false, {}});
    int a = count();
    Entry& e = files_.back();
    if (!e.stream.inMemory()) {
        makeRoom(a);
        while (!e.stream.open()) {
            // Out of descriptors although the limit was kept (another part of the process holds
            // some): give one back and try again.
            int error = errno;
            if ((error == EMFILE || error == ENFILE) && putAsideOne(a)) continue;
            files_.pop_back();
            errno = error;
            return false;
        }
        e.held = true;
        e.place = held_.insert(held_.end(), a);
    }
    use(a);
    return true;
}

TextStream& ExportFiles::use(int a) {
    std::lock_guard lock(*mutex_);
    Entry& e = files_[static_cast<std::size_t>(a - 1)];
    if (current_ != a) {
        if (current_ > 0) {
            Entry& before = files_[static_cast<std::size_t>(current_ - 1)];
            if (!before.reading) before.stream.dropBuffer();
        }
        current_ = a;
    }
    if (e.stream.isAside()) {
        makeRoom(a);
        while (!e.stream.takeUp()) {
            int error = errno;
            if (e.stream.replaced())
                ErrorMessage("The export file <" + e.name +
                             "> was changed or replaced while the run was waiting: it is no longer the file that "
                             "was checked. Run the analysis again on files that stay in place.");
            if ((error == EMFILE || error == ENFILE) && putAsideOne(a)) continue;
            ErrorMessage("Cannot open the export file <" + e.name + "> again: " + std::strerror(error));
        }
        e.held = true;
        e.place = held_.insert(held_.end(), a);
    } else if (e.held) {
        held_.splice(held_.end(), held_, e.place);
    }
    return e.stream;
}

void ExportFiles::close(int a) {
    std::lock_guard lock(*mutex_);
    Entry& e = files_[static_cast<std::size_t>(a - 1)];
    e.stream.close();
    if (e.held) held_.erase(e.place);
    e.held = false;
    e.reading = false;
    if (current_ == a) current_ = 0;
}

void ExportFiles::beginReading(int a) {
    std::lock_guard lock(*mutex_);
    files_[static_cast<std::size_t>(a - 1)].reading = true;
}

// ---- Reporting a damaged file --------------------------------------------------------------

namespace {

using Number = TextStream::Number;

// Ends the run: the file is damaged. With `atLine`, the message names the line the reader
// stands on.
[[noreturn]] void damaged(ExportFiles& files, int a, bool atLine, const std::string& what) {
    std::string message = "Damaged export file <" + files.name(a) + ">";
    if (atLine) {
        TextStream& s = files.use(a);
        if (long line = s.lineAt(s.offset()); line > 0) message += ", line " + std::to_string(line);
    }
    ErrorMessage(message + ": " + what);
}

// The characters the reader stands on, up to the next white space, for a message.
std::string found(TextStream& s) {
    constexpr std::size_t kShown = 24;
    std::string text = s.preview(kShown + 1);
    std::size_t end = 0;
    while (end < text.size() && !isTextSpace(text[end])) ++end;
    bool longer = end > kShown;
    text.resize(std::min(end, kShown));
    return "\"" + visible(text) + (longer ? "...\"" : "\"");
}

// Ends the run after a number could not be read as `item`.
[[noreturn]] void badNumber(ExportFiles& files, int a, Number status, const std::string& item, bool integer) {
    TextStream& s = files.use(a);
    switch (status) {
        case Number::End:
            damaged(files, a, true, "the file ends where " + item + " was expected.");
        case Number::Range:
            damaged(files, a, true, item + " is too large to be read.");
        default:
            damaged(files, a, true,
                    std::string("expected ") + (integer ? "an integer" : "a number") + " (" + item + "), found " +
                        found(s) + ".");
    }
}

// Ends the run: no line begins with "Begin W" from `from` (where the search began) to the end of
// the file. The message names the lines searched where the file tells its lines (not a pipe).
[[noreturn]] void sectionMissing(ExportFiles& files, int a, std::string_view word, std::uint64_t from) {
    TextStream& s = files.use(a);
    const std::string begin = "\"Begin " + std::string(word) + "\"";
    const std::string missing = "its " + std::string(word) + " section is missing";
    const auto size = s.size();
    const long first = s.lineAt(from);
    const long last = size && *size > 0 ? s.lineAt(*size - 1) : 0;
    if (first <= 0 || last <= 0)
        damaged(files, a, false, "the file ends without a line beginning " + begin + " (" + missing + ").");
    if (first > last)
        damaged(files, a, false,
                "no line begins with " + begin + " after line " + std::to_string(last) +
                    ", the last line of the file: " + missing + ".");
    damaged(files, a, false,
            "no line begins with " + begin + " from line " + std::to_string(first) + " to the end of the file (line " +
                std::to_string(last) + "): " + missing + ".");
}

// Skips n lines; a file that ends first is damaged (`where` names the part of the file).
void skipOrFail(ExportFiles& files, int a, long n, const char* where) {
    if (!files.use(a).skipLines(n)) damaged(files, a, true, std::string("the file ends inside ") + where + ".");
}

// Looks for the section W: only a line whose first token is "Begin" is examined, and it is the
// section's header when the next token is W. True when found, the stream then standing right
// after W; false when the file ends first.
bool seekSection(TextStream& s, std::string_view word) {
    constexpr std::size_t kKeep = 16;
    std::string token;
    auto is = [&](std::size_t length, std::string_view w) { return length == w.size() && token == w; };
    std::size_t length = s.token(token, kKeep);
    for (;;) {
        if (length == 0) return false;
        while (!is(length, "Begin")) {
            s.skipLines(1);
            length = s.token(token, kKeep);
            if (length == 0) return false;
        }
        length = s.token(token, kKeep);
        if (is(length, word)) return true;
    }
}

// Finds the section W (as seekSection); a file that ends first is damaged.
void findSection(ExportFiles& files, int a, std::string_view word) {
    TextStream& s = files.use(a);
    const std::uint64_t from = s.offset();
    if (!seekSection(s, word)) sectionMissing(files, a, word, from);
}

// ---- Header --------------------------------------------------------------------------------

// The header's values are read where the reader has always read them, counting from the line
// of "User": Version after the first word of line 7; ArrayRows and ArrayColumns after two words
// each from line 11 on, Rows and Columns after one word each; ArraySpots after three words from
// the seventh line below the one Columns was read on (line 21), SpotNumber after the two words
// that follow. A header that reads there without fault gives exactly the values it always gave.
//
// A header that does not (a converter's header with a line more or fewer, or its lines in another
// order) is read value by value by the values' keys: the words that label the value in an export
// ("Version", "Array Rows", "Array Columns", "Rows", "Columns", "Grid Spot Count" or "Total Array
// Spots", "Spot Number"). A value whose words at its usual place (counted from where the value
// before it was taken) are its key is read there, even when it is no number. Otherwise it is
// taken from the header line that carries its key (header lines that give it twice, differently,
// end the run); and where no header line does, from its usual place still.
//
// The header lines are the lines after the line of "User" and before the first line whose first
// word is "Begin". A header line carries a key when its words before its first number (a word
// that begins with a digit, or with a sign and a digit) are the key's words, the same letters in
// the same case (the white space between them may differ); the value is that number.
//
// The keys are looked for in the first 64 KiB after "User": a header that does not end within
// them (a header line of that size) is read at the usual places only, as it always was.

struct HeaderValues {
    int Version = 0;
    int SpotNumber = 0;
    std::uint64_t spotNumberEnd = 0;  // right after the SpotNumber value, for messages about it
};

// A value of the header: its name (in the echo and in messages), its keys, and its usual place:
// `skip` lines passed over after the value before it (for Version, after "User"), then `words`
// words, as many as its keys have.
struct HeaderItem {
    const char* name;
    std::array<std::string_view, 2> keys;  // the words, one blank between them ("": none)
    std::size_t words;
    long skip;
    bool isKey(std::string_view label) const {
        return std::find(keys.begin(), keys.end(), label) != keys.end() && !label.empty();
    }
};

constexpr HeaderItem kHeaderItems[] = {
    {"Version", {"Version"}, 1, 6},
    {"ArrayRows", {"Array Rows"}, 2, 4},
    {"ArrayColumns", {"Array Columns"}, 2, 0},
    {"Rows", {"Rows"}, 1, 0},
    {"Columns", {"Columns"}, 1, 0},
    {"ArraySpots", {"Grid Spot Count", "Total Array Spots"}, 3, 7},
    {"SpotNumber", {"Spot Number"}, 2, 0},
};
constexpr std::size_t kHeaderValues = std::size(kHeaderItems);
constexpr std::size_t kVersionItem = 0, kSpotNumberItem = kHeaderValues - 1;
constexpr std::size_t kHeaderWindow = std::size_t{1} << 16;

// What reading a value at a place gave.
struct ValueRead {
    enum class Fault {
        None,
        Lines,  // the file ends in the lines passed over
        Label,  // the file ends before the label's words
        Value,  // no integer to read (status)
    };
    Fault fault = Fault::None;
    Number status = Number::Ok;
    bool keyed = false;      // the label's words are a key (only with no fault, or Value)
    int value = 0;
    std::uint64_t at = 0;    // where the reading stopped: right after the value, or at the fault
};

// Reads an item at its usual place from where the stream stands.
ValueRead readValueAt(TextStream& s, const HeaderItem& item) {
    ValueRead r;
    auto stop = [&](ValueRead::Fault fault) {
        r.fault = fault;
        r.at = s.offset();
        return r;
    };
    if (!s.skipLines(item.skip)) return stop(ValueRead::Fault::Lines);
    constexpr std::size_t kKeep = 24;  // longer than any key's word
    std::string word, label;
    bool cut = false;
    for (std::size_t i = 0; i < item.words; ++i) {
        const std::size_t length = s.token(word, kKeep);
        if (length == 0) return stop(ValueRead::Fault::Label);
        cut = cut || length > kKeep;
        label += (i == 0 ? "" : " ") + word;
    }
    r.keyed = !cut && item.isKey(label);
    r.status = s.integer(r.value);
    return stop(r.status == Number::Ok ? ValueRead::Fault::None : ValueRead::Fault::Value);
}

// Ends the run at a value that cannot be read, with the stream of file a moved to the fault.
[[noreturn]] void headerFault(ExportFiles& files, int a, std::uint64_t at, const ValueRead& r, const char* name) {
    files.use(a).seek(at);
    switch (r.fault) {
        case ValueRead::Fault::Lines:
            damaged(files, a, true, "the file ends inside its header.");
        case ValueRead::Fault::Label:
            damaged(files, a, true, std::string("the file ends in its header, before the value ") + name + ".");
        default:
            badNumber(files, a, r.status, std::string("the header value ") + name, true);
    }
}

// Ends the run: file a's header gives the value `name` on two lines, differently (the values
// begin at `first` and `second` in `text`, which begins at `base` in the file).
[[noreturn]] void givenTwice(ExportFiles& files, int a, const char* name, std::string_view text, std::uint64_t base,
                             std::uint64_t first, std::uint64_t second) {
    TextStream& s = files.use(a);
    auto shown = [&](std::uint64_t at) {
        constexpr std::size_t kShown = 24;
        std::size_t end = static_cast<std::size_t>(at);
        while (end < text.size() && !isTextSpace(text[end])) ++end;
        const std::string_view word = text.substr(at, end - at);
        return visible(word.substr(0, kShown)) + (word.size() > kShown ? "..." : "") + " on line " +
               std::to_string(s.lineAt(base + at));
    };
    damaged(files, a, false,
            std::string("its header gives ") + name + " twice, " + shown(first) + " and " + shown(second) +
                ": remove the line that does not belong.");
}

// Where the value of each item begins in `text` (the file from right after "User") on every
// header line that carries its key, in the order of the lines. False when the header goes on past
// `text`, which then holds only a first part of the file (`whole` false).
using KeyLines = std::array<std::vector<std::uint64_t>, kHeaderValues>;
bool findKeys(std::string_view text, bool whole, KeyLines& at) {
    auto beginsNumber = [](std::string_view w) {
        auto digit = [](char ch) { return ch >= '0' && ch <= '9'; };
        return digit(w[0]) || ((w[0] == '+' || w[0] == '-') && w.size() > 1 && digit(w[1]));
    };
    std::string label;
    for (std::size_t line = text.find('\n'); line != std::string_view::npos && line + 1 < text.size();) {
        const std::size_t start = line + 1;
        line = text.find('\n', start);
        const std::size_t end = line == std::string_view::npos ? text.size() : line;
        label.clear();
        std::size_t value = std::string_view::npos;
        for (std::size_t i = start, n = 0; i < end; ++n) {
            while (i < end && isTextSpace(text[i])) ++i;
            const std::size_t w = i;
            while (i < end && !isTextSpace(text[i])) ++i;
            if (w == i) break;
            const std::string_view word = text.substr(w, i - w);
            if (n == 0 && word == "Begin") return true;  // the header ends above this line
            if (beginsNumber(word)) {
                value = w;
                break;
            }
            if (!label.empty()) label += ' ';
            label.append(word);
        }
        if (value == std::string_view::npos) continue;
        for (std::size_t k = 0; k < kHeaderValues; ++k)
            if (kHeaderItems[k].isKey(label)) at[k].push_back(value);
    }
    return whole;
}

// Reads the header at the usual places only, as the reader always has: a value that cannot be
// read ends the run there. Echoes each value as it is read.
HeaderValues readInPlace(ExportFiles& files, int a, std::ostream* echo) {
    TextStream& s = files.use(a);
    HeaderValues h;
    for (std::size_t k = 0; k < kHeaderValues; ++k) {
        const ValueRead r = readValueAt(s, kHeaderItems[k]);
        if (r.fault != ValueRead::Fault::None) headerFault(files, a, r.at, r, kHeaderItems[k].name);
        if (echo != nullptr) *echo << kHeaderItems[k].name << " = " << r.value << "\n";
        if (k == kVersionItem) h.Version = r.value;
        if (k == kSpotNumberItem) h.SpotNumber = r.value;
    }
    h.spotNumberEnd = s.offset();
    return h;
}

// Reads the header from the position right after "User" (see above); echoes each value when
// `echo` is set. The stream is left right after the value read last in the file (SpotNumber's in
// an export as written).
HeaderValues readHeaderValues(ExportFiles& files, int a, std::ostream* echo) {
    TextStream& s = files.use(a);
    const std::uint64_t afterUser = s.offset();
    // A copy of what follows "User", cut after its last whole line when the file goes on: every
    // reading that does not run into its end reads what the file holds.
    std::size_t want = kHeaderWindow;
    if (const auto size = s.size(); size && *size >= afterUser)
        want = static_cast<std::size_t>(std::min<std::uint64_t>(want, *size - afterUser + 1));
    std::string text = s.preview(want);
    const bool whole = text.size() < want;
    if (!whole) {
        const std::size_t lastLine = text.rfind('\n');
        if (lastLine == std::string::npos) return readInPlace(files, a, echo);
        text.resize(lastLine + 1);
    }
    // A reading that ran into the end of a copy cut short tells nothing of the file.
    auto conclusive = [&](const ValueRead& r) {
        return whole || r.fault == ValueRead::Fault::None ||
               (r.fault == ValueRead::Fault::Value && r.status != Number::End);
    };
    TextStream t = TextStream::overMemory(text);
    std::array<ValueRead, kHeaderValues> reads;
    bool plain = true;
    for (std::size_t k = 0; k < kHeaderValues && plain; ++k) {
        reads[k] = readValueAt(t, kHeaderItems[k]);
        if (!conclusive(reads[k])) return readInPlace(files, a, echo);
        plain = reads[k].fault == ValueRead::Fault::None;
    }
    KeyLines keyAt;
    if (!plain && !findKeys(text, whole, keyAt)) return readInPlace(files, a, echo);
    auto valueAt = [&](std::uint64_t at) {
        ValueRead r;
        t.seek(at);
        r.status = t.integer(r.value);
        r.fault = r.status == Number::Ok ? ValueRead::Fault::None : ValueRead::Fault::Value;
        r.at = t.offset();
        return r;
    };

    // Value by value: the usual place when it carries the key, then the key's line, then the
    // usual place whatever its label. The echo is written once the values are read, or before a
    // fault ends the run.
    std::array<int, kHeaderValues> values{};
    auto echoUpTo = [&](std::size_t n) {
        for (std::size_t k = 0; echo != nullptr && k < n; ++k)
            *echo << kHeaderItems[k].name << " = " << values[k] << "\n";
    };
    HeaderValues h;
    std::uint64_t place = 0, furthest = 0;
    for (std::size_t k = 0; k < kHeaderValues; ++k) {
        const HeaderItem& item = kHeaderItems[k];
        ValueRead r = reads[k];
        if (!plain) {
            t.seek(place);
            r = readValueAt(t, item);
            if (!r.keyed && !keyAt[k].empty()) {
                // Taken from the line that carries the key: a header that gives the value twice,
                // differently, cannot be read.
                r = valueAt(keyAt[k].front());
                for (std::size_t i = 1; r.fault == ValueRead::Fault::None && i < keyAt[k].size(); ++i) {
                    const ValueRead other = valueAt(keyAt[k][i]);
                    if (other.fault == r.fault && other.value == r.value) continue;
                    echoUpTo(k);
                    givenTwice(files, a, item.name, text, afterUser, keyAt[k].front(), keyAt[k][i]);
                }
            }
            if (!conclusive(r)) return readInPlace(files, a, echo);
        }
        if (r.fault != ValueRead::Fault::None) {
            echoUpTo(k);
            headerFault(files, a, afterUser + r.at, r, item.name);
        }
        values[k] = r.value;
        place = r.at;
        furthest = std::max(furthest, place);
        if (k == kVersionItem) h.Version = r.value;
        if (k == kSpotNumberItem) h.SpotNumber = r.value;
    }
    echoUpTo(kHeaderValues);
    h.spotNumberEnd = afterUser + place;
    s.seek(afterUser + furthest);  // within the part just looked at, which the stream still holds
    return h;
}

}  // namespace

// ---- File check ----------------------------------------------------------------------------

namespace {

// Why the file is not an export, judged by its first word: "" when that word is "User". Only a
// bounded part of the file is looked at (an endless device, a file of one endless word): a
// first word much longer than "User", or more white space before it than any export has, means
// the file is not an export.
std::string firstWordProblem(TextStream& s) {
    constexpr int kLeadingSpace = 4096;
    constexpr std::size_t kLongestWord = 64;
    constexpr std::size_t kShown = 24;
    int ch = s.peek();
    if (ch < 0) return "the file is empty";
    for (int n = 0; ch >= 0 && isTextSpace(static_cast<char>(ch)); ch = s.peek()) {
        if (++n > kLeadingSpace)
            return "it begins with more than " + std::to_string(kLeadingSpace) + " characters of white space";
        s.get();
    }
    if (ch < 0) return "the file holds only white space";
    std::string word;
    while (ch >= 0 && !isTextSpace(static_cast<char>(ch)) && word.size() <= kLongestWord) {
        word.push_back(static_cast<char>(s.get()));
        ch = s.peek();
    }
    if (word == "User") return "";
    auto byte = [&](std::size_t i) { return i < word.size() ? static_cast<unsigned char>(word[i]) : 0; };
    if ((byte(0) == 0xFF && byte(1) == 0xFE) || (byte(0) == 0xFE && byte(1) == 0xFF))
        return "it is Unicode (UTF-16) text, not ASCII";
    const bool longer = word.size() > kShown;
    word.resize(std::min(word.size(), kShown));
    // Bytes beyond ASCII are shown as escapes too: a byte-order mark before "User" must not pass
    // unseen in the message.
    std::string shown;
    for (char c : visible(word)) {
        if (static_cast<unsigned char>(c) < 0x80) {
            shown += c;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(c));
            shown += hex;
        }
    }
    return "its first word is \"" + shown + (longer ? "...\"" : "\"") + ", not \"User\"";
}

ExportFiles checkFiles(Console& con, const CharMatrix& DataFileName, int NumArrays, std::size_t openLimit,
                       const std::function<TextStream(int)>& source) {
    std::ostream& out = con.out;
    // The reason goes to standard error, after the dialogue's own text (which names the file
    // but not why) has been flushed.
    auto explain = [&](const std::string& name, const std::string& why) {
        if (con.err == nullptr) return;
        out.flush();
        *con.err << "virelda: " << name << ": " << why << "\n";
        con.err->flush();
    };
    ExportFiles files(openLimit);
    for (int a = 1; a <= NumArrays; ++a) {
        const std::string& name = DataFileName[a];
        if (!files.add(name, source(a))) {
            const int error = errno;
            out << "\aCannot open the array data file: <" << name << ">!\n"
                << "Press any key to exit the program.\n";
            explain(name, std::string("cannot be opened: ") + std::strerror(error));
            con.pressAnyKeyBeforeExit();
            throw ProgramExit{1};
        }
        if (std::string problem = firstWordProblem(files.use(a)); !problem.empty()) {
            out << "\n\a " << name << " is not a valid ASCII format QA output file!\n"
                << "\tCheck the User's Manual to see how to convert it a Unicode QA output file\n"
                << " to an ASCII format file.\n"
                << "\n"
                << "Press any key to exit the program.\n";
            explain(name, "not a QuantArray export: " + problem);
            con.pressAnyKeyBeforeExit();
            throw ProgramExit{1};
        }
    }
    return files;
}

}  // namespace

std::string exportNameProblem(const std::string& name) {
    struct Descriptor {
        int fd;
        ~Descriptor() {
            if (fd >= 0) ::close(fd);
        }
    } file{::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
    const int fd = file.fd;
    if (fd < 0) return "";  // the caller's own message
    struct stat st {};
    if (::fstat(fd, &st) != 0) return "";
    if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) return "";
    if (S_ISDIR(st.st_mode)) return "it is a folder";
    if (S_ISFIFO(st.st_mode)) {
        // Data waiting is read later; with none, a read tells a pipe that has a writer (which
        // would wait) from one without (at its end), and takes nothing.
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) return "";
        char ch = 0;
        ssize_t n = ::read(fd, &ch, 1);
        while (n < 0 && errno == EINTR) n = ::read(fd, &ch, 1);
        if (n == 0) return "it is a pipe that nobody writes to";
        return "";
    }
    if (S_ISCHR(st.st_mode)) {
        // A device must end soon (as /dev/null does); one that goes on giving data or waits for
        // it (/dev/zero, /dev/urandom, a terminal) is no export.
        constexpr std::size_t kProbe = std::size_t{1} << 16;
        char chunk[4096];
        for (std::size_t total = 0; total <= kProbe;) {
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n == 0) return "";
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return "it is a device that waits for input";
            total += static_cast<std::size_t>(n);
        }
        return "it is a device whose data never ends";
    }
    return "it is not a regular file";
}

ExportFiles checkExportFiles(Console& con, const CharMatrix& DataFileName, int NumArrays, std::size_t openLimit) {
    return checkFiles(con, DataFileName, NumArrays, openLimit,
                      [&](int a) { return TextStream::overFile(DataFileName[a]); });
}

ExportFiles checkExportFiles(Console& con, const CharMatrix& DataFileName, int NumArrays,
                             std::span<const std::string_view> texts) {
    return checkFiles(con, DataFileName, NumArrays, 0, [&](int a) {
        std::size_t i = static_cast<std::size_t>(a - 1);
        return i < texts.size() ? TextStream::overMemory(texts[i]) : TextStream::overFile("");
    });
}

// ---- Header of the first file, agreement of the others -------------------------------------

namespace {

// The fewest bytes one spot takes in an export: its line of the measurements section (a newline
// at least) and its data record, where each of the 5 leading integers, the channels' numbers and
// the 3 closing numbers takes a digit and a separator, and the gene name one character.
std::uint64_t shortestSpotBytes(int version, int channels) {
    const std::uint64_t perChannel = version == 3 ? 12 : 4;
    const std::uint64_t numbers = 5 + static_cast<std::uint64_t>(std::max(channels, 1)) * perChannel + 3;
    return 1 + 2 * numbers;  // the line, the numbers and the name, less the separator the file's last number may lack
}

}  // namespace

void readHeader(ExportFiles& files, Dimensions& dims, std::ostream& out) {
    HeaderValues first = readHeaderValues(files, 1, &out);
    out << "\n";
    // The messages about SpotNumber name its line.
    const std::uint64_t afterHeader = files.use(1).offset();
    auto atSpotNumber = [&] { files.use(1).seek(first.spotNumberEnd); };
    if (first.SpotNumber < 1) {
        atSpotNumber();
        damaged(files, 1, true,
                "SpotNumber = " + std::to_string(first.SpotNumber) + ": a file must hold at least one spot record.");
    }
    // Every spot takes a line of the measurements section and a record of the data section, in
    // which every number takes a digit and a separator: a header that promises more spots than
    // the rest of the file can hold at that size is damaged (and must not make the run allocate
    // for them).
    const std::uint64_t perSpot = shortestSpotBytes(first.Version, dims.NumChannels);
    auto tooMany = [&](std::uint64_t bytes) {
        atSpotNumber();
        damaged(files, 1, true,
                "SpotNumber = " + std::to_string(first.SpotNumber) + " is more spot records than the file's " +
                    std::to_string(bytes) + " bytes can hold.");
    };
    const std::uint64_t spots = static_cast<std::uint64_t>(first.SpotNumber);
    const std::uint64_t needed = spots * perSpot;  // SpotNumber is an int: no overflow
    if (auto size = files.use(1).size()) {
        if (*size < afterHeader || needed > *size - afterHeader) tooMany(*size);
    } else {
        // A pipe tells its length only as it is read: look that far ahead, in steps that double,
        // so that what is held stays within what the pipe really gives.
        TextStream& s = files.use(1);
        for (std::uint64_t want = std::uint64_t{1} << 16;; want *= 2) {
            const std::size_t n = static_cast<std::size_t>(std::min(want, needed));
            const std::size_t got = s.preview(n).size();
            if (got < n) tooMany(s.offset() + got);
            if (n == needed) break;
        }
    }
    dims.Version = first.Version;
    dims.SpotNumber = first.SpotNumber;

    // The run reads every file with the first file's layout: a later file must agree with it.
    for (int a = 2; a <= files.count(); ++a) {
        TextStream& s = files.use(a);
        std::uint64_t afterUser = s.offset();
        HeaderValues h = readHeaderValues(files, a, nullptr);
        if (h.Version != first.Version || h.SpotNumber != first.SpotNumber)
            ErrorMessage("The export file <" + files.name(a) + "> does not match the first file <" + files.name(1) +
                         ">: it has Version = " + std::to_string(h.Version) +
                         " and SpotNumber = " + std::to_string(h.SpotNumber) + ", the first file Version = " +
                         std::to_string(first.Version) + " and SpotNumber = " + std::to_string(first.SpotNumber) +
                         ". All the export files of a run must have the same layout.");
        if (!files.use(a).seek(afterUser)) damaged(files, a, false, "the file cannot be read again from its start.");
    }
}

// ---- Image sections ------------------------------------------------------------------------

namespace {

// The ten tab-separated fields of a channel line; fields 4 to 9 are not kept.
struct ChannelLine {
    std::string name;   // field 1
    std::string path;   // field 2
    std::string dye;    // field 3
    std::string label;  // field 10
};

// Fields 1 to 9: the first character is always taken, even a tab (an empty field is held as
// that tab); otherwise the field runs up to the next tab, which is consumed and not kept. The
// working buffers hold kFieldBufferWidth characters; the rest of a longer field is passed over.
bool readField(TextStream& s, std::string& field) {
    field.clear();
    int ch = s.get();
    if (ch < 0) return false;
    field.push_back(static_cast<char>(ch));
    if (ch == '\t') return true;
    return s.readUntil(field, kFieldBufferWidth, '\t') >= 0;
}

// Field 10: the first character is always taken; then up to the next newline (consumed, not
// kept) or tab (kept as the last character, the reader then standing right after it).
bool readLabel(TextStream& s, std::string& field) {
    field.clear();
    int ch = s.get();
    if (ch < 0) return false;
    field.push_back(static_cast<char>(ch));
    if (ch == '\n' || ch == '\t') return true;
    for (;;) {
        ch = s.get();
        if (ch < 0) return false;
        if (ch == '\n') return true;
        if (field.size() < static_cast<std::size_t>(kFieldBufferWidth)) field.push_back(static_cast<char>(ch));
        if (ch == '\t') return true;
    }
}

// False when the file ends inside the line.
bool readChannelLine(TextStream& s, ChannelLine& line) {
    std::string unused;
    bool ok = readField(s, line.name) && readField(s, line.path) && readField(s, line.dye);
    for (int f = 4; ok && f <= 9; ++f) ok = readField(s, unused);
    return ok && readLabel(s, line.label);
}

// The image file's name: the part of the path after its last backslash (the whole path when it
// has none).
std::string imageFileName(std::string_view path) {
    const std::string whole(cString(path));
    const std::size_t slash = whole.rfind('\\');
    return slash == std::string::npos ? whole : whole.substr(slash + 1);
}

// The image section of files 2 onward is looked for from this line on first (counted from the
// line of "User"), where the reader has always looked for it.
constexpr long kLaterImageLine = 28;

// Finds the image section of file a (2 onward), whose stream stands right after "User": its first
// "Begin Image" line from line 28 on, as ever; in a file that has none there (a header a line
// shorter, a section fewer before it), its first "Begin Image" line anywhere.
void findLaterImageSection(ExportFiles& files, int a) {
    TextStream& s = files.use(a);
    const std::uint64_t afterUser = s.offset();
    std::uint64_t from = afterUser;
    if (s.skipLines(kLaterImageLine - 1)) {
        from = s.offset();
        if (seekSection(s, "Image")) return;
    }
    // A pipe may no longer hold its beginning: the search from line 28 is then the one reported.
    if (s.seek(afterUser)) {
        from = afterUser;
        if (seekSection(s, "Image")) return;
    }
    sectionMissing(files, a, "Image", from);
}

// True when the line the stream stands at begins with the word "End" (the end of the image
// section, where a channel line was expected). Nothing is consumed.
bool endsImageSection(TextStream& s) {
    const std::string head = s.preview(4);
    return head.size() >= 3 && head.compare(0, 3, "End") == 0 && (head.size() == 3 || isTextSpace(head[3]));
}

// Ends the run: file a's image section lists fewer channels than the run has.
[[noreturn]] void fewerChannels(ExportFiles& files, int a, int fileChannels, int runChannels) {
    auto channels = [](int n) { return std::to_string(n) + (n == 1 ? " channel" : " channels"); };
    ErrorMessage("The export file <" + files.name(a) + "> (array " + std::to_string(a) + ") has " +
                 channels(fileChannels) + " (its image section ends after " +
                 (fileChannels == 0 ? std::string("its heading") : "the line of channel " + std::to_string(fileChannels)) +
                 "), but the run was asked for " + channels(runChannels) +
                 ". Answer the number of channels the export files have.");
}

}  // namespace

Design readImageSections(ExportFiles& files, const Dimensions& dims, const CharMatrix& DataFileName,
                         std::ostream& out) {
    Design design = allocateDesign(dims);
    for (int a = 1; a <= dims.NumArrays; ++a) {
        // File 1 stands at the end of its header; the others right after "User".
        if (a == 1)
            findSection(files, 1, "Image");
        else
            findLaterImageSection(files, a);
        skipOrFail(files, a, 2, "the heading of its image section");
        out << "  Data Set " << a << ":\t " << DataFileName[a] << "\n"
            << "Channel (Fluor.)\tImage Files:\n";
        ArrayLabels seen;
        // The channel lines end at the section's "End" line: a file with fewer channels than the
        // run's would otherwise have the lines after its section read as channels.
        int fileChannels = -1;
        for (int c = 1; c <= dims.NumChannels; ++c) {
            if (fileChannels < 0 && endsImageSection(files.use(a))) fileChannels = c - 1;
            ChannelLine line;
            if (!readChannelLine(files.use(a), line)) {
                if (fileChannels >= 0) fewerChannels(files, a, fileChannels, dims.NumChannels);
                damaged(files, a, true,
                        "the file ends inside the line of channel " + std::to_string(c) + " of its image section.");
            }
            detectChannel(a, c, cString(line.label), design, dims, seen, out);
            design.ChannelName[a].set(c, cString(line.name));
            design.Dye[a].set(c, cString(line.dye));
            design.ImageFile[a].set(c, imageFileName(line.path));
        }
        if (fileChannels < 0) {
            finishArray(a, design, dims, seen, DataFileName[a], out);
            continue;
        }
        // The summary of the array is printed as for any array; the labels it found are those of
        // lines that are no channels, so the message is about the number of channels instead.
        try {
            finishArray(a, design, dims, seen, DataFileName[a], out);
        } catch (const Fatal&) {
        }
        fewerChannels(files, a, fileChannels, dims.NumChannels);
    }
    return design;
}

// ---- Data sections -------------------------------------------------------------------------

namespace {

// Which number of a spot record was being read, for messages.
enum class Item { Leading, Channel, Closing };

std::string describe(Item item, int index, int c, int perChannel, int spot, int spots) {
    std::string where = " in spot record " + std::to_string(spot) + " of " + std::to_string(spots);
    switch (item) {
        case Item::Leading:
            return "integer " + std::to_string(index) + " of the 5 that begin a record" + where;
        case Item::Channel:
            if (index == 3) return "the intensity of channel " + std::to_string(c) + where;
            if (index == 4) return "the background of channel " + std::to_string(c) + where;
            return "number " + std::to_string(index) + " of the " + std::to_string(perChannel) + " of channel " +
                   std::to_string(c) + where;
        case Item::Closing:
            return "number " + std::to_string(index) + " of the 3 that end a record" + where;
    }
    return where;
}

[[noreturn]] void recordFailure(ExportFiles& files, int a, Number status, Item item, int index, int c,
                                int perChannel, int spot, int spots) {
    badNumber(files, a, status, describe(item, index, c, perChannel, spot, spots), item == Item::Leading);
}

[[noreturn]] void notFinite(ExportFiles& files, int a, const std::string& what) {
    damaged(files, a, true, what + " is not a finite number.");
}

}  // namespace

namespace {
// Compares spot `spot`'s name in a later file with array 1's. While every file so far has agreed
// with array 1, GeneName still holds array 1's names (each file replaced them with equal ones);
// at the first difference they are copied aside, before this file's names replace them.
void compareWithArrayOne(ExportFiles& files, const CharMatrix& GeneName, int spot, const std::string& held,
                         NameMismatch& mismatch) {
    const CharMatrix& reference = files.arrayOneNames.capacity() != 0 ? files.arrayOneNames : GeneName;
    if (reference[spot] == held) [[likely]]
        return;
    if (mismatch.spots++ == 0) {
        mismatch.firstSpot = spot;
        mismatch.arrayOne = reference[spot];
        mismatch.here = held;
    }
    if (files.arrayOneNames.capacity() == 0) files.arrayOneNames = GeneName;
}

// Array a's gene names, read into `names`, become the run's GeneName (the last file's names
// are kept); before that, a later file's names are compared with array 1's. `names` gets the
// table GeneName held, for the next file to be read into.
NameMismatch keepNames(ExportFiles& files, int a, CharMatrix& GeneName, CharMatrix& names) {
    NameMismatch mismatch;
    if (a > 1)
        for (long spot = names.first(); spot <= names.last(); ++spot)
            compareWithArrayOne(files, GeneName, static_cast<int>(spot), names[spot], mismatch);
    std::swap(GeneName, names);
    return mismatch;
}

// Bytes of buffered text a spot record is looked for in; a longer record takes the general path.
constexpr std::size_t kQuickRecordBytes = 2048;

// White space inside a line: what the stream's skipSpace passes over, the newline aside.
inline bool isLineSpace(char ch) { return ch != '\n' && isTextSpace(ch); }

// Reads spot record `spot` in one piece from the buffered text when it has the common form: the
// whole record on one line, its five integers of up to nine digits, its numbers plain decimals
// (plainDecimal, which gives the standard conversion's bits) each followed by white space, the
// gene name ended by a tab on that line. It then stores what the general path stores and leaves
// the stream where that path leaves it, after the record's last number. For anything else it
// returns false having consumed nothing but the white space before the record; the general path
// then reads the record and reports whatever is wrong with it.
bool quickRecord(TextStream& s, int spot, int NC, int perChannel, CharMatrix& names, double* const* row,
                 float* const* back, int* const* place) {
    using decimal_detail::isDigit;
    if (!s.skipSpace()) return false;
    const std::string_view text = s.ahead(kQuickRecordBytes);
    const char* p = text.data();
    const void* newline = std::memchr(p, '\n', text.size());
    if (newline == nullptr) return false;
    const char* const nl = static_cast<const char*>(newline);
    auto skipBlanks = [&] {
        while (p != nl && isLineSpace(*p)) ++p;
    };
    // A number that ends at white space (or at the line's end).
    auto endsWell = [&](const char* e) { return e != nullptr && (e == nl || isLineSpace(*e)); };

    int integers[6] = {};
    for (int i = 1; i <= 5; ++i) {
        skipBlanks();
        const bool negative = p != nl && *p == '-';
        if (negative) ++p;
        const char* digits = p;
        int v = 0;
        while (p != nl && isDigit(*p) && p - digits < 9) v = v * 10 + (*p++ - '0');
        if (p == digits || p == nl || !isLineSpace(*p)) return false;
        integers[i] = negative ? -v : v;
    }
    // The character after the fifth integer, then the name up to the next tab.
    ++p;
    if (p == nl || *p == '\t') return false;
    const void* tab = std::memchr(p, '\t', static_cast<std::size_t>(nl - p));
    if (tab == nullptr) return false;
    std::string_view name(p, static_cast<std::size_t>(static_cast<const char*>(tab) - p));
    name = name.substr(0, static_cast<std::size_t>(kGeneNameWidth));
    p = static_cast<const char*>(tab) + 1;

    double intensity[6] = {}, background[6] = {};
    for (int c = 1; c <= NC; ++c) {
        for (int j = 1; j <= perChannel; ++j) {
            skipBlanks();
            const char* e = j == 3   ? plainDecimal(p, nl, intensity[c])
                            : j == 4 ? plainDecimal(p, nl, background[c])
                                     : plainDecimalEnd(p, nl);
            if (!endsWell(e)) return false;
            p = e;
        }
    }
    for (int k = 1; k <= 3; ++k) {
        skipBlanks();
        const char* e = plainDecimalEnd(p, nl);
        if (!endsWell(e)) return false;
        p = e;
    }

    for (int i = 2; i <= 5; ++i)
        if (place[i]) place[i][spot - 1] = integers[i];
    names.set(spot, cString(name));
    for (int c = 1; c <= NC; ++c) {
        row[c][spot - 1] = intensity[c] - background[c];  // finite: plain decimals are below 2^53 * 10^22
        if (back[c]) back[c][spot - 1] = static_cast<float>(background[c]);
    }
    s.consume(static_cast<std::size_t>(p - text.data()));
    return true;
}

// Reads array a's measurements and data sections: the gene names into `names` (allocated like
// GeneName) and the intensities into Intensity[a]; then closes the file. Touches nothing of the
// other arrays: the arrays are read in parallel.
void readRecords(ExportFiles& files, int a, const Dimensions& dims, CharMatrix& names, DArray& Intensity,
                 ExportExtras* extras = nullptr) {
    const int S = dims.SpotNumber;
    const int NC = dims.NumChannels;
    const int perChannel = dims.Version == 3 ? 12 : 4;
    files.beginReading(a);
    TextStream& s = files.use(a);

    // The measurements section is passed over.
    findSection(files, a, "Measurements");
    skipOrFail(files, a, 2, "the heading of its measurements section");
    int number = 0;
    if (Number st = s.integer(number); st != Number::Ok && st != Number::Range)
        badNumber(files, a, st, "the number of the first measurement record", true);
    if (!s.skipLines(static_cast<long>(S) + 1))
        damaged(files, a, true,
                "the file ends inside its measurements section, which holds SpotNumber = " + std::to_string(S) +
                    " records.");

    findSection(files, a, "Data");
    skipOrFail(files, a, 2, "the heading of its data section");

    double* row[6] = {};
    for (int c = 1; c <= NC; ++c) row[c] = Intensity[a][c].span(1, static_cast<std::size_t>(S)).data();
    // The extras of this array: its backgrounds, and array 1's places.
    float* back[6] = {};
    int* place[6] = {};
    if (extras) {
        // Each array's backgrounds are made by the task that reads it, so that their first
        // writing is shared among the threads too.
        for (int c = 1; c <= NC; ++c) {
            std::vector<float>& b = extras->background[static_cast<std::size_t>((a - 1) * NC + (c - 1))];
            b.resize(static_cast<std::size_t>(std::max(S, 0)));
            back[c] = b.data();
        }
        if (a == 1) {
            place[2] = extras->gridRow.data();
            place[3] = extras->gridColumn.data();
            place[4] = extras->row.data();
            place[5] = extras->column.data();
        }
    }

    std::string name;
    name.reserve(64);
    for (int spot = 1; spot <= S; ++spot) {
        if (quickRecord(s, spot, NC, perChannel, names, row, back, place)) [[likely]]
            continue;
        for (int i = 1; i <= 5; ++i) {
            int value = 0;
            Number st = s.integer(value);
            if (st != Number::Ok && st != Number::Range) [[unlikely]]
                recordFailure(files, a, st, Item::Leading, i, 0, perChannel, spot, S);
            if (place[i]) place[i][spot - 1] = value;
        }
        // The one character after the fifth integer (the tab), then the gene name.
        int ch = s.get();
        if (ch >= 0) ch = s.get();
        if (ch < 0) [[unlikely]]
            damaged(files, a, true,
                    "the file ends where the gene name of spot record " + std::to_string(spot) + " of " +
                        std::to_string(S) + " was expected.");
        name.assign(1, static_cast<char>(ch));
        if (ch != '\t' && s.readUntil(name, kGeneNameWidth, '\t') < 0) [[unlikely]]
            damaged(files, a, true,
                    "the file ends inside the gene name of spot record " + std::to_string(spot) + " of " +
                        std::to_string(S) + ".");
        names.set(spot, cString(name));

        for (int c = 1; c <= NC; ++c) {
            double intensity = 0, background = 0;
            for (int j = 1; j <= perChannel; ++j) {
                if (j == 3 || j == 4) {
                    double v = 0;
                    Number st = s.real(v);
                    if (st != Number::Ok || !std::isfinite(v)) [[unlikely]] {
                        if (st == Number::Ok)
                            notFinite(files, a, describe(Item::Channel, j, c, perChannel, spot, S));
                        recordFailure(files, a, st, Item::Channel, j, c, perChannel, spot, S);
                    }
                    (j == 3 ? intensity : background) = v;
                } else if (Number st = s.skipReal(); st != Number::Ok) [[unlikely]] {
                    recordFailure(files, a, st, Item::Channel, j, c, perChannel, spot, S);
                }
            }
            double value = intensity - background;
            if (!std::isfinite(value)) [[unlikely]]
                notFinite(files, a,
                          "intensity minus background of channel " + std::to_string(c) + " in spot record " +
                              std::to_string(spot));
            row[c][spot - 1] = value;
            if (back[c]) back[c][spot - 1] = static_cast<float>(background);
        }
        for (int k = 1; k <= 3; ++k) {
            if (Number st = s.skipReal(); st != Number::Ok) [[unlikely]]
                recordFailure(files, a, st, Item::Closing, k, 0, perChannel, spot, S);
        }
    }
    files.close(a);
}
}  // namespace

NameMismatch readDataSection(ExportFiles& files, int a, const Dimensions& dims, CharMatrix& GeneName,
                             DArray& Intensity) {
    CharMatrix names = cmatrix(1, dims.SpotNumber, static_cast<long>(GeneName.capacity()));
    readRecords(files, a, dims, names, Intensity);
    return keepNames(files, a, GeneName, names);
}

void readDataSections(ExportFiles& files, const Dimensions& dims, CharMatrix& GeneName, DArray& Intensity,
                      const std::function<void(int a, const NameMismatch&)>& afterArray, ExportExtras* extras) {
    const auto arrays = static_cast<std::size_t>(std::max(dims.NumArrays, 0));
    if (extras) {
        const auto spots = static_cast<std::size_t>(std::max(dims.SpotNumber, 0));
        extras->background.assign(arrays * static_cast<std::size_t>(dims.NumChannels), std::vector<float>());
        for (std::vector<int>* place : {&extras->gridRow, &extras->gridColumn, &extras->row, &extras->column})
            place->assign(spots, 0);
    }
    // Each array's names wait in `names` from its reading until its turn comes; a task that
    // failed leaves `read` false.
    std::vector<CharMatrix> names(arrays);
    std::vector<char> read(arrays, 0);
    // Taken once: GeneName itself is replaced by the deliveries while tasks run.
    const long width = static_cast<long>(GeneName.capacity());
    // Tables of names that have served (GeneName's earlier ones), to be read into again: every
    // spot's name is set anew, and the strings keep their room.
    std::mutex spareMutex;
    std::vector<CharMatrix> spare;
    // Every file being read holds a descriptor: no more arrays are under way than the files
    // may hold at once.
    const std::size_t window = std::min<std::size_t>(2 * static_cast<std::size_t>(threadCount()), files.openLimit());
    parallelOrdered(
        arrays,
        [&](std::size_t task) {
            const int a = static_cast<int>(task) + 1;
            CharMatrix table;
            {
                std::lock_guard lock(spareMutex);
                if (!spare.empty()) {
                    table = std::move(spare.back());
                    spare.pop_back();
                }
            }
            if (table.capacity() == 0) {
                // A worker's table of names comes from a block that goes back to the system when
                // the table is freed: from the worker's heap, it would be kept there for nothing,
                // and the run's memory would grow with the threads.
                const std::size_t bytes =
                    detail::blockPiece(static_cast<std::size_t>(dims.SpotNumber) + 1, sizeof(std::string));
                detail::TableBlockScope block(onWorker() ? bytes : 0, detail::kTaskBlockMinimum);
                table = cmatrix(1, dims.SpotNumber, width);
            }
            readRecords(files, a, dims, table, Intensity, extras);
            names[task] = std::move(table);
            read[task] = 1;
        },
        [&](std::size_t task) {
            if (!read[task]) return;
            const int a = static_cast<int>(task) + 1;
            const NameMismatch mismatch = keepNames(files, a, GeneName, names[task]);
            {
                std::lock_guard lock(spareMutex);
                spare.push_back(std::move(names[task]));
            }
            if (afterArray) afterArray(a, mismatch);
        },
        std::max<std::size_t>(window, 1));
}

}  // namespace virelda
