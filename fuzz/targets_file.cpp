// Fuzz target: the targets file reader, without a control (the sample on every array) and with
// one. The control given is taken from the input's first line when that line is a comment
// ("#" and the name, a line the reader itself skips); otherwise it is "mock".
//
// A fault is one line that names the file. A file that is read names two dye columns or more,
// a distinct scan per array (beside the targets file), and a control and cases that every array
// carries once each, one per dye. Reading it again with the control it chose gives the same, and
// reading it with a case as the control gives the same arrays with the two exchanged.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "input/targets.hpp"

namespace {

using namespace virelda;

const std::string kFile = "experiment/targets.txt";

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "broken invariant: %s\n", what);
        std::abort();
    }
}

void checkFault(const std::string& fault) {
    check(fault.starts_with(kFile), "a fault names the file");
    check(fault.find('\n') == std::string::npos, "a fault is one line");
}

void checkTargets(const Targets& t) {
    check(t.file == kFile, "file name kept");
    const std::size_t arrays = t.rows.size();
    check(arrays >= 1, "an array at least");
    check(t.lines.size() == arrays && t.fileNames.size() == arrays && t.samples.size() == arrays,
          "every per-array table as long as the rows");
    check(t.dyes.size() >= 2, "two dyes or more");
    check(std::find(t.columns.begin(), t.columns.end(), "FileName") != t.columns.end(), "a FileName column");
    for (const std::string& dye : t.dyes) {
        check(isDyeColumn(dye), "dye columns are dyes'");
        check(std::count(t.dyes.begin(), t.dyes.end(), dye) == 1, "each dye once");
    }
    check(!t.control.empty(), "a control");
    check(!t.cases.empty(), "a case at least");
    check(t.cases.size() + 1 == t.dyes.size(), "the control and each case in one dye of every array");
    check(std::find(t.cases.begin(), t.cases.end(), t.control) == t.cases.end(), "the control is no case");
    for (std::size_t r = 0; r < arrays; ++r) {
        check(t.rows[r].size() == t.columns.size(), "a cell per column");
        check(r == 0 || t.lines[r] > t.lines[r - 1], "rows in file order");
        check(t.fileNames[r].starts_with("experiment/") || t.fileNames[r].starts_with("/"),
              "scans beside the targets file");
        check(std::count(t.fileNames.begin(), t.fileNames.end(), t.fileNames[r]) == 1, "a scan once");
        const std::vector<std::string>& samples = t.samples[r];
        check(samples.size() == t.dyes.size(), "a sample per dye");
        check(std::count(samples.begin(), samples.end(), t.control) == 1, "the control once on every array");
        for (const std::string& c : t.cases)
            check(std::count(samples.begin(), samples.end(), c) == 1, "every case once on every array");
    }
}

bool same(const Targets& a, const Targets& b) {
    return a.columns == b.columns && a.rows == b.rows && a.lines == b.lines && a.fileNames == b.fileNames &&
           a.dyes == b.dyes && a.samples == b.samples && a.control == b.control && a.cases == b.cases;
}

std::optional<Targets> read(std::string_view text, const std::optional<std::string>& control) {
    Targets t;
    if (const std::optional<std::string> fault = readTargets(text, kFile, control, t)) {
        checkFault(*fault);
        return std::nullopt;
    }
    checkTargets(t);
    if (control) check(t.control == *control, "the control given");
    return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string control = "mock";
    if (!text.empty() && text.front() == '#') {
        control = std::string(text.substr(1, text.find('\n') - 1));
        if (!control.empty() && control.back() == '\r') control.pop_back();
    }

    const std::optional<Targets> chosen = read(text, std::nullopt);
    const std::optional<Targets> given = read(text, control);
    if (chosen) {
        const std::optional<Targets> again = read(text, chosen->control);
        check(again && same(*chosen, *again), "the control it chose, given, reads the same");
        if (given && given->control == chosen->control) check(same(*chosen, *given), "the same control reads the same");
    }
    if (given) {
        // Every array carries every sample once: any case of the experiment can be its control.
        const std::optional<Targets> swapped = read(text, given->cases.front());
        check(swapped && swapped->samples == given->samples, "a case as the control reads the same arrays");
        check(swapped->cases.size() == given->cases.size() &&
                  std::count(swapped->cases.begin(), swapped->cases.end(), given->control) == 1,
              "the control becomes a case");
    }
    return 0;
}
