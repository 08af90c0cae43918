#include "input/scanner_experiment.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>

#include "input/design.hpp"
#include "input/reader.hpp"
#include "input/text.hpp"
#include "numeric/fatal.hpp"
#include "numeric/parallel.hpp"

namespace virelda {

namespace {

constexpr double kMissing = std::numeric_limits<double>::quiet_NaN();
constexpr std::size_t kHeadBytes = 8192;

// A file's whole text in a buffer that is read into again for the next file. The buffer is not
// cleared before a file is read into it: a scanner file is megabytes, and clearing them first
// took as long as reading them.
struct FileText {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
    std::size_t room = 0;
    std::string_view view() const { return std::string_view(bytes.get(), size); }
};

// The whole file, read straight into `text` (made larger when the file's size, where it has
// one, does not fit).
void readFile(const std::string& name, FileText& text) {
    if (const std::string problem = exportNameProblem(name); !problem.empty())
        ErrorMessage(name + ": cannot be read: " + problem);
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) ErrorMessage(name + ": cannot be opened: " + std::strerror(errno));
    struct stat st {};
    const std::size_t wanted =
        ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<std::size_t>(st.st_size) + 1 : std::size_t{1} << 16;
    text.size = 0;
    if (text.room < wanted) {
        text.bytes.reset();
        text.bytes.reset(new char[wanted]);
        text.room = wanted;
    }
    for (;;) {
        if (text.size == text.room) {
            std::unique_ptr<char[]> larger(new char[2 * text.room]);
            std::memcpy(larger.get(), text.bytes.get(), text.size);
            text.bytes = std::move(larger);
            text.room *= 2;
        }
        const ssize_t n = ::read(fd, text.bytes.get() + text.size, text.room - text.size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            ErrorMessage(name + ": cannot be read: " + std::strerror(error));
        }
        if (n == 0) break;
        text.size += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

// The file buffers of the tasks, each given to the next task once its file has been taken in:
// only as many are made as files are read at once.
class FileTexts {
public:
    FileText take() {
        std::lock_guard lock(mutex_);
        if (spare_.empty()) return {};
        FileText text = std::move(spare_.back());
        spare_.pop_back();
        return text;
    }
    void give(FileText&& text) {
        std::lock_guard lock(mutex_);
        spare_.push_back(std::move(text));
    }

private:
    std::mutex mutex_;
    std::vector<FileText> spare_;
};

// Where every run spot lies in each array's rows: -1 for a place that fills up a gene.
struct Layout {
    std::vector<int> rowOne;          // [s - 1]: the row of array 1
    std::vector<int> spotOfRow;       // [r]: the place (s - 1) of array 1's row r; every row has one
    int fitSpots = 0;                 // regular places, before the controls
    int genes = 0;
    int replicates = 0;
};

// The most places the genes by probe ID may take, as a multiple of the spots they hold: beyond
// it, one probe with far more spots than the others would fill every other gene up with empty
// places.
constexpr std::size_t kMostPlacesPerSpot = 4;

// Genes by probe ID, in order of first appearance; spots without an ID go to `apart`.
std::vector<std::vector<int>> probeGroups(const ScannerArray& one, const std::vector<int>& regular, std::vector<int>& apart) {
    std::unordered_map<std::string_view, std::size_t> group;
    std::vector<std::vector<int>> genes;
    for (int r : regular) {
        const std::string_view id = one.ids[static_cast<std::size_t>(r)];
        if (id.empty()) {
            apart.push_back(r);
            continue;
        }
        const auto [it, added] = group.emplace(id, genes.size());
        if (added) genes.emplace_back();
        genes[it->second].push_back(r);
    }
    return genes;
}

Layout layoutOf(const ScannerArray& one, int replicates, bool byName) {
    Layout layout;
    std::vector<int> regular, apart;
    for (int r = 0; r < one.spots(); ++r) (one.marks[static_cast<std::size_t>(r)] & kSpotControl ? apart : regular).push_back(r);
    if (!byName) {
        layout.rowOne = regular;
        layout.replicates = replicates;
        layout.genes = static_cast<int>(regular.size()) / replicates;
    } else {
        std::vector<int> noId;
        const std::vector<std::vector<int>> genes = probeGroups(one, regular, noId);
        apart.insert(apart.begin(), noId.begin(), noId.end());
        std::size_t most = 1, largest = 0;
        for (std::size_t g = 0; g < genes.size(); ++g)
            if (genes[g].size() > most) most = genes[largest = g].size();
        const std::size_t held = regular.size() - noId.size();
        if (genes.size() * most > kMostPlacesPerSpot * held + 1000)
            ErrorMessage("--replicates by-name: the probe \"" + visible(one.ids[static_cast<std::size_t>(genes[largest].front())]) +
                         "\" has " + std::to_string(most) + " spots in " + one.file + ", so each of its " +
                         std::to_string(genes.size()) + " genes would take " + std::to_string(most) +
                         " places for the " + std::to_string(held) + " spots of all; give the number of replicated "
                         "spots in a row instead");
        for (const auto& g : genes) {
            layout.rowOne.insert(layout.rowOne.end(), g.begin(), g.end());
            layout.rowOne.insert(layout.rowOne.end(), most - g.size(), -1);
        }
        layout.replicates = static_cast<int>(most);
        layout.genes = static_cast<int>(genes.size());
    }
    // Control features, and by name the spots without a probe ID, after the genes.
    layout.fitSpots = static_cast<int>(layout.rowOne.size());
    layout.rowOne.insert(layout.rowOne.end(), apart.begin(), apart.end());
    layout.spotOfRow.assign(static_cast<std::size_t>(one.spots()), -1);
    for (std::size_t s = 0; s < layout.rowOne.size(); ++s)
        if (const int r = layout.rowOne[s]; r >= 0) layout.spotOfRow[static_cast<std::size_t>(r)] = static_cast<int>(s);
    return layout;
}

// For array `a`, the row that holds each row of array 1: the same row when both list the same
// probes in the same order, otherwise the k-th spot of a probe ID to the k-th of array 1.
std::vector<int> matchRows(const ScannerArray& one, const ScannerArray& other) {
    std::vector<int> rows(one.ids.size());
    if (one.ids == other.ids) {
        for (std::size_t r = 0; r < rows.size(); ++r) rows[r] = static_cast<int>(r);
        return rows;
    }
    if (other.spots() != one.spots())
        ErrorMessage(other.file + " holds " + std::to_string(other.spots()) + " spots and " + one.file + " " +
                     std::to_string(one.spots()) + ": the scans of one run hold the same probes");
    std::unordered_map<std::string_view, std::vector<int>> rowsOf;
    for (int r = other.spots() - 1; r >= 0; --r) rowsOf[other.ids[static_cast<std::size_t>(r)]].push_back(r);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        auto it = rowsOf.find(one.ids[r]);
        if (it == rowsOf.end() || it->second.empty())
            ErrorMessage(other.file + " has no spot of the probe \"" + visible(one.ids[r]) + "\" to match line " +
                         std::to_string(one.lines[r]) + " of " + one.file +
                         ": the scans of one run hold the same probes");
        rows[r] = it->second.back();
        it->second.pop_back();
    }
    return rows;
}

std::string baseName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The channel's short name: the wavelength column's stem (F635) or the colour.
std::string channelName(const ScannerArray& scan, int c) {
    const std::string& column = scan.columns[static_cast<std::size_t>(c)];
    if (scan.format == ScanFormat::FeatureExtraction) return column.front() == 'r' ? "red" : "green";
    return column.substr(0, column.find(' '));
}

// Control and case channels of array a, from the targets file's samples or, without one, the
// Cy3 channel as the control.
void assignChannels(int a, const ScannerArray& scan, const Dimensions& dims, const Targets* targets, Design& design) {
    for (int c = 1; c <= dims.NumChannels; ++c) {
        const std::string& dye = scan.dyes[static_cast<std::size_t>(c - 1)];
        if (!targets) {
            if (stricmp(dye, "Cy3") == 0) design.ControlChannel[a] = c;
            else design.Case[a][1] = c;
            continue;
        }
        std::size_t d = 0;
        while (d < targets->dyes.size() && stricmp(targets->dyes[d], dye) != 0) ++d;
        if (d == targets->dyes.size())
            ErrorMessage(scan.file + ": its channel " + std::to_string(c) + " is dyed " + dye + ", a dye the targets file " +
                         targets->file + " has no column for");
        const std::string& sample = targets->samples[static_cast<std::size_t>(a - 1)][d];
        if (sample == targets->control) {
            design.ControlChannel[a] = c;
            continue;
        }
        const auto k = std::find(targets->cases.begin(), targets->cases.end(), sample) - targets->cases.begin();
        design.Case[a][static_cast<int>(k) + 1] = c;
    }
    bool complete = design.ControlChannel[a] > 0;
    for (int k = 1; k <= dims.NumCases; ++k) complete = complete && design.Case[a][k] > 0;
    if (!complete)
        ErrorMessage(scan.file + ": its dyes (" + scan.dyes[0] + ", " + scan.dyes[1] + ") do not give one control " +
                     (targets ? std::string("and every case of the targets file")
                              : std::string("channel (Cy3, without a targets file) and one case")));
}

void printArray(std::ostream& out, int a, const ScannerArray& scan, int spots, const Design& design,
                const Dimensions& dims, int flagged, bool keepFlagged) {
    out << "  Data Set " << a << ":\t " << scan.file << "\n" << formatName(scan.format) << ": " << spots
        << " spots; channels";
    for (int c = 0; c < scan.channels(); ++c)
        out << (c ? ", " : " ") << c + 1 << " " << scan.dyes[static_cast<std::size_t>(c)] << " ("
            << scan.columns[static_cast<std::size_t>(c)] << ")";
    out << "; " << flagged << (flagged == 1 ? " spot" : " spots") << " flagged"
        << (flagged == 0 ? "" : keepFlagged ? ", kept" : ", left out") << "\n";
    out << "ControlChannel[" << a << "]=" << design.ControlChannel[a] << "\n";
    for (int k = 1; k <= dims.NumCases; ++k) out << "Case[" << a << "][" << k << "]=" << design.Case[a][k] << "\n";
    out << "\n\n";
}

// The scan whose whole text is `text`, read whole.
ScannerArray readScan(std::string_view text, const std::string& name, const Dimensions& dims, Foreground foreground) {
    ScannerArray scan = readScannerFile(text, name, foreground);
    if (scan.channels() != dims.NumChannels)
        ErrorMessage(name + " holds " + std::to_string(scan.channels()) + " channels; the run has " +
                     std::to_string(dims.NumChannels));
    return scan;
}

SpotPlaces placesOf(const ScannerArray& one, const Layout& layout) {
    const std::size_t spots = layout.rowOne.size();
    SpotPlaces p;
    p.id.assign(spots + 1, std::string());
    p.line.assign(spots + 1, 0);
    p.block.assign(spots + 1, 0);
    p.row.assign(spots + 1, 0);
    p.column.assign(spots + 1, 0);
    for (std::size_t s = 0; s < spots; ++s) {
        const int r = layout.rowOne[s];
        if (r < 0) {
            p.id[s + 1] = p.id[s];  // a place that fills up a gene follows its gene's spots
            continue;
        }
        const auto ur = static_cast<std::size_t>(r);
        p.id[s + 1] = one.ids[ur];
        p.line[s + 1] = one.lines[ur];
        p.block[s + 1] = one.block[ur];
        p.row[s + 1] = one.row[ur];
        p.column[s + 1] = one.column[ur];
    }
    return p;
}

// What the console and the report count of an array's spots.
struct SpotCounts {
    int flagged = 0, missing = 0, saturated = 0;
};

// Array a's counts, format and design entries; returns the lines the console shows for it.
std::string describeArray(int a, const ScannerArray& scan, int spots, const SpotCounts& counts,
                          const ScanSettings& settings, const Dimensions& dims, ScannerExperiment& e) {
    const auto ua = static_cast<std::size_t>(a - 1);
    e.formats[ua] = scan.format;
    e.flagged[ua] = counts.flagged;
    e.saturated[ua] = counts.saturated;
    e.missing[ua] = counts.missing;
    for (int c = 1; c <= dims.NumChannels; ++c) {
        e.design.ChannelName[a].set(c, channelName(scan, c - 1));
        e.design.Dye[a].set(c, scan.dyes[static_cast<std::size_t>(c - 1)]);
        e.design.ImageFile[a].set(c, baseName(scan.file));
    }
    assignChannels(a, scan, dims, settings.targets, e.design);
    std::ostringstream text;
    printArray(text, a, scan, spots, e.design, dims, counts.flagged, settings.keepFlagged);
    return text.str();
}

// Array a's backgrounds, made by the task that takes the array in.
void sizeBackgrounds(int a, const Layout& layout, const ScanSettings& settings, const Dimensions& dims,
                     ScannerExperiment& e) {
    if (!settings.keepBackground) return;
    const auto ua = static_cast<std::size_t>(a - 1);
    for (int c = 0; c < dims.NumChannels; ++c)
        e.background[ua * static_cast<std::size_t>(dims.NumChannels) + static_cast<std::size_t>(c)].resize(
            layout.rowOne.size());
}

// Array a's intensities, names (the last array's are kept), design entries and counts from the
// whole scan; returns the lines the console shows for it.
std::string takeArray(int a, const ScannerArray& scan, const ScannerArray& one, const Layout& layout,
                      const ScanSettings& settings, const Dimensions& dims, ScannerExperiment& e) {
    const std::vector<int> rows = matchRows(one, scan);
    const auto ua = static_cast<std::size_t>(a - 1);
    sizeBackgrounds(a, layout, settings, dims, e);
    SpotCounts counts;
    for (std::uint8_t m : scan.marks) {
        counts.flagged += (m & kSpotFlagged) ? 1 : 0;
        counts.saturated += (m & kSpotSaturated) ? 1 : 0;
    }
    for (std::size_t s = 0; s < layout.rowOne.size(); ++s) {
        const int r1 = layout.rowOne[s];
        const int r = r1 < 0 ? -1 : rows[static_cast<std::size_t>(r1)];
        const auto ur = static_cast<std::size_t>(r);
        const bool gone = r < 0 || ((scan.marks[ur] & kSpotFlagged) && !settings.keepFlagged);
        counts.missing += gone ? 1 : 0;
        for (int c = 1; c <= dims.NumChannels; ++c) {
            const auto uc = static_cast<std::size_t>(c - 1);
            e.Intensity[a][c][static_cast<long>(s) + 1] = gone ? kMissing : scan.foreground[uc][ur] - scan.background[uc][ur];
            if (settings.keepBackground)
                e.background[(ua * static_cast<std::size_t>(dims.NumChannels)) + uc][s] =
                    gone ? std::numeric_limits<float>::quiet_NaN() : static_cast<float>(scan.background[uc][ur]);
        }
        // The run keeps the last scan's names; a place that fills up a gene takes its gene's.
        if (a == dims.NumArrays) {
            const std::string_view name = r >= 0 ? scan.names[ur] : std::string_view(e.GeneName[static_cast<long>(s)]);
            e.GeneName.set(static_cast<long>(s) + 1, name.empty() ? std::string_view("\t") : name);
        }
    }
    return describeArray(a, scan, scan.spots(), counts, settings, dims, e);
}

// Array a taken into the run's tables row by row as its file is read, without a table of its
// own, when its rows hold array 1's probes in array 1's order (the common case) and its channels
// are the run's. Otherwise returns false, having written nothing that the reading of the whole
// scan (readScan, takeArray) does not write again: that reading then gives the same results and
// ends the run with the same message where the scan is damaged, or matched to array 1 another
// way. A damaged row before the first row that does not match ends the run here, as the whole
// reading would.
bool takeRows(int a, std::string_view text, const std::string& name, const ScannerArray& one, const Layout& layout,
              const ScanSettings& settings, const Dimensions& dims, ScannerExperiment& e, std::string& shown) {
    ScanRows rows(text, name, settings.foreground);
    const ScannerArray& scan = rows.header();
    if (scan.channels() != dims.NumChannels) return false;
    const auto ua = static_cast<std::size_t>(a - 1);
    const auto channels = static_cast<std::size_t>(dims.NumChannels);
    const auto spots = layout.rowOne.size();
    sizeBackgrounds(a, layout, settings, dims, e);
    std::vector<double*> intensity(channels);
    std::vector<float*> background(channels);
    for (std::size_t c = 0; c < channels; ++c) {
        intensity[c] = e.Intensity[a][static_cast<long>(c) + 1].span(1, spots).data();
        if (settings.keepBackground) background[c] = e.background[ua * channels + c].data();
    }
    const bool names = a == dims.NumArrays;
    const std::size_t rowsOfOne = one.ids.size();
    SpotCounts counts;
    ScanRow spot;
    std::size_t r = 0;
    for (; rows.next(spot); ++r) {
        if (r == rowsOfOne || spot.id != one.ids[r]) return false;
        const auto s = static_cast<std::size_t>(layout.spotOfRow[r]);
        const bool flagged = (spot.marks & kSpotFlagged) != 0;
        counts.flagged += flagged ? 1 : 0;
        counts.saturated += (spot.marks & kSpotSaturated) ? 1 : 0;
        const bool gone = flagged && !settings.keepFlagged;
        counts.missing += gone ? 1 : 0;
        for (std::size_t c = 0; c < channels; ++c) {
            intensity[c][s] = gone ? kMissing : spot.foreground[c] - spot.background[c];
            if (background[c])
                background[c][s] = gone ? std::numeric_limits<float>::quiet_NaN() : static_cast<float>(spot.background[c]);
        }
        // The run keeps the last scan's names.
        if (names) e.GeneName.set(static_cast<long>(s) + 1, spot.name.empty() ? std::string_view("\t") : spot.name);
    }
    if (r != rowsOfOne) return false;
    // The places that fill up a gene, in order: each takes the name of the place before it.
    for (std::size_t s = 0; s < spots; ++s) {
        if (layout.rowOne[s] >= 0) continue;
        ++counts.missing;
        for (std::size_t c = 0; c < channels; ++c) {
            intensity[c][s] = kMissing;
            if (background[c]) background[c][s] = std::numeric_limits<float>::quiet_NaN();
        }
        if (names) {
            const std::string_view gene = e.GeneName[static_cast<long>(s)];
            e.GeneName.set(static_cast<long>(s) + 1, gene.empty() ? std::string_view("\t") : gene);
        }
    }
    shown = describeArray(a, scan, static_cast<int>(r), counts, settings, dims, e);
    return true;
}

}  // namespace

ScanFormat formatOfFile(const std::string& name) {
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return ScanFormat::QuantArray;
    struct stat st {};
    std::string head;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        head.resize(kHeadBytes);
        ssize_t n;
        do n = ::read(fd, head.data(), head.size()); while (n < 0 && errno == EINTR);
        head.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    }
    ::close(fd);
    return detectFormat(head);
}

ScannerExperiment readScannerExperiment(const CharMatrix& DataFileName, Dimensions& dims,
                                        const ScanSettings& settings, std::ostream& out) {
    // Every scan is read, matched to array 1 and taken into the tables by a task of its own, so
    // that only the scans being read are held at once. Array 1 lays out the run's spots; a task
    // whose file is read before that is done reads its scan whole meanwhile and waits for the
    // layout (and the tables it sizes) only before it takes its spots in. A file read after it
    // goes straight into the tables row by row. Array 1's task starts first and waits for nothing.
    const auto arrays = static_cast<std::size_t>(dims.NumArrays);
    ScannerExperiment e;
    ScannerArray one;
    Layout layout;
    FileTexts texts;
    std::mutex laidOutMutex;
    std::condition_variable laidOutChange;
    enum class LaidOut { Not, Yes, Failed } laidOut = LaidOut::Not;
    auto settle = [&](LaidOut state) {
        {
            std::lock_guard lock(laidOutMutex);
            laidOut = state;
        }
        laidOutChange.notify_all();
    };
    // The scan of array a whole, its file's buffer given back.
    auto readWhole = [&](int a, FileText&& text) {
        ScannerArray scan = readScan(text.view(), DataFileName[a], dims, settings.foreground);
        texts.give(std::move(text));
        return scan;
    };
    auto layOutRun = [&] {
        FileText text = texts.take();
        readFile(DataFileName[1], text);
        one = readWhole(1, std::move(text));
        layout = layoutOf(one, std::max(dims.NumReplicates, 1), settings.byName);
        dims.SpotNumber = static_cast<int>(layout.rowOne.size());
        dims.FitSpots = layout.fitSpots;
        dims.NumReplicates = layout.replicates;
        dims.NumGenes = layout.genes;
        dims.Version = 0;
        e.design = allocateDesign(dims);
        e.Intensity = darray(1, dims.NumArrays, 1, dims.NumChannels, 1, std::max(dims.SpotNumber, 1));
        e.GeneName = cmatrix(1, std::max(dims.SpotNumber, 1), kGeneNameWidth);
        e.controls = dims.SpotNumber - layout.fitSpots;
        e.places = placesOf(one, layout);
        e.formats.resize(arrays);
        e.flagged.resize(arrays);
        e.missing.resize(arrays);
        e.saturated.resize(arrays);
        // Each array's backgrounds are made by the task that takes the array in.
        if (settings.keepBackground) e.background.assign(arrays * static_cast<std::size_t>(dims.NumChannels), {});
    };
    std::vector<std::string> lines(arrays);
    parallelOrdered(
        arrays,
        [&](std::size_t task) {
            const int a = static_cast<int>(task) + 1;
            if (a == 1) {
                try {
                    layOutRun();
                } catch (...) {
                    settle(LaidOut::Failed);
                    throw;
                }
                settle(LaidOut::Yes);
                lines[task] = takeArray(a, one, one, layout, settings, dims, e);
                return;
            }
            FileText text = texts.take();
            readFile(DataFileName[a], text);
            LaidOut state;
            {
                std::lock_guard lock(laidOutMutex);
                state = laidOut;
            }
            // Array 1's failure ends the run with its message; this scan is not wanted.
            if (state == LaidOut::Failed) return;
            if (state == LaidOut::Yes) {
                if (takeRows(a, text.view(), DataFileName[a], one, layout, settings, dims, e, lines[task])) {
                    texts.give(std::move(text));
                    return;
                }
                const ScannerArray scan = readWhole(a, std::move(text));
                lines[task] = takeArray(a, scan, one, layout, settings, dims, e);
                return;
            }
            const ScannerArray scan = readWhole(a, std::move(text));
            {
                std::unique_lock lock(laidOutMutex);
                laidOutChange.wait(lock, [&] { return laidOut != LaidOut::Not; });
                if (laidOut == LaidOut::Failed) return;
            }
            lines[task] = takeArray(a, scan, one, layout, settings, dims, e);
        },
        [&](std::size_t task) {
            out << lines[task];
            std::string().swap(lines[task]);
        });
    return e;
}

}  // namespace virelda
