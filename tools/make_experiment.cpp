// make_experiment: writes a made-up microarray experiment, one file per array, as QuantArray
// ASCII exports (plus the answers a user would type to analyse them with Virelda), as GenePix
// results (.gpr) or as Agilent Feature Extraction files, and on request a targets file.
//
// Intensities are drawn the way real scans look: log-normal gene levels, a shared print effect
// per spot, channel scale factors, an intensity-dependent curved bias per dye, a share of genes
// that are up or down in each case, failed spots that sit at background, occasional outlier
// spots and saturation at 65535. Every number comes from a seeded xoshiro256** stream (the
// standard library's distributions differ between library versions), so a seed always gives
// the same bytes. The three formats draw the spots from the same stream in the same order, so
// one experiment carries the same intensities and backgrounds in each of them; what only the
// scanner files hold (medians, SDs, flags, controls) comes from streams of its own. So do the
// optional gene-by-array and gene-specific dye effects and the defects planted in chosen arrays
// (a noisy hybridization, a smear, a dim array), so that asking for them leaves every other draw
// as it was.
//
// QuantArray file layout, one item per header line:
//   line 1        "User" ...
//   line 7        Version <v>
//   lines 11-14   Array Rows, Array Columns, Rows, Columns
//   line 21       three label tokens and the number of spots of the grid
//   line 22       two label tokens and the number of spot records
//   line 28       Begin Image Info, a heading line, one ten-field line per channel
//   then          Begin Measurements, a heading line, one line per spot, End Measurements
//   then          Begin Data, a heading line, one record per spot, End Data
// There are no empty lines, so the layout reads the same with LF and with CRLF line ends.

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Options

enum class DyeDesign { Same, Swap, Latin, Empty };
enum class LabelStyle { Named, Positional };
enum class AnovaAnswers { None, One, Both };
enum class Format { QuantArray, GenePix, Agilent };

struct Options {
    fs::path out = ".";
    Format format = Format::QuantArray;
    int arrays = 3;
    int channels = 2;
    int replicates = 3;
    int genes = 400;
    int version = 2;
    std::uint64_t seed = 1;
    DyeDesign dyes = DyeDesign::Same;
    LabelStyle labels = LabelStyle::Named;
    bool shuffleLabels = false;
    bool crlf = false;
    std::string prefix = "array";
    AnovaAnswers anova = AnovaAnswers::Both;
    int norm = 1;
    bool truth = false;
    bool targets = false;
    int flagsPerMille = 0;
    int controls = 0;
    bool markSaturated = false;
    double geneArraySd = 0.0;  // log2 units
    double dyeEffectSd = 0.0;  // log2 units
    // Arrays (1-based) with a planted defect.
    std::vector<int> noisyArrays, smearArrays, dimArrays;
};

constexpr const char* kUsage =
    "usage: make_experiment [options]\n"
    "\n"
    "Writes a made-up microarray experiment, one file per array. As QuantArray ASCII exports\n"
    "(two to five channels) it writes DIR/<prefix>01_qa.txt, DIR/<prefix>02_qa.txt, ... and\n"
    "DIR/answers.txt, the answers of a whole scripted run (run `virelda < answers.txt` inside\n"
    "DIR, before any output file exists there). As GenePix results it writes DIR/<prefix>01.gpr,\n"
    "...; as Agilent Feature Extraction files DIR/<prefix>01_fe.txt, ... (two channels only:\n"
    "Cy3 and Cy5). The same options and seed always give the same bytes, and the same spot\n"
    "intensities and backgrounds in every format.\n"
    "\n"
    "  --out DIR             folder to write into, created when missing (default .)\n"
    "  --format F            quantarray  QuantArray ASCII exports and answers.txt\n"
    "                        genepix     GenePix results files: F<nm> Mean is the QuantArray\n"
    "                                    intensity, B<nm> Median its background; the column\n"
    "                                    groups and Wavelengths in the order of the channels\n"
    "                        agilent     Feature Extraction files: <g|r>MeanSignal and\n"
    "                                    <g|r>BGMedianSignal likewise, channel 1's columns first\n"
    "                        (default quantarray)\n"
    "  --arrays N            number of arrays, one file each (default 3)\n"
    "  --channels N          channels per array, 2 to 5 (default 2; genepix and agilent: 2)\n"
    "  --replicates N        replicated spots of each gene, in a row (default 3)\n"
    "  --genes N             genes per array; spots = genes x replicates (default 400)\n"
    "  --version V           header Version; 3 writes twelve numbers per channel block,\n"
    "                        anything else four (default 2)\n"
    "  --seed S              random seed, an unsigned integer (default 1)\n"
    "  --dyes D              same   every array carries the dyes of array 1\n"
    "                        swap   even-numbered arrays carry the dyes in reverse order\n"
    "                        latin  array a shifts the dyes by a-1 channels (a Latin square\n"
    "                               when arrays = channels)\n"
    "                        empty  same dyes, but the dye field of the last channel of the\n"
    "                               last array is empty, so the program asks for it\n"
    "                               (quantarray only)\n"
    "                        (default same)\n"
    "  --labels L            named       labels Control, Case1, Case2, ...\n"
    "                        positional  label Control on the control channel, empty labels\n"
    "                                    on the others (cases numbered by position)\n"
    "                        (default named)\n"
    "  --shuffle-labels      put the control (and the named cases) on random channels of\n"
    "                        each array instead of control on channel 1\n"
    "  --crlf                end every line of the array files with CR LF instead of LF\n"
    "                        (answers.txt and targets.txt keep LF); QuantArray labels then\n"
    "                        end in CR, so named Case labels are not recognised\n"
    "  --prefix P            file name prefix (default array)\n"
    "  --anova A             ANOVA answers when there are 2+ arrays: none, 1 (model 1,\n"
    "                        saved under the default name) or both (model 1 and then\n"
    "                        model 2, both saved under the default names) (default both)\n"
    "  --norm M              global normalization answer, 1 mean or 2 median (default 1)\n"
    "  --truth               also write DIR/truth.txt: the log2 fold change of every gene\n"
    "                        in every case, as drawn\n"
    "  --targets             also write DIR/targets.txt (two channels only): FileName, Cy3,\n"
    "                        Cy5, Date, one row per array; the control sample is called\n"
    "                        reference, the case sample treated\n"
    "  --flags N             genepix and agilent: flag about N per mille of the spots, the same\n"
    "                        spots in both formats (GenePix Flags -50, Feature Extraction\n"
    "                        rIsFeatNonUnifOL 1) (default 0: no spot is flagged)\n"
    "  --controls N          agilent: append N control features to every file, positive\n"
    "                        (ControlType 1) and negative (-1) in turn (default 0)\n"
    "  --mark-saturated      genepix and agilent: mark the channels that reached 65535 (F<nm>\n"
    "                        % Sat. above 0, <g|r>IsSaturated 1); without it they are not\n"
    "  --gene-array-sd S     add a gene-by-array effect to every case/control log2 ratio:\n"
    "                        normal with SD S (log2 units), one per gene, array and case,\n"
    "                        shared by the gene's replicate spots on that array (default 0)\n"
    "  --dye-effect-sd S     add a gene-specific dye effect to log2(Cy5/Cy3): normal with\n"
    "                        SD S (log2 units), one per gene, the same on every spot of the\n"
    "                        gene on every array, so a dye swap turns its sign in the\n"
    "                        case/control ratio (default 0)\n"
    "  --noisy-arrays LIST   plant a noisy hybridization in the arrays of LIST (array numbers\n"
    "                        from 1, separated by commas: 3 or 3,7): channel 2's signal of\n"
    "                        every spot times a log-normal factor (SD 0.4 of its natural log:\n"
    "                        most factors from 0.45 to 2.2), so that the array's log ratios\n"
    "                        spread wider\n"
    "  --smear-arrays LIST   plant a smear: one block of the slide (a sixteenth, drawn from the\n"
    "                        seed) three times as bright in channel 1's signal\n"
    "  --dim-arrays LIST     plant a dim array: both channels' signal a tenth as bright, the\n"
    "                        background as on the other arrays\n"
    "                        (the defects' draws come from a stream of their own: every other\n"
    "                        array's file is the one written without them)\n"
    "  --help                show this text\n"
    "\n"
    "Output names in answers.txt: normalized.txt, AnovaTable1.txt, AnovaTable2.txt,\n"
    "merge_case1.txt, merge_case2.txt, ...\n";

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

long long parseInteger(std::string_view name, std::string_view text, long long lo, long long hi) {
    long long v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc{} || end != text.data() + text.size() || v < lo || v > hi)
        throw UsageError("--" + std::string(name) + " wants an integer from " + std::to_string(lo) +
                         " to " + std::to_string(hi) + ", not '" + std::string(text) + "'");
    return v;
}

// A standard deviation from 0 to 10 (log2 units).
double parseSd(std::string_view name, const std::string& text) {
    double v = 0.0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || !(v >= 0.0 && v <= 10.0))
        throw UsageError("--" + std::string(name) + " wants a number from 0 to 10, not '" + text + "'");
    return v;
}

// A list of array numbers: "3" or "3,7", each from 1 (checked against --arrays later).
std::vector<int> parseArrayList(std::string_view name, const std::string& text) {
    std::vector<int> list;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        int v = 0;
        auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), v);
        if (item.empty() || ec != std::errc{} || end != item.data() + item.size() || v < 1)
            throw UsageError("--" + std::string(name) + " wants array numbers from 1 separated by commas, not '" + text +
                             "'");
        list.push_back(v);
        if (comma == std::string::npos) return list;
        start = comma + 1;
    }
}

// Sets the option `name` when it is one that takes no value.
bool parseSwitch(const std::string& name, Options& o) {
    if (name == "shuffle-labels") o.shuffleLabels = true;
    else if (name == "crlf") o.crlf = true;
    else if (name == "truth") o.truth = true;
    else if (name == "targets") o.targets = true;
    else if (name == "mark-saturated") o.markSaturated = true;
    else return false;
    return true;
}

// Options whose value is one word of a list.
bool parseChoice(const std::string& name, const std::string& value, Options& o) {
    auto refuse = [&](const char* words) {
        throw UsageError("--" + name + " wants " + words + ", not '" + value + "'");
    };
    if (name == "format") {
        if (value == "quantarray") o.format = Format::QuantArray;
        else if (value == "genepix") o.format = Format::GenePix;
        else if (value == "agilent") o.format = Format::Agilent;
        else refuse("quantarray, genepix or agilent");
    } else if (name == "dyes") {
        if (value == "same") o.dyes = DyeDesign::Same;
        else if (value == "swap") o.dyes = DyeDesign::Swap;
        else if (value == "latin") o.dyes = DyeDesign::Latin;
        else if (value == "empty") o.dyes = DyeDesign::Empty;
        else refuse("same, swap, latin or empty");
    } else if (name == "labels") {
        if (value == "named") o.labels = LabelStyle::Named;
        else if (value == "positional") o.labels = LabelStyle::Positional;
        else refuse("named or positional");
    } else if (name == "anova") {
        if (value == "none") o.anova = AnovaAnswers::None;
        else if (value == "1") o.anova = AnovaAnswers::One;
        else if (value == "both") o.anova = AnovaAnswers::Both;
        else refuse("none, 1 or both");
    } else {
        return false;
    }
    return true;
}

void parseValue(const std::string& name, const std::string& value, Options& o) {
    if (parseChoice(name, value, o)) return;
    if (name == "out") {
        if (value.empty()) throw UsageError("--out wants a folder name");
        o.out = value;
    } else if (name == "arrays") {
        o.arrays = static_cast<int>(parseInteger(name, value, 1, 100000));
    } else if (name == "channels") {
        o.channels = static_cast<int>(parseInteger(name, value, 2, 5));
    } else if (name == "replicates") {
        o.replicates = static_cast<int>(parseInteger(name, value, 1, 1000000));
    } else if (name == "genes") {
        o.genes = static_cast<int>(parseInteger(name, value, 1, 100000000));
    } else if (name == "version") {
        o.version = static_cast<int>(parseInteger(name, value, 0, 999));
    } else if (name == "seed") {
        std::uint64_t s = 0;
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), s);
        if (ec != std::errc{} || end != value.data() + value.size())
            throw UsageError("--seed wants an unsigned integer, not '" + value + "'");
        o.seed = s;
    } else if (name == "prefix") {
        if (value.empty() || value.size() > 100 || value.find_first_of(" \t\r\n/\\") != std::string::npos)
            throw UsageError("--prefix wants a name of up to 100 characters without blanks or slashes");
        o.prefix = value;
    } else if (name == "norm") {
        o.norm = static_cast<int>(parseInteger(name, value, 1, 2));
    } else if (name == "flags") {
        o.flagsPerMille = static_cast<int>(parseInteger(name, value, 0, 1000));
    } else if (name == "controls") {
        o.controls = static_cast<int>(parseInteger(name, value, 0, 1000000));
    } else if (name == "gene-array-sd") {
        o.geneArraySd = parseSd(name, value);
    } else if (name == "dye-effect-sd") {
        o.dyeEffectSd = parseSd(name, value);
    } else if (name == "noisy-arrays") {
        o.noisyArrays = parseArrayList(name, value);
    } else if (name == "smear-arrays") {
        o.smearArrays = parseArrayList(name, value);
    } else if (name == "dim-arrays") {
        o.dimArrays = parseArrayList(name, value);
    } else {
        throw UsageError("unknown option --" + name);
    }
}

// The checks that take more than one option.
void checkOptions(const Options& o) {
    if (static_cast<long long>(o.genes) * o.replicates > 100000000LL)
        throw UsageError("genes x replicates must not exceed 100000000 spots");
    const bool scanner = o.format != Format::QuantArray;
    if (scanner && o.channels != 2)
        throw UsageError("--format genepix and agilent write two-channel arrays only (Cy3 and Cy5)");
    if (scanner && o.dyes == DyeDesign::Empty)
        throw UsageError("--dyes empty leaves a QuantArray dye field empty; other formats have none");
    if (o.targets && o.channels != 2) throw UsageError("--targets describes two-channel arrays only (Cy3 and Cy5)");
    if (!scanner && (o.flagsPerMille > 0 || o.markSaturated))
        throw UsageError("--flags and --mark-saturated apply to --format genepix and agilent");
    if (o.format != Format::Agilent && o.controls > 0) throw UsageError("--controls applies to --format agilent");
    for (const auto& [name, list] : {std::pair{"noisy-arrays", &o.noisyArrays}, std::pair{"smear-arrays", &o.smearArrays},
                                     std::pair{"dim-arrays", &o.dimArrays}})
        for (int a : *list)
            if (a > o.arrays)
                throw UsageError("--" + std::string(name) + " names array " + std::to_string(a) + " of " +
                                 std::to_string(o.arrays));
}

Options parseOptions(int argc, char** argv, bool& help) {
    Options o;
    help = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            help = true;
            return o;
        }
        if (arg.substr(0, 2) != "--") throw UsageError("unexpected argument '" + std::string(arg) + "'");
        std::string name(arg.substr(2));
        std::string value;
        bool hasValue = false;
        if (auto eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
            hasValue = true;
        }
        if (parseSwitch(name, o)) {
            if (hasValue) throw UsageError("--" + name + " takes no value");
            continue;
        }
        if (!hasValue) {
            if (i + 1 >= argc) throw UsageError("--" + name + " wants a value");
            value = argv[++i];
        }
        parseValue(name, value, o);
    }
    checkOptions(o);
    return o;
}

// ---------------------------------------------------------------------------------------------
// Random numbers

// xoshiro256** (Blackman and Vigna), seeded through splitmix64.
struct Rng {
    std::array<std::uint64_t, 4> s{};
    double spare = 0.0;
    bool hasSpare = false;

    static std::uint64_t splitmix(std::uint64_t& x) {
        std::uint64_t z = (x += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // One independent stream per (seed, stream) pair.
    Rng(std::uint64_t seed, std::uint64_t stream) {
        std::uint64_t x = seed ^ (stream * 0xD1B54A32D192ED03ULL);
        for (auto& w : s) w = splitmix(x);
    }
    static std::uint64_t rotl(std::uint64_t v, int k) { return (v << k) | (v >> (64 - k)); }
    std::uint64_t next() {
        const std::uint64_t result = rotl(s[1] * 5, 7) * 9;
        const std::uint64_t t = s[1] << 17;
        s[2] ^= s[0];
        s[3] ^= s[1];
        s[1] ^= s[2];
        s[0] ^= s[3];
        s[2] ^= t;
        s[3] = rotl(s[3], 45);
        return result;
    }
    // Uniform on [0, 1) with 53 random bits.
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    double uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }
    bool chance(double p) { return uniform() < p; }
    int below(int n) { return static_cast<int>(uniform() * n); }
    // Standard normal by Marsaglia's polar method; uses only log and sqrt.
    double normal() {
        if (hasSpare) {
            hasSpare = false;
            return spare;
        }
        double u, v, q;
        do {
            u = 2.0 * uniform() - 1.0;
            v = 2.0 * uniform() - 1.0;
            q = u * u + v * v;
        } while (q >= 1.0 || q == 0.0);
        const double f = std::sqrt(-2.0 * std::log(q) / q);
        spare = v * f;
        hasSpare = true;
        return u * f;
    }
};

// ---------------------------------------------------------------------------------------------
// Buffered text output

// Collects text in a large buffer and writes it in big blocks; every line end goes through eol()
// so that a file is all LF or all CR LF.
class TextFile {
public:
    TextFile(const fs::path& path, bool crlf) : path_(path), crlf_(crlf), buf_(kBufferSize) {
        f_ = std::fopen(path.c_str(), "wb");
        if (!f_) throw std::runtime_error("cannot create " + path.string());
    }
    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;
    ~TextFile() {
        if (f_) std::fclose(f_);
    }

    // Room for one more line of any record this program writes.
    void reserveLine() {
        if (n_ + kLineRoom > buf_.size()) flush();
    }
    void text(std::string_view t) {
        if (t.size() > buf_.size() - n_) {
            flush();
            if (t.size() > buf_.size()) buf_.resize(t.size());
        }
        std::memcpy(buf_.data() + n_, t.data(), t.size());
        n_ += t.size();
    }
    void ch(char c) {
        if (n_ == buf_.size()) flush();
        buf_[n_++] = c;
    }
    void tab() { ch('\t'); }
    void eol() {
        if (crlf_) ch('\r');
        ch('\n');
    }
    void line(std::string_view t) {
        text(t);
        eol();
    }
    void integer(long long v) {
        if (buf_.size() - n_ < 24) flush();
        auto r = std::to_chars(buf_.data() + n_, buf_.data() + buf_.size(), v);
        n_ = static_cast<std::size_t>(r.ptr - buf_.data());
    }
    // v with exactly `decimals` digits after the point (0 to 6), rounded half away from zero.
    void fixed(double v, int decimals) {
        static constexpr long long kPow10[] = {1, 10, 100, 1000, 10000, 100000, 1000000};
        const long long p = kPow10[decimals];
        long long scaled = std::llround(v * static_cast<double>(p));
        if (scaled < 0) {
            ch('-');
            scaled = -scaled;
        }
        integer(scaled / p);
        if (decimals == 0) return;
        ch('.');
        long long frac = scaled % p;
        char digits[8];
        for (int i = decimals - 1; i >= 0; --i) {
            digits[i] = static_cast<char>('0' + frac % 10);
            frac /= 10;
        }
        text(std::string_view(digits, static_cast<std::size_t>(decimals)));
    }
    void close() {
        flush();
        const bool bad = std::ferror(f_) != 0;
        const int rc = std::fclose(f_);
        f_ = nullptr;
        if (bad || rc != 0) throw std::runtime_error("cannot write " + path_.string());
    }

private:
    static constexpr std::size_t kBufferSize = std::size_t{1} << 20;
    static constexpr std::size_t kLineRoom = 4096;

    void flush() {
        if (n_ > 0 && std::fwrite(buf_.data(), 1, n_, f_) != n_)
            throw std::runtime_error("cannot write " + path_.string());
        n_ = 0;
    }

    fs::path path_;
    bool crlf_;
    std::FILE* f_ = nullptr;
    std::vector<char> buf_;
    std::size_t n_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Streams of their own

// Streams beside the design's (stream 0) and the spots' (1000 + array), one of each kind per
// array. The first four hold the values only the scanner files hold; shape and flag draws are
// taken alike by both formats, so their medians, SDs and flags agree too. The next two hold the
// optional gene-by-array effects (per array) and gene-specific dye effects (array 0 only), the
// last the planted defects (per array).
enum StreamKind : std::uint64_t {
    kShapeStream = 1,
    kFlagStream = 2,
    kControlStream = 3,
    kLayoutStream = 4,
    kGeneArrayStream = 5,
    kDyeEffectStream = 6,
    kDefectStream = 7
};
Rng streamFor(const Options& opt, StreamKind kind, int a) {
    return Rng(opt.seed, (static_cast<std::uint64_t>(kind) << 40) | static_cast<std::uint64_t>(a));
}

// ---------------------------------------------------------------------------------------------
// The experiment

// Dyes by number, with their excitation and emission wavelengths (nm). No two symbols count as
// equal under the program's case-blind comparison.
struct DyeInfo {
    const char* symbol;
    int excitation, emission;
    double bias;       // size of the S-shaped intensity-dependent bias against dye 0 (log scale)
    double curvature;  // its bend
};
constexpr std::array<DyeInfo, 5> kDyes{{
    {"Cy3", 543, 570, 0.0, 0.0},
    {"Cy5", 633, 670, -0.30, 0.05},
    {"Cy2", 488, 508, 0.22, -0.04},
    {"Cy5.5", 675, 695, -0.18, 0.07},
    {"Cy7", 743, 767, 0.26, 0.03},
}};

constexpr int kCy3 = 0, kCy5 = 1;  // dye numbers

constexpr double kSaturation = 65535.0;
constexpr double kLogLevelMean = 6.4;   // median gene level about 600
constexpr double kLogLevelSd = 1.4;
constexpr double kDeShare = 0.08;       // genes up or down in each case
constexpr double kEmptyNameShare = 0.01;
constexpr double kFailedSpotShare = 0.03;
constexpr double kOutlierShare = 0.005; // per spot and channel
constexpr double kPrintSd = 0.30;       // spot-to-spot print effect, shared by the channels
constexpr double kChannelNoiseSd = 0.12;
// Planted defects: the SD of the natural log of a noisy channel's factor, the smear's and the
// dim array's factors on the signal.
constexpr double kNoisySd = 0.4;
constexpr double kSmearFactor = 3.0;
constexpr double kDimFactor = 0.1;

struct Grid {
    int arrayRows = 4, arrayColumns = 4, rows = 1, columns = 1;
    long long spots() const { return 1LL * arrayRows * arrayColumns * rows * columns; }
};

Grid gridFor(long long spotNumber) {
    Grid g;
    const long long perBlock = (spotNumber + 15) / 16;
    g.columns = std::max(1, static_cast<int>(std::ceil(std::sqrt(static_cast<double>(perBlock)))));
    g.rows = static_cast<int>((perBlock + g.columns - 1) / g.columns);
    return g;
}

struct Experiment {
    Options opt;
    long long spotNumber = 0;
    Grid grid;
    std::vector<std::string> geneName;          // per gene; empty for blank spots
    std::vector<double> geneLevel;              // natural log of the control level
    std::vector<std::vector<double>> logFold;   // [case 1..K][gene], natural log
    std::vector<double> dyeEffect;              // per gene, natural log of Cy5/Cy3; empty when off
    std::vector<std::vector<int>> dyeOf;        // [array][channel] -> dye number
    std::vector<std::vector<int>> sampleOf;     // [array][channel] -> 0 control, k case k
    std::vector<std::vector<std::string>> label;
    int emptyDyeArray = -1, emptyDyeChannel = -1;
};

std::string geneNameFor(Rng& rng, int g) {
    char buf[48];
    switch (rng.below(6)) {
    case 0: std::snprintf(buf, sizeof buf, "AA%06d", 100000 + rng.below(900000)); break;
    case 1: std::snprintf(buf, sizeof buf, "IMAGE:%d", 20000 + rng.below(2000000)); break;
    case 2: std::snprintf(buf, sizeof buf, "H%05d", rng.below(100000)); break;
    case 3: std::snprintf(buf, sizeof buf, "EST %d", 10000 + rng.below(90000)); break;
    case 4: {
        int n = 0;
        const int letters = 3 + rng.below(2);
        for (int i = 0; i < letters; ++i) buf[n++] = static_cast<char>('A' + rng.below(26));
        std::snprintf(buf + n, sizeof buf - static_cast<std::size_t>(n), "%d", 1 + rng.below(30));
        break;
    }
    default: std::snprintf(buf, sizeof buf, "GENE%05d", g + 1); break;
    }
    return buf;
}

Experiment design(const Options& opt) {
    Experiment e;
    e.opt = opt;
    e.spotNumber = 1LL * opt.genes * opt.replicates;
    e.grid = gridFor(e.spotNumber);
    const int nc = opt.channels, na = opt.arrays, nk = nc - 1;

    Rng rng(opt.seed, 0);
    e.geneName.resize(static_cast<std::size_t>(opt.genes));
    e.geneLevel.resize(static_cast<std::size_t>(opt.genes));
    e.logFold.assign(static_cast<std::size_t>(nc), std::vector<double>(static_cast<std::size_t>(opt.genes), 0.0));
    for (int g = 0; g < opt.genes; ++g) {
        const bool blank = rng.chance(kEmptyNameShare);
        e.geneName[g] = blank ? std::string() : geneNameFor(rng, g);
        e.geneLevel[g] = blank ? std::log(10.0) : kLogLevelMean + kLogLevelSd * rng.normal();
        // A gene that changes in one case often changes in the others too.
        const bool shared = !blank && rng.chance(kDeShare / 2);
        const double sharedFold = (rng.chance(0.5) ? 1 : -1) * rng.uniform(1.0, 3.0) * std::log(2.0);
        for (int k = 1; k <= nk; ++k) {
            if (blank) continue;
            if (shared) e.logFold[k][g] = sharedFold * rng.uniform(0.7, 1.3);
            else if (rng.chance(kDeShare / 2))
                e.logFold[k][g] = (rng.chance(0.5) ? 1 : -1) * rng.uniform(1.0, 3.0) * std::log(2.0);
        }
    }

    if (opt.dyeEffectSd > 0.0) {
        Rng dye = streamFor(opt, kDyeEffectStream, 0);
        e.dyeEffect.resize(static_cast<std::size_t>(opt.genes));
        for (double& d : e.dyeEffect) d = opt.dyeEffectSd * std::log(2.0) * dye.normal();
    }

    e.dyeOf.assign(static_cast<std::size_t>(na), std::vector<int>(static_cast<std::size_t>(nc)));
    for (int a = 0; a < na; ++a)
        for (int c = 0; c < nc; ++c) {
            int d = c;
            if (opt.dyes == DyeDesign::Swap && a % 2 == 1) d = nc - 1 - c;
            if (opt.dyes == DyeDesign::Latin) d = (c + a) % nc;
            e.dyeOf[a][c] = d;
        }
    if (opt.dyes == DyeDesign::Empty) {
        e.emptyDyeArray = na - 1;
        e.emptyDyeChannel = nc - 1;
    }

    // Which sample each channel carries, and the label that says so.
    e.sampleOf.assign(static_cast<std::size_t>(na), std::vector<int>(static_cast<std::size_t>(nc)));
    e.label.assign(static_cast<std::size_t>(na), std::vector<std::string>(static_cast<std::size_t>(nc)));
    for (int a = 0; a < na; ++a) {
        std::vector<int> order(static_cast<std::size_t>(nc));
        for (int c = 0; c < nc; ++c) order[c] = c;
        if (opt.shuffleLabels)
            for (int i = nc - 1; i > 0; --i) std::swap(order[i], order[rng.below(i + 1)]);
        if (opt.labels == LabelStyle::Named) {
            for (int c = 0; c < nc; ++c) e.sampleOf[a][c] = order[c];
        } else {
            // Only the control is named; the other channels are the cases in channel order.
            const auto control = std::find(order.begin(), order.end(), 0) - order.begin();
            int k = 0;
            for (int c = 0; c < nc; ++c) e.sampleOf[a][c] = c == control ? 0 : ++k;
        }
        for (int c = 0; c < nc; ++c) {
            const int sample = e.sampleOf[a][c];
            if (sample == 0) e.label[a][c] = "Control";
            else if (opt.labels == LabelStyle::Named) e.label[a][c] = "Case" + std::to_string(sample);
        }
    }
    return e;
}

// The prefix and the zero-padded number of array `array` (1-based): "array01".
std::string arrayStem(const Options& opt, int array) {
    const int width = std::max(2, static_cast<int>(std::to_string(opt.arrays).size()));
    std::string number = std::to_string(array);
    return opt.prefix + std::string(static_cast<std::size_t>(width) - number.size(), '0') + number;
}

std::string fileName(const Options& opt, int array) {
    switch (opt.format) {
    case Format::GenePix: return arrayStem(opt, array) + ".gpr";
    case Format::Agilent: return arrayStem(opt, array) + "_fe.txt";
    case Format::QuantArray: break;
    }
    return arrayStem(opt, array) + "_qa.txt";
}

// When array a (0-based) was scanned: the day of May 2003 and the time of day.
struct ScanTime {
    int day, hour, minute, second;
};
ScanTime scanTimeOf(int a) {
    const int minutes = 9 * 60 + 17 * a;
    return {1 + (a * 3) % 28, (minutes / 60) % 24, minutes % 60, (a * 37) % 60};
}

// Intensity-dependent dye bias on the log scale: an S-shaped swing with a bend, around the
// middle of the gene levels, flattened towards the ends.
double dyeBias(int dye, double logLevel, double jitter) {
    const DyeInfo& d = kDyes[static_cast<std::size_t>(dye)];
    const double x = (logLevel - kLogLevelMean) / 1.5;
    return (d.bias + jitter) * std::tanh(x) + d.curvature * std::min(x * x, 6.0);
}

// Things of one hybridization: scan settings, channel brightness, background, dye bias.
struct Hybridization {
    std::vector<double> channelScale, background, biasJitter, gradient;
    std::vector<int> power, pmt, dx, dy;
};

Hybridization drawHybridization(Rng& rng, int nc) {
    Hybridization h;
    for (auto* v : {&h.channelScale, &h.background, &h.biasJitter, &h.gradient}) v->resize(static_cast<std::size_t>(nc));
    for (auto* v : {&h.power, &h.pmt, &h.dx, &h.dy}) v->resize(static_cast<std::size_t>(nc));
    for (std::size_t c = 0; c < static_cast<std::size_t>(nc); ++c) {
        h.channelScale[c] = 0.35 * rng.normal();
        h.background[c] = 120.0 + 180.0 * rng.uniform();
        h.biasJitter[c] = 0.05 * rng.normal();
        h.gradient[c] = rng.uniform(-0.25, 0.25);
        h.power[c] = 70 + 5 * rng.below(7);
        h.pmt[c] = 600 + 10 * rng.below(16);
        h.dx[c] = rng.below(5) - 2;
        h.dy[c] = rng.below(5) - 2;
    }
    return h;
}

// Spot position in the grid (1-based) of spot index i (0-based).
struct Place {
    int ar, ac, r, col;
};
Place placeOf(const Grid& grid, long long i) {
    const int perBlock = grid.rows * grid.columns;
    const long long block = i / perBlock, within = i % perBlock;
    return {static_cast<int>(block / grid.arrayColumns) + 1, static_cast<int>(block % grid.arrayColumns) + 1,
            static_cast<int>(within / grid.columns) + 1, static_cast<int>(within % grid.columns) + 1};
}

// How the QuantArray image section shows one channel's image.
struct ImageDraw {
    bool nameOnly;   // the file name without its folder
    double balance;
};

// One spot of one array as scanned, with the draws the QuantArray export decorates it with.
// Every format takes its spots from here, so all draw the same numbers in the same order.
struct Spot {
    long long index = 0;           // 0-based
    int x = 0, y = 0;              // place on the slide, micrometres
    bool failed = false, flagged = false;
    std::vector<double> intensity, background;
    std::vector<std::array<double, 7>> extra;  // version 3: diameter and six factors per channel
    double confidence = 0.0;
};

class SpotSource {
public:
    SpotSource(const Experiment& e, int a)
        : e_(e), a_(a), rng_(e.opt.seed, 1000 + static_cast<std::uint64_t>(a)),
          h_(drawHybridization(rng_, e.opt.channels)), geneArrayRng_(streamFor(e.opt, kGeneArrayStream, a)),
          defectRng_(streamFor(e.opt, kDefectStream, a)) {
        auto planted = [&](const std::vector<int>& list) { return std::find(list.begin(), list.end(), a + 1) != list.end(); };
        noisy_ = planted(e.opt.noisyArrays);
        dim_ = planted(e.opt.dimArrays);
        if (planted(e.opt.smearArrays)) smearBlock_ = defectRng_.below(e.grid.arrayRows * e.grid.arrayColumns);
        for (int c = 0; c < e.opt.channels; ++c) {
            const bool nameOnly = rng_.chance(0.15);
            images_.push_back({nameOnly, rng_.uniform(0.8, 1.2)});
        }
        const auto nc = static_cast<std::size_t>(e.opt.channels);
        spot_.intensity.resize(nc);
        spot_.background.resize(nc);
        if (e.opt.version == 3) spot_.extra.resize(nc);
        if (e.opt.geneArraySd > 0.0) geneArray_.resize(nc);
    }
    const Hybridization& hybridization() const { return h_; }
    const std::vector<ImageDraw>& images() const { return images_; }
    // The next spot, in file order.
    const Spot& next() {
        drawSignals(next_++);
        for (auto& x : spot_.extra) {
            x[0] = 110 + 40 * rng_.uniform();
            x[1] = rng_.uniform(0.1, 0.6);  // intensity SD over intensity
            x[2] = rng_.uniform(0.1, 0.4);  // background SD over background
            x[3] = rng_.uniform(0.6, 1.0);  // footprint
            x[4] = rng_.uniform(0.6, 1.0);  // circularity
            x[5] = rng_.uniform(0.4, 1.0);  // spot uniformity
            x[6] = rng_.uniform(0.4, 1.0);  // background uniformity
        }
        spot_.confidence = spot_.failed ? rng_.uniform(0.1, 0.5) : rng_.uniform(0.5, 1.0);
        return spot_;
    }

private:
    void drawSignals(long long i) {
        const Options& opt = e_.opt;
        const auto g = static_cast<std::size_t>(i / opt.replicates);
        // The gene's effect on this array, one per case, drawn at its first spot.
        if (!geneArray_.empty() && i % opt.replicates == 0)
            for (std::size_t k = 1; k < geneArray_.size(); ++k)
                geneArray_[k] = opt.geneArraySd * std::log(2.0) * geneArrayRng_.normal();
        const double print = kPrintSd * rng_.normal();
        Spot& s = spot_;
        s.index = i;
        s.failed = rng_.chance(kFailedSpotShare);
        s.flagged = false;
        const auto [ar, ac, r, col] = placeOf(e_.grid, i);
        s.x = 1500 + (ac - 1) * 4500 + (col - 1) * 200;
        s.y = 1500 + (ar - 1) * 4500 + (r - 1) * 200;
        const double slideWidth = e_.grid.arrayColumns * 4500.0;
        for (std::size_t c = 0; c < s.intensity.size(); ++c) {
            const double level = e_.geneLevel[g] + print;
            double logSignal = level + e_.logFold[e_.sampleOf[a_][c]][g] + h_.channelScale[c] +
                               dyeBias(e_.dyeOf[a_][c], level, h_.biasJitter[c]) + kChannelNoiseSd * rng_.normal();
            logSignal += optionalEffects(g, c);
            if (s.failed) logSignal -= 5.0;
            if (rng_.chance(kOutlierShare)) {
                logSignal += (rng_.chance(0.5) ? 1 : -1) * (1.5 + std::fabs(rng_.normal()));
                s.flagged = true;
            }
            s.background[c] =
                h_.background[c] * (1.0 + h_.gradient[c] * s.x / slideWidth) * std::exp(0.12 * rng_.normal());
            const double signal = std::exp(logSignal) * defectFactor(c, (ar - 1) * e_.grid.arrayColumns + (ac - 1));
            double measured = signal + s.background[c] + 0.10 * s.background[c] * rng_.normal();
            if (measured >= kSaturation) {
                measured = kSaturation;
                s.flagged = true;
            }
            s.intensity[c] = std::max(0.0, measured);
        }
    }

    // The planted defects' factor on the signal of channel c of a spot in block `block` (0-based).
    double defectFactor(std::size_t c, int block) {
        double f = 1.0;
        if (noisy_ && c == 1) f *= std::exp(kNoisySd * defectRng_.normal());
        if (block == smearBlock_ && c == 0) f *= kSmearFactor;
        if (dim_) f *= kDimFactor;
        return f;
    }

    // The gene-by-array effect of a case channel, and half the gene's dye effect: up in Cy5,
    // down in Cy3 (other dyes carry none). Zero unless asked for.
    double optionalEffects(std::size_t g, std::size_t c) const {
        double v = 0.0;
        if (!geneArray_.empty()) v += geneArray_[static_cast<std::size_t>(e_.sampleOf[a_][c])];
        if (!e_.dyeEffect.empty()) {
            const int dye = e_.dyeOf[a_][c];
            if (dye == kCy5) v += 0.5 * e_.dyeEffect[g];
            else if (dye == kCy3) v -= 0.5 * e_.dyeEffect[g];
        }
        return v;
    }

    const Experiment& e_;
    int a_;
    Rng rng_;
    Hybridization h_;
    Rng geneArrayRng_;
    std::vector<double> geneArray_;  // [sample]: 0 for the control, the case's effect for a case
    Rng defectRng_;
    bool noisy_ = false, dim_ = false;
    int smearBlock_ = -1;  // the smeared block (0-based, row by row), -1 for none
    std::vector<ImageDraw> images_;
    Spot spot_;
    long long next_ = 0;
};

// Header: lines 1 to 27.
void writeHeader(TextFile& f, const Experiment& e, int a) {
    const Options& opt = e.opt;
    const int nc = opt.channels;
    const Grid& grid = e.grid;
    char buf[1024];
    const ScanTime t = scanTimeOf(a);
    std::snprintf(buf, sizeof buf, "User\tarray lab, bench %d", 1 + a % 3);
    f.line(buf);
    std::snprintf(buf, sizeof buf, "Workstation\tSCAN-PC%d", 1 + a % 2);
    f.line(buf);
    std::snprintf(buf, sizeof buf, "Scan Date\t2003-05-%02d", t.day);
    f.line(buf);
    std::snprintf(buf, sizeof buf, "Scan Time\t%02d:%02d:%02d", t.hour, t.minute, t.second);
    f.line(buf);
    f.line("Program\tQuantArray");
    f.line("Export Format\tASCII, tab delimited");
    std::snprintf(buf, sizeof buf, "Version\t%d", opt.version);
    f.line(buf);
    f.line("Quantitation\tAdaptive Circle");
    std::snprintf(buf, sizeof buf, "Scanner Model\tconfocal, %d lasers", nc);
    f.line(buf);
    f.line("Pixel Size\t10 um");
    std::snprintf(buf, sizeof buf, "Array Rows\t%d", grid.arrayRows);
    f.line(buf);
    std::snprintf(buf, sizeof buf, "Array Columns\t%d", grid.arrayColumns);
    f.line(buf);
    std::snprintf(buf, sizeof buf, "Rows\t%d", grid.rows);
    f.line(buf);
    std::snprintf(buf, sizeof buf, "Columns\t%d", grid.columns);
    f.line(buf);
    f.line("Block Row Pitch\t4500");
    f.line("Block Column Pitch\t4500");
    f.line("Spot Row Pitch\t200");
    f.line("Spot Column Pitch\t200");
    f.line("Nominal Spot Diameter\t130");
    f.line("Background Region\tannulus");
    std::snprintf(buf, sizeof buf, "Grid Spot Count\t%lld", grid.spots());
    f.line(buf);
    std::snprintf(buf, sizeof buf, "Spot Number\t%lld", e.spotNumber);
    f.line(buf);
    f.line("Begin Settings");
    f.line("Background Method\tlocal annulus");
    f.line("Spot Finding\tautomatic, manual review");
    f.line("End Settings");
    std::snprintf(buf, sizeof buf, "Comment\thybridization %d of %d", a + 1, opt.arrays);
    f.line(buf);

}

// Image section: line 28 onward, ten tab-separated fields per channel.
void writeImageSection(TextFile& f, const Experiment& e, int a, const SpotSource& source) {
    const int nc = e.opt.channels;
    const Hybridization& h = source.hybridization();
    char buf[1024];
    f.line("Begin Image Info");
    f.line("Channel\tImage File\tFluorophore\tExcitation\tEmission\tLaser Power\tPMT Voltage\tScan Mode\tBalance\tLabel");
    const std::string stem = arrayStem(e.opt, a + 1);
    for (int c = 0; c < nc; ++c) {
        const DyeInfo& d = kDyes[static_cast<std::size_t>(e.dyeOf[a][c])];
        const bool emptyDye = a == e.emptyDyeArray && c == e.emptyDyeChannel;
        const ImageDraw& draw = source.images()[static_cast<std::size_t>(c)];
        // Most exports carry the whole path of the image; now and then only its file name.
        std::string image = draw.nameOnly ? std::string() : "C:\\Scans\\May 2003\\" + stem + "\\";
        image += stem + "_ch" + std::to_string(c + 1) + ".tif";
        std::snprintf(buf, sizeof buf, "Ch%d\t%s\t%s\t%d\t%d\t%d\t%d\tstandard\t%.2f\t%s", c + 1, image.c_str(),
                      emptyDye ? "" : d.symbol, d.excitation, d.emission, h.power[c], h.pmt[c], draw.balance,
                      e.label[a][c].c_str());
        f.line(buf);
    }
    f.line("End Image Info");
}

// The first five cells of a spot's line: its number and place.
void putLeading(TextFile& f, const Grid& grid, long long i) {
    const Place p = placeOf(grid, i);
    f.integer(i + 1);
    f.tab();
    f.integer(p.ar);
    f.tab();
    f.integer(p.ac);
    f.tab();
    f.integer(p.r);
    f.tab();
    f.integer(p.col);
}

// Measurements section: one line per spot, passed over by the analysis.
void writeMeasurements(TextFile& f, const Experiment& e) {
    const int nc = e.opt.channels;
    char buf[1024];
    f.line("Begin Measurements");
    f.text("Number\tArray Row\tArray Column\tRow\tColumn");
    for (int c = 0; c < nc; ++c) {
        std::snprintf(buf, sizeof buf, "\tCh%d Spot Pixels\tCh%d Bkg Pixels", c + 1, c + 1);
        f.text(buf);
    }
    f.eol();
    for (long long i = 0; i < e.spotNumber; ++i) {
        f.reserveLine();
        putLeading(f, e.grid, i);
        const int spotPixels = 90 + static_cast<int>(i * 13 % 57);
        for (int c = 0; c < nc; ++c) {
            f.tab();
            f.integer(spotPixels + c);
            f.tab();
            f.integer(300 + static_cast<int>((i * 3 + c) % 60));
        }
        f.eol();
    }
    f.line("End Measurements");

}

// The column names of the data section.
void writeDataColumns(TextFile& f, int nc, bool v3) {
    char buf[1024];
    f.line("Begin Data");
    f.text("Number\tArray Row\tArray Column\tRow\tColumn\tName");
    for (int c = 0; c < nc; ++c) {
        const int n = c + 1;
        std::snprintf(buf, sizeof buf, "\tCh%d X\tCh%d Y\tCh%d Intensity\tCh%d Background", n, n, n, n);
        f.text(buf);
        if (v3) {
            std::snprintf(buf, sizeof buf,
                          "\tCh%d Intensity SD\tCh%d Background SD\tCh%d Diameter\tCh%d Area\tCh%d Footprint"
                          "\tCh%d Circularity\tCh%d Spot Uniformity\tCh%d Bkg Uniformity",
                          n, n, n, n, n, n, n, n);
            f.text(buf);
        }
    }
    f.line("\tIgnored\tFlag\tConfidence");
}

// The version 3 cells of one channel of a spot.
void putVersion3Cells(TextFile& f, const Spot& s, std::size_t c) {
    const auto& x = s.extra[c];
    f.tab();
    f.fixed(s.intensity[c] * x[1], 2);
    f.tab();
    f.fixed(s.background[c] * x[2], 2);
    f.tab();
    f.integer(std::llround(x[0]));
    f.tab();
    f.integer(std::llround(x[0] * x[0] * 0.0079));
    f.tab();
    f.fixed(x[3], 3);
    f.tab();
    f.fixed(x[4], 3);
    f.tab();
    f.fixed(x[5], 3);
    f.tab();
    f.fixed(x[6], 3);
}

// Data section: the column names, then one line per spot.
void writeDataSection(TextFile& f, const Experiment& e, SpotSource& source) {
    const int nc = e.opt.channels;
    const bool v3 = e.opt.version == 3;
    const Hybridization& h = source.hybridization();
    writeDataColumns(f, nc, v3);
    for (long long i = 0; i < e.spotNumber; ++i) {
        const Spot& s = source.next();
        f.reserveLine();
        putLeading(f, e.grid, i);
        f.tab();
        f.text(e.geneName[static_cast<std::size_t>(i / e.opt.replicates)]);
        for (std::size_t c = 0; c < static_cast<std::size_t>(nc); ++c) {
            f.tab();
            f.integer(s.x + h.dx[c]);
            f.tab();
            f.integer(s.y + h.dy[c]);
            f.tab();
            f.integer(std::llround(s.intensity[c]));
            f.tab();
            f.integer(std::llround(s.background[c]));
            if (v3) putVersion3Cells(f, s, c);
        }
        f.text(s.flagged ? "\t0\t1\t" : "\t0\t0\t");
        f.fixed(s.confidence, 2);
        f.eol();
    }
    f.line("End Data");
}

void writeExportFile(const Experiment& e, int a, const fs::path& path) {
    SpotSource source(e, a);
    TextFile f(path, e.opt.crlf);
    writeHeader(f, e, a);
    writeImageSection(f, e, a, source);
    writeMeasurements(f, e);
    writeDataSection(f, e, source);
    f.close();
}

// ---------------------------------------------------------------------------------------------
// Scanner files: GenePix results and Agilent Feature Extraction

int wavelengthOf(int dye) { return dye == kCy5 ? 635 : 532; }
char prefixOf(int dye) { return dye == kCy5 ? 'r' : 'g'; }

// The cells of one channel of a spot in a scanner file. Mean and background median are the
// QuantArray intensity and background.
struct ChannelCells {
    long long mean = 0, median = 0, sd = 0, bgMedian = 0, bgMean = 0, bgSd = 0;
    bool saturated = false;
};

ChannelCells channelCells(double intensity, double background, Rng& shape) {
    const double medianFactor = shape.uniform(0.93, 0.99);
    const double sdFactor = shape.uniform(0.15, 0.5);
    const double bgMeanFactor = shape.uniform(1.0, 1.08);
    const double bgSdFactor = shape.uniform(0.2, 0.45);
    ChannelCells c;
    c.mean = std::llround(intensity);
    c.saturated = intensity >= kSaturation;
    c.median = c.saturated ? c.mean : std::llround(intensity * medianFactor);
    c.sd = std::llround(intensity * sdFactor);
    c.bgMedian = std::llround(background);
    c.bgMean = std::llround(background * bgMeanFactor);
    c.bgSd = std::llround(background * bgSdFactor);
    return c;
}

// One spot as a scanner file shows it, channels in the array's order.
struct ScannerSpot {
    const Spot* spot = nullptr;
    std::array<ChannelCells, 2> cells;
    bool flagged = false;
};

class ScannerSource {
public:
    ScannerSource(const Experiment& e, int a)
        : spots_(e, a), shape_(streamFor(e.opt, kShapeStream, a)), flags_(streamFor(e.opt, kFlagStream, a)),
          flagShare_(e.opt.flagsPerMille / 1000.0) {}
    const Hybridization& hybridization() const { return spots_.hybridization(); }
    const ScannerSpot& next() {
        const Spot& s = spots_.next();
        spot_.spot = &s;
        for (std::size_t c = 0; c < 2; ++c) spot_.cells[c] = channelCells(s.intensity[c], s.background[c], shape_);
        spot_.flagged = flags_.uniform() < flagShare_;
        return spot_;
    }

private:
    SpotSource spots_;
    Rng shape_, flags_;
    double flagShare_;
    ScannerSpot spot_;
};

std::string probeId(std::size_t gene) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "P_%06zu", gene + 1);
    return buf;
}

// GenePix header records, without their quotes, channels in the array's order.
std::vector<std::string> gprRecords(const Experiment& e, int a, const Hybridization& h) {
    const ScanTime t = scanTimeOf(a);
    const std::string stem = arrayStem(e.opt, a + 1);
    const int w1 = wavelengthOf(e.dyeOf[a][0]), w2 = wavelengthOf(e.dyeOf[a][1]);
    char buf[256];
    std::vector<std::string> r{"Type=GenePix Results 3"};
    std::snprintf(buf, sizeof buf, "DateTime=2003/05/%02d %02d:%02d:%02d", t.day, t.hour, t.minute, t.second);
    r.emplace_back(buf);
    r.emplace_back("Settings=");
    std::snprintf(buf, sizeof buf, "GalFile=C:\\GenePix\\virelda_%lld.gal", e.spotNumber);
    r.emplace_back(buf);
    r.emplace_back("PixelSize=10");
    std::snprintf(buf, sizeof buf, "Wavelengths=%d\t%d", w1, w2);
    r.emplace_back(buf);
    r.push_back("ImageFiles=C:\\Scans\\" + stem + "_" + std::to_string(w1) + ".tif 0\tC:\\Scans\\" + stem + "_" +
                std::to_string(w2) + ".tif 1");
    r.emplace_back("NormalizationMethod=None");
    r.emplace_back("NormalizationFactors=1\t1");
    r.emplace_back("StdDev=Type 1");
    r.emplace_back(w1 == 635 ? "RatioFormulations=W1/W2 (635/532)" : "RatioFormulations=W2/W1 (635/532)");
    r.emplace_back("FeatureType=Circular");
    std::snprintf(buf, sizeof buf, "Barcode=VR%05d", 10417 + a);
    r.emplace_back(buf);
    r.emplace_back("BackgroundSubtraction=LocalFeature");
    r.emplace_back("Creator=GenePix Pro 6.1.0.4");
    r.emplace_back("Scanner=GenePix 4000B [84948]");
    std::snprintf(buf, sizeof buf, "PMTGain=%d\t%d", h.pmt[0], h.pmt[1]);
    r.emplace_back(buf);
    std::snprintf(buf, sizeof buf, "ScanPower=%d\t%d", h.power[0], h.power[1]);
    r.emplace_back(buf);
    std::snprintf(buf, sizeof buf, "Comment=hybridization %d of %d", a + 1, e.opt.arrays);
    r.emplace_back(buf);
    return r;
}

// ATF header: version line, record and column counts, the records, the column names.
void writeGprHeader(TextFile& f, const Experiment& e, int a, const Hybridization& h) {
    std::vector<std::string> columns{"Block", "Column", "Row", "Name", "ID", "X", "Y", "Dia."};
    for (int c = 0; c < 2; ++c) {
        const std::string w = std::to_string(wavelengthOf(e.dyeOf[a][c]));
        for (const std::string& name : {"F" + w + " Median", "F" + w + " Mean", "F" + w + " SD", "B" + w + " Median",
                                        "B" + w + " Mean", "B" + w + " SD", "% > B" + w + "+1SD", "F" + w + " % Sat."})
            columns.push_back(name);
    }
    for (const char* name : {"Ratio of Medians (635/532)", "Flags", "Normalize", "Autoflag"})
        columns.emplace_back(name);
    const std::vector<std::string> records = gprRecords(e, a, h);
    f.line("ATF\t1.0");
    f.line(std::to_string(records.size()) + "\t" + std::to_string(columns.size()));
    for (const std::string& r : records) f.line("\"" + r + "\"");
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i) f.tab();
        f.text("\"" + columns[i] + "\"");
    }
    f.eol();
}

// The eight cells of one channel of a GenePix row.
void putGprChannel(TextFile& f, const ChannelCells& c, bool markSaturated, Rng& layout) {
    // Share of the spot's pixels above background + 1 SD: most of them on a bright spot.
    const double z = static_cast<double>(c.mean - c.bgMedian - c.bgSd) / static_cast<double>(c.bgSd + 1);
    const long long aboveBackground = std::llround(100.0 / (1.0 + std::exp(-z)));
    const long long saturatedShare = c.saturated && markSaturated ? 20 + layout.below(81) : 0;
    for (long long v : {c.median, c.mean, c.sd, c.bgMedian, c.bgMean, c.bgSd, aboveBackground, saturatedShare}) {
        f.tab();
        f.integer(v);
    }
}

void writeGprRows(TextFile& f, const Experiment& e, int a, ScannerSource& source) {
    Rng layout = streamFor(e.opt, kLayoutStream, a);
    const int w1 = wavelengthOf(e.dyeOf[a][0]);
    for (long long i = 0; i < e.spotNumber; ++i) {
        const ScannerSpot& s = source.next();
        const auto gene = static_cast<std::size_t>(i / e.opt.replicates);
        const Place p = placeOf(e.grid, i);
        f.reserveLine();
        for (int v : {(p.ar - 1) * e.grid.arrayColumns + p.ac, p.col, p.r}) {
            f.integer(v);
            f.tab();
        }
        f.text("\"" + e.geneName[gene] + "\"\t\"" + probeId(gene) + "\"\t");
        f.integer(s.spot->x);
        f.tab();
        f.integer(s.spot->y);
        f.tab();
        f.integer(90 + 10 * layout.below(6));
        for (const ChannelCells& c : s.cells) putGprChannel(f, c, e.opt.markSaturated, layout);
        // Ratio of the net medians, red over green; GenePix writes Error where one is not positive.
        const ChannelCells& red = s.cells[w1 == 635 ? 0 : 1];
        const ChannelCells& green = s.cells[w1 == 635 ? 1 : 0];
        const long long netRed = red.median - red.bgMedian, netGreen = green.median - green.bgMedian;
        f.tab();
        if (netRed > 0 && netGreen > 0) f.fixed(static_cast<double>(netRed) / static_cast<double>(netGreen), 3);
        else f.text("Error");
        f.text(s.flagged ? "\t-50\t0\t0" : "\t0\t1\t0");
        f.eol();
    }
}

void writeGenePixFile(const Experiment& e, int a, const fs::path& path) {
    ScannerSource source(e, a);
    TextFile f(path, e.opt.crlf);
    writeGprHeader(f, e, a, source.hybridization());
    writeGprRows(f, e, a, source);
    f.close();
}

// One Feature Extraction table: its TYPE line, its header line, its DATA lines and the closing *.
void writeFeTable(TextFile& f, const std::string& name, const std::vector<std::pair<const char*, const char*>>& columns,
                  const std::vector<std::string>& row) {
    f.text("TYPE");
    for (const auto& c : columns) f.text(std::string("\t") + c.second);
    f.eol();
    f.text(name);
    for (const auto& c : columns) f.text(std::string("\t") + c.first);
    f.eol();
    f.text("DATA");
    for (const std::string& v : row) f.text("\t" + v);
    f.eol();
    f.line("*");
}

// Features lie on one grid of the QuantArray layout's rows and columns, each block a rectangle
// of it (a feature's Row and Col are its place on the slide); the control features follow in
// rows of their own below it.
int feColumns(const Experiment& e) { return e.grid.arrayColumns * e.grid.columns; }
int feGridRows(const Experiment& e) { return e.grid.arrayRows * e.grid.rows; }

// Row and Col (1-based) of feature `index` (0-based; the control features after the spots).
std::pair<long long, long long> feRowCol(const Experiment& e, long long index) {
    if (index >= e.spotNumber) {
        const long long k = index - e.spotNumber;
        return {feGridRows(e) + k / feColumns(e) + 1, k % feColumns(e) + 1};
    }
    const Place p = placeOf(e.grid, index);
    return {1LL * (p.ar - 1) * e.grid.rows + p.r, 1LL * (p.ac - 1) * e.grid.columns + p.col};
}

void writeFeParamsAndStats(TextFile& f, const Experiment& e, int a, Rng& layout) {
    const ScanTime t = scanTimeOf(a);
    const long long rows = feGridRows(e) + (e.opt.controls + feColumns(e) - 1) / feColumns(e);
    char date[32];
    std::snprintf(date, sizeof date, "05-%02d-2003 %02d:%02d:%02d", t.day, t.hour, t.minute, t.second);
    writeFeTable(f, "FEPARAMS",
                 {{"Protocol_Name", "text"}, {"Scan_ScannerName", "text"}, {"Scan_NumChannels", "integer"},
                  {"Scan_Date", "text"}, {"Grid_NumRows", "integer"}, {"Grid_NumCols", "integer"},
                  {"FeatureExtractor_Version", "text"}, {"FeatureExtractor_Barcode", "text"}},
                 {"GE2_107_Sep09", "SG12494263", "2", date, std::to_string(rows), std::to_string(feColumns(e)),
                  "10.7.3.1", "2517" + std::to_string(49510 + a) + "_1_1"});
    std::vector<std::string> stats;
    for (int c = 0; c < 2; ++c) {
        const double average = layout.uniform(20.0, 40.0);
        char buf[64];
        for (double v : {average, average - layout.uniform(0.0, 1.5), layout.uniform(1.5, 4.0)}) {
            std::snprintf(buf, sizeof buf, "%.4f", v);
            stats.emplace_back(buf);
        }
        stats.emplace_back("1520");
    }
    writeFeTable(f, "STATS",
                 {{"gDarkOffsetAverage", "float"}, {"gDarkOffsetMedian", "float"}, {"gDarkOffsetStdDev", "float"},
                  {"gDarkOffsetNumPts", "integer"}, {"rDarkOffsetAverage", "float"}, {"rDarkOffsetMedian", "float"},
                  {"rDarkOffsetStdDev", "float"}, {"rDarkOffsetNumPts", "integer"}},
                 stats);
}

// The FEATURES table's TYPE and header lines: place and names, each channel's signals (channel
// 1's first), then the flags, green before red.
void writeFeColumns(TextFile& f, const Experiment& e, int a) {
    std::string types = "TYPE\tinteger\tinteger\tinteger\ttext\ttext\ttext\tinteger";
    std::string names = "FEATURES\tFeatureNum\tRow\tCol\tProbeName\tGeneName\tSystematicName\tControlType";
    for (int c = 0; c < 2; ++c) {
        const char p = prefixOf(e.dyeOf[a][c]);
        for (const char* signal : {"ProcessedSignal", "MeanSignal", "MedianSignal", "PixSDev", "BGMeanSignal",
                                   "BGMedianSignal", "BGPixSDev"}) {
            types += "\tfloat";
            names += std::string("\t") + p + signal;
        }
    }
    for (const char* flag : {"IsSaturated", "IsFeatNonUnifOL", "IsBGNonUnifOL", "IsFound", "IsWellAboveBG"})
        for (char p : {'g', 'r'}) {
            types += "\tboolean";
            names += std::string("\t") + p + flag;
        }
    f.line(types);
    f.line(names);
}

// One FEATURES row from the feature's number (0-based), names and cells.
struct FeRow {
    long long index;
    std::string_view probe, gene;
    int controlType;
    std::array<ChannelCells, 2> cells;  // channel order
    bool flagged;
};

void putFeRow(TextFile& f, const Experiment& e, int a, const Hybridization& h, const FeRow& row) {
    f.reserveLine();
    f.text("DATA\t");
    const auto [feRow, feCol] = feRowCol(e, row.index);
    for (long long v : {row.index + 1, feRow, feCol}) {
        f.integer(v);
        f.tab();
    }
    f.text(row.probe);
    for (std::string_view v : {row.gene, row.gene}) {
        f.tab();
        f.text(v);
    }
    f.tab();
    f.integer(row.controlType);
    std::array<bool, 2> saturated{}, found{}, aboveBg{};  // by dye: green, red
    for (std::size_t c = 0; c < 2; ++c) {
        const ChannelCells& x = row.cells[c];
        // The scanner's own normalized signal: net signal over the channel's brightness.
        const double processed = std::max(static_cast<double>(x.mean - x.bgMedian), 5.0) / std::exp(h.channelScale[c]);
        f.tab();
        f.fixed(processed, 3);
        for (long long v : {x.mean, x.median, x.sd, x.bgMean, x.bgMedian, x.bgSd}) {
            f.tab();
            f.integer(v);
        }
        const std::size_t dye = e.dyeOf[a][c] == kCy5 ? 1 : 0;
        saturated[dye] = x.saturated && e.opt.markSaturated;
        found[dye] = true;
        aboveBg[dye] = static_cast<double>(x.mean - x.bgMedian) > 2.6 * static_cast<double>(x.bgSd);
    }
    for (bool v : {saturated[0], saturated[1], false, row.flagged, false, false, found[0], found[1], aboveBg[0],
                   aboveBg[1]})
        f.text(v ? "\t1" : "\t0");
    f.eol();
}

// Control features after the probes: positive ones bright, negative ones at background.
void writeFeControls(TextFile& f, const Experiment& e, int a, const Hybridization& h) {
    static constexpr const char* kPositive[] = {"(+)E1A_r60_1",   "(+)E1A_r60_a104", "(+)E1A_r60_a107",
                                                "(+)E1A_r60_a135", "(+)E1A_r60_a20",  "(+)E1A_r60_a22",
                                                "(+)E1A_r60_a97",  "(+)E1A_r60_n11",  "(+)E1A_r60_n9"};
    Rng rng = streamFor(e.opt, kControlStream, a);
    for (int k = 0; k < e.opt.controls; ++k) {
        const bool positive = k % 2 == 0;
        const std::string_view name = positive ? kPositive[(k / 2) % std::size(kPositive)] : "(-)3xSLv1";
        FeRow row{e.spotNumber + k, name, name, positive ? 1 : -1, {}, false};
        const double level = positive ? kLogLevelMean + 2.5 + 0.7 * rng.normal() : 0.0;
        for (std::size_t c = 0; c < 2; ++c) {
            const double background = h.background[c] * std::exp(0.12 * rng.normal());
            double intensity = background * (1.0 + 0.10 * rng.normal());
            if (positive) intensity += std::exp(level + h.channelScale[c] + kChannelNoiseSd * rng.normal());
            row.cells[c] = channelCells(std::clamp(intensity, 0.0, kSaturation), background, rng);
        }
        putFeRow(f, e, a, h, row);
    }
}

void writeFeatureFile(const Experiment& e, int a, const fs::path& path) {
    ScannerSource source(e, a);
    Rng layout = streamFor(e.opt, kLayoutStream, a);
    TextFile f(path, e.opt.crlf);
    writeFeParamsAndStats(f, e, a, layout);
    writeFeColumns(f, e, a);
    for (long long i = 0; i < e.spotNumber; ++i) {
        const ScannerSpot& s = source.next();
        const auto gene = static_cast<std::size_t>(i / e.opt.replicates);
        const std::string probe = probeId(gene);
        putFeRow(f, e, a, source.hybridization(), {i, probe, e.geneName[gene], 0, s.cells, s.flagged});
    }
    writeFeControls(f, e, a, source.hybridization());
    f.close();
}

// targets.txt: each array's file and the sample in each dye.
void writeTargets(const Experiment& e, const fs::path& path) {
    TextFile f(path, false);
    f.line("FileName\tCy3\tCy5\tDate");
    for (int a = 0; a < e.opt.arrays; ++a) {
        std::array<std::string, 2> sample;  // by dye
        for (int c = 0; c < 2; ++c)
            sample[e.dyeOf[a][c] == kCy5 ? 1 : 0] = e.sampleOf[a][c] == 0 ? "reference" : "treated";
        char date[16];
        std::snprintf(date, sizeof date, "2003-05-%02d", scanTimeOf(a).day);
        f.line(fileName(e.opt, a + 1) + "\t" + sample[0] + "\t" + sample[1] + "\t" + date);
    }
    f.close();
}

void writeAnswers(const Experiment& e, const fs::path& path) {
    const Options& opt = e.opt;
    TextFile f(path, false);  // answers are tokens; a CR would become part of one
    f.line(std::to_string(opt.arrays));
    f.line(std::to_string(opt.replicates));
    f.line(std::to_string(opt.channels));
    for (int a = 1; a <= opt.arrays; ++a) f.line(fileName(opt, a));
    if (opt.dyes == DyeDesign::Empty) {
        // Only the channel with the empty dye field is asked; then the design is confirmed.
        f.line(kDyes[static_cast<std::size_t>(e.dyeOf[e.emptyDyeArray][e.emptyDyeChannel])].symbol);
        f.line("y");
    }
    f.line(std::to_string(opt.norm));
    f.line("normalized.txt");
    if (opt.arrays >= 2) {
        switch (opt.anova) {
        case AnovaAnswers::None: f.line("n"); break;
        case AnovaAnswers::One:
            // perform, model 1, save, default name, no other model
            for (const char* t : {"y", "1", "y", "y", "n"}) f.line(t);
            break;
        case AnovaAnswers::Both:
            // perform, model 1, save, default name, other model, save, default name
            for (const char* t : {"y", "1", "y", "y", "y", "y", "y"}) f.line(t);
            break;
        }
    }
    for (int k = 1; k < opt.channels; ++k) f.line("merge_case" + std::to_string(k) + ".txt");
    f.close();
}

void writeTruth(const Experiment& e, const fs::path& path) {
    const Options& opt = e.opt;
    TextFile f(path, false);
    f.text("Gene\tSpots\tName\tControl Level");
    for (int k = 1; k < opt.channels; ++k) f.text("\tCase" + std::to_string(k) + " log2 Fold");
    f.eol();
    const double log2e = 1.0 / std::log(2.0);
    for (int g = 0; g < opt.genes; ++g) {
        f.reserveLine();
        f.integer(g + 1);
        f.tab();
        f.integer(1LL * g * opt.replicates + 1);
        f.ch('-');
        f.integer(1LL * (g + 1) * opt.replicates);
        f.tab();
        f.text(e.geneName[g]);
        f.tab();
        f.fixed(std::exp(e.geneLevel[g]), 1);
        for (int k = 1; k < opt.channels; ++k) {
            f.tab();
            f.fixed(e.logFold[k][g] * log2e, 3);
        }
        f.eol();
    }
    f.close();
}

}  // namespace

int main(int argc, char** argv) {
    try {
        bool help = false;
        const Options opt = parseOptions(argc, argv, help);
        if (help) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (opt.crlf && opt.labels == LabelStyle::Named && opt.format == Format::QuantArray)
            std::fputs("make_experiment: note: with --crlf every label ends in a carriage return, so the "
                       "Case labels will not be recognised; --labels positional gives a usable run\n",
                       stderr);
        if (fileName(opt, opt.arrays).size() > 50)
            std::fputs("make_experiment: note: file names longer than 50 characters do not fit the program's "
                       "file-name store\n",
                       stderr);
        fs::create_directories(opt.out);
        const Experiment e = design(opt);
        for (int a = 0; a < opt.arrays; ++a) {
            const fs::path path = opt.out / fileName(opt, a + 1);
            switch (opt.format) {
            case Format::QuantArray: writeExportFile(e, a, path); break;
            case Format::GenePix: writeGenePixFile(e, a, path); break;
            case Format::Agilent: writeFeatureFile(e, a, path); break;
            }
        }
        if (opt.format == Format::QuantArray) writeAnswers(e, opt.out / "answers.txt");
        if (opt.targets) writeTargets(e, opt.out / "targets.txt");
        if (opt.truth) writeTruth(e, opt.out / "truth.txt");
        return 0;
    } catch (const UsageError& err) {
        std::fprintf(stderr, "make_experiment: %s\n(make_experiment --help lists the options)\n", err.what());
        return 2;
    } catch (const std::exception& err) {
        std::fprintf(stderr, "make_experiment: %s\n", err.what());
        return 1;
    }
}
