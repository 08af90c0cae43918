// End-to-end run of the real program on a generated experiment, timed phase by phase.
//
// The example-data generator writes the experiment (export files and the answers of a whole
// run, with both ANOVA models saved); the program then runs in that folder with the answers on
// standard input, exactly as `virelda < answers.txt`. Its standard output comes through a pipe;
// every piece that arrives is stamped with the wall clock and with the CPU time the program has
// used so far (its CPU-time clock, clock_getcpuclockid). A phase runs from the arrival of its first
// characteristic text to that of the next phase's; the program flushes its console at every
// phase boundary and before every question, so the stamps fall where the phases change. Peak
// resident memory comes from wait4()'s rusage.
//
//   bench_end_to_end --arrays 20 --channels 4 --spots 50000 --version 3
//   bench_end_to_end --arrays 20 --channels 4 --version 3 --series 25000,50000,100000 --repeat 3
//   bench_end_to_end --arrays 1500 --channels 2 --spots 200 --open-files 1024
//
// Options: --arrays N, --channels N (2..5), --spots N (spot records per file), --replicates N
// (default 2; spots must be a multiple), --version V (3: twelve numbers per channel block),
// --seed S, --repeat N (runs per size, the least time of each phase is shown), --series
// S1,S2,... (one run per spot count, then the growth of every phase from one to the next),
// --open-files N (the program runs under that limit on open files), --dir DIR (where the
// experiment is written; it is reused while its parameters match), --keep (keep the folder),
// --trace (list every piece of console output as it arrived), --binary PATH, --generator PATH,
// --threads N[,N...] (the program runs with --threads N, for every N given in turn; with two
// counts or more, every phase is shown at each of them with the whole run's speed-up over the
// first), --arg X (X is added to the program's command line; repeat for several words, e.g.
// --arg --report --arg DIR --arg --overwrite, the report being there from the run before).
//
// A run whose console shows the line "Writing the quality report" (the program's --report)
// gets a phase "quality report", from that line to the closing message.
//
//   bench_end_to_end --arrays 20 --channels 2 --spots 50000 --threads 1,2 --repeat 5
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// ---- Options ---------------------------------------------------------------------------------

struct Options {
    int arrays = 3;
    int channels = 2;
    long spots = 10000;
    int replicates = 2;
    int version = 2;
    unsigned long seed = 1;
    int repeat = 1;
    std::vector<long> series;
    long openFiles = 0;
    fs::path dir;
    bool keep = false;
    bool trace = false;
    std::string binary = VIRELDA_BINARY;
    std::string generator = std::string(VIRELDA_TOOLS_DIR) + "/make_experiment";
    std::vector<int> threads;           // empty: the program's own default
    std::vector<std::string> extraArgs; // added to the program's command line
};

constexpr const char* kUsage =
    "usage: bench_end_to_end [--arrays N] [--channels N] [--spots N] [--replicates N] [--version V]\n"
    "                        [--seed S] [--repeat N] [--series S1,S2,...] [--open-files N]\n"
    "                        [--dir DIR] [--keep] [--trace] [--binary PATH] [--generator PATH]\n"
    "                        [--threads N[,N...]] [--arg X ...]\n"
    "Standard sizes:\n"
    "  small   --arrays 3 --channels 2 --spots 10000\n"
    "  medium  --arrays 20 --channels 4 --spots 50000 --version 3\n"
    "  large   --arrays 100 --channels 2 --spots 100000\n";

long parseLong(const std::string& name, const std::string& text, long lo, long hi) {
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || v < lo || v > hi)
        throw std::invalid_argument("--" + name + " wants an integer from " + std::to_string(lo) + " to " +
                                    std::to_string(hi) + ", not '" + text + "'");
    return v;
}

Options parseOptions(int argc, char** argv) {
    Options o;
    bool spotsGiven = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        }
        if (arg == "--keep") {
            o.keep = true;
            continue;
        }
        if (arg == "--trace") {
            o.trace = true;
            continue;
        }
        if (arg.rfind("--", 0) != 0 || i + 1 >= argc) throw std::invalid_argument("unexpected argument '" + arg + "'");
        const std::string name = arg.substr(2), value = argv[++i];
        if (name == "arrays") o.arrays = static_cast<int>(parseLong(name, value, 1, 100000));
        else if (name == "channels") o.channels = static_cast<int>(parseLong(name, value, 2, 5));
        else if (name == "spots") o.spots = parseLong(name, value, 1, 100000000), spotsGiven = true;
        else if (name == "replicates") o.replicates = static_cast<int>(parseLong(name, value, 1, 1000000));
        else if (name == "version") o.version = static_cast<int>(parseLong(name, value, 0, 999));
        else if (name == "seed") o.seed = static_cast<unsigned long>(parseLong(name, value, 0, std::numeric_limits<long>::max()));
        else if (name == "repeat") o.repeat = static_cast<int>(parseLong(name, value, 1, 100));
        else if (name == "open-files") o.openFiles = parseLong(name, value, 16, 100000000);
        else if (name == "dir") o.dir = value;
        else if (name == "binary") o.binary = fs::absolute(value).string();  // the program runs in the experiment's folder
        else if (name == "generator") o.generator = fs::absolute(value).string();
        else if (name == "arg") o.extraArgs.push_back(value);
        else if (name == "threads") {
            std::stringstream list(value);
            for (std::string item; std::getline(list, item, ',');)
                o.threads.push_back(static_cast<int>(parseLong(name, item, 1, 1024)));
        }
        else if (name == "series") {
            std::stringstream list(value);
            for (std::string item; std::getline(list, item, ',');) o.series.push_back(parseLong(name, item, 1, 100000000));
        } else {
            throw std::invalid_argument("unknown option --" + name);
        }
    }
    if (o.series.empty()) o.series.push_back(o.spots);
    else if (spotsGiven) throw std::invalid_argument("give either --spots or --series");
    for (long s : o.series)
        if (s % o.replicates != 0)
            throw std::invalid_argument("the number of spots (" + std::to_string(s) + ") must be a multiple of --replicates");
    return o;
}

// ---- Small helpers ---------------------------------------------------------------------------

std::string loadAverage() {
    std::ifstream f("/proc/loadavg");
    std::string one, five;
    f >> one >> five;
    return one + " (1 min), " + five + " (5 min)";
}

std::uintmax_t sizeOr0(const fs::path& p) {
    std::error_code ec;
    auto n = fs::file_size(p, ec);
    return ec ? 0 : n;
}

std::string readAll(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Runs a command and waits for it; throws when it fails.
void runCommand(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::execv(argv[0], argv.data());
        std::perror(argv[0]);
        _exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(args[0] + " failed");
}

// ---- The run dimensions and what the program reads and writes ---------------------------------

struct Size {
    int arrays, channels, replicates, version;
    long spots;
    long genes() const { return spots / replicates; }
    int cases() const { return channels - 1; }
};

// Bytes of every numeric table the run allocates (doubles 8, ints 4), all counted as if they
// were alive at once: intensities, channel summaries, the lowess work matrix and vectors,
// ratios, gene ratios, gene log means, the two fold-change tables of an ANOVA fit with its
// marginal tables, and the replicate statistics.
double numericTableBytes(const Size& z) {
    const double A = z.arrays, C = z.channels, K = z.cases(), S = static_cast<double>(z.spots),
                 R = z.replicates, G = static_cast<double>(z.genes());
    double b = 0;
    b += A * C * S * 8;                   // Intensity
    b += 2 * A * C * 8;                   // ChannelMean, ChannelMedian
    b += C * S * 8 + 6 * S * 8 + S * 4;   // lowess work matrix, six work vectors, the ordering
    b += A * K * S * 8;                   // Ratio
    b += G * K * R * A * 8;               // GeneRatio
    b += A * C * G * 8;                   // GeneLogMean
    b += 2 * G * K * 8 + (A + C) * G * 8; // FoldChange, FoldChangeP; array-gene, variety-gene tables
    b += A * K * G * 8;                   // ArrayRatio
    b += K * G * (6 * 8 + 2 * 4);         // six statistics, SpotsUsed, OutliersFound
    return b;
}

// ---- One timed run ---------------------------------------------------------------------------

// A piece of console output as it arrived.
struct Piece {
    std::size_t end;  // offset just past its last byte in the whole output
    double wall;      // seconds since the program was started
    double cpu;       // CPU seconds the program had used
};

struct Run {
    std::string out;
    std::vector<Piece> pieces;
    double wall = 0, cpu = 0;  // at the end
    long maxRssKb = 0;
    int status = -1;
    std::string err;
};

// CPU seconds the process has used so far, read from its CPU-time clock; -1 when the clock
// cannot be read. For another process the kernel brings that figure up to date at its scheduler
// ticks and context switches, so a stamp may lag by up to one tick (4 ms at 250 Hz): times of a
// few milliseconds are coarse.
double cpuSeconds(clockid_t clock) {
    timespec ts{};
    if (::clock_gettime(clock, &ts) != 0) return -1;
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The program's command line: its path, --threads N when a count is given (threads > 0), and
// the words of --arg.
std::vector<std::string> commandLine(const Options& opt, int threads) {
    std::vector<std::string> args{opt.binary};
    if (threads > 0) args.insert(args.end(), {"--threads", std::to_string(threads)});
    args.insert(args.end(), opt.extraArgs.begin(), opt.extraArgs.end());
    return args;
}

Run runProgram(const Options& opt, const fs::path& dir, int threads) {
    const std::vector<std::string> args = commandLine(opt, threads);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int pipeFd[2];
    if (::pipe(pipeFd) != 0) throw std::runtime_error("pipe failed");
    const fs::path answers = dir / "answers.txt", errors = dir / ".stderr";
    const auto start = Clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFd[0]);
        if (::chdir(dir.c_str()) != 0) _exit(127);
        int in = ::open(answers.c_str(), O_RDONLY);
        int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || err < 0) _exit(127);
        ::dup2(in, 0);
        ::dup2(pipeFd[1], 1);
        ::dup2(err, 2);
        if (opt.openFiles > 0) {
            rlimit rl{};
            ::getrlimit(RLIMIT_NOFILE, &rl);
            rl.rlim_cur = static_cast<rlim_t>(opt.openFiles);
            if (rl.rlim_max != RLIM_INFINITY && rl.rlim_cur > rl.rlim_max) rl.rlim_cur = rl.rlim_max;
            if (::setrlimit(RLIMIT_NOFILE, &rl) != 0) _exit(126);
        }
        ::execv(argv[0], argv.data());
        _exit(127);
    }
    ::close(pipeFd[1]);
    clockid_t clock{};
    const bool haveClock = ::clock_getcpuclockid(pid, &clock) == 0;

    Run run;
    std::vector<char> buf(1 << 16);
    auto since = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
    for (;;) {
        ssize_t n = ::read(pipeFd[0], buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        const double wall = since();
        run.out.append(buf.data(), static_cast<std::size_t>(n));
        run.pieces.push_back(Piece{run.out.size(), wall, haveClock ? cpuSeconds(clock) : -1});
    }
    ::close(pipeFd[0]);
    // The program has closed its output: it is ending. Its CPU time is read before it is reaped.
    double cpuAtEnd = haveClock ? cpuSeconds(clock) : -1;
    int wstatus = 0;
    rusage ru{};
    ::wait4(pid, &wstatus, 0, &ru);
    run.wall = since();
    const double ruCpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
    run.cpu = cpuAtEnd >= 0 ? std::max(cpuAtEnd, run.pieces.empty() ? 0.0 : run.pieces.back().cpu) : ruCpu;
    // No CPU-time clock: CPU stamps are unknown; only wall times count then.
    for (Piece& p : run.pieces)
        if (p.cpu < 0) p.cpu = std::numeric_limits<double>::quiet_NaN();
    run.maxRssKb = ru.ru_maxrss;
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    run.err = readAll(errors);
    return run;
}

// ---- Phases ----------------------------------------------------------------------------------

// A point of the run: the arrival of a piece of output (by index), or the end of the run.
struct Point {
    double wall, cpu;
};

class Timeline {
public:
    explicit Timeline(const Run& run) : run_(run) {}

    // Index of the piece that completes the n-th occurrence (1-based) of `text`.
    std::optional<std::size_t> piece(std::string_view text, int n = 1) const {
        std::size_t from = 0, at = std::string::npos;
        for (int i = 0; i < n; ++i) {
            at = run_.out.find(text, from);
            if (at == std::string::npos) return std::nullopt;
            from = at + 1;
        }
        const std::size_t last = at + text.size() - 1;
        auto it = std::upper_bound(run_.pieces.begin(), run_.pieces.end(), last,
                                   [](std::size_t off, const Piece& p) { return off < p.end; });
        return static_cast<std::size_t>(it - run_.pieces.begin());
    }
    Point at(std::size_t index) const {
        if (index >= run_.pieces.size()) return Point{run_.wall, run_.cpu};
        return Point{run_.pieces[index].wall, run_.pieces[index].cpu};
    }
    Point end() const { return Point{run_.wall, run_.cpu}; }

private:
    const Run& run_;
};

struct PhaseTime {
    std::string name;
    double wall = 0, cpu = 0;
    double amount = 0;      // what the phase got through, in `unit`
    std::string unit;       // "MB", "M values", ... (empty: no throughput)
    // False when the phase's start and end came in one piece of output (the reader took two
    // writes at once, as happens when the machine has fewer cores than the run threads): its
    // time went to a neighbour, and the least over the runs ignores it.
    bool seen = true;
};

std::string mergeName(int k) { return "merge_case" + std::to_string(k) + ".txt"; }

// The phases of a run with every question answered as the generator's answers.txt does
// (mean normalization, with two or more arrays both ANOVA models saved under their default
// names).
std::vector<PhaseTime> phases(const Run& run, const Size& z, const fs::path& dir, double exportBytes) {
    Timeline t(run);
    std::vector<PhaseTime> out;
    auto need = [&](std::optional<std::size_t> p, const char* what) {
        if (!p) throw std::runtime_error(std::string("the console output lacks ") + what);
        return *p;
    };
    auto add = [&](std::string name, Point a, Point b, double amount, std::string unit) {
        const bool seen = amount <= 0 || b.wall != a.wall;
        out.push_back(PhaseTime{std::move(name), b.wall - a.wall, b.cpu - a.cpu, amount, std::move(unit), seen});
    };
    const double A = z.arrays, C = z.channels, K = z.cases(), S = static_cast<double>(z.spots),
                 G = static_cast<double>(z.genes()), R = z.replicates;
    const double MB = 1e6, M = 1e6;

    const Point start{0, 0};
    const std::size_t setupDone = need(t.piece("The data sets you want to analyze are"), "the list of data sets");
    const std::size_t dataPass = need(t.piece(" channels in each array."), "the channel count line");
    const std::size_t normQuestion = need(t.piece("Which kind of Simple Normalization"), "the normalization question");
    const std::size_t lowessNote = need(t.piece("In order to adjust the Dye effect"), "the lowess note");
    const std::size_t normPrompt =
        need(t.piece("Type in the file name you want save your normalized data"), "the normalized-data file question");
    const std::size_t mergePrompt1 =
        need(t.piece("Type in the file names you want save your merge results"), "the merge file question");
    const std::size_t closing = need(t.piece("OK!"), "the closing message");
    // The quality report, when the program writes one, runs from its line to the closing
    // message; the phase before it ends where it begins.
    const std::optional<std::size_t> report = t.piece("\nWriting the quality report");
    const std::size_t afterMerge = report && *report < closing ? *report : closing;

    add("set-up dialogue (from program start)", start, t.at(setupDone), 0, "");
    add("reading: file check, headers, image sections", t.at(setupDone), t.at(dataPass), A, "files");
    add("reading: data sections", t.at(dataPass), t.at(normQuestion), exportBytes / MB, "MB");
    add("reading, all passes", t.at(setupDone), t.at(normQuestion), exportBytes / MB, "MB");
    add("global scaling (mean)", t.at(normQuestion), t.at(lowessNote), A * C * S / M, "M values");
    // The lowess phase ends with its last progress dots; the ratio tables print nothing.
    add("lowess normalization", t.at(lowessNote), t.at(normPrompt - 1), A * K * S / M, "M points");
    add("ratio and gene tables", t.at(normPrompt - 1), t.at(normPrompt), A * C * S / M, "M values");
    add("file normalized.txt", t.at(normPrompt), t.at(normPrompt + 1),
        static_cast<double>(sizeOr0(dir / "normalized.txt")) / MB, "MB");
    std::size_t statsFrom = normPrompt + 1;
    if (z.arrays >= 2) {
        const std::size_t model = need(t.piece("Model--->  "), "the model question");
        const std::size_t table1 = need(t.piece("R-square=", 1), "the first ANOVA table");
        const std::size_t save1 = need(t.piece("in file <AnovaTable1.txt>"), "the first save question");
        const std::size_t other = need(t.piece("Do you want to try the other model?"), "the other-model question");
        const std::size_t table2 = need(t.piece("R-square=", 2), "the second ANOVA table");
        const std::size_t save2 = need(t.piece("in file <AnovaTable2.txt>"), "the second save question");
        add("design display and ANOVA offer", t.at(normPrompt + 1), t.at(model), 0, "");
        add("ANOVA fit, model 1", t.at(model), t.at(table1), A * C * G / M, "M cells");
        add("file AnovaTable1.txt", t.at(save1), t.at(other), static_cast<double>(sizeOr0(dir / "AnovaTable1.txt")) / MB,
            "MB");
        add("ANOVA fit, model 2", t.at(other), t.at(table2), A * C * G / M, "M cells");
        add("file AnovaTable2.txt", t.at(save2), t.at(save2 + 1),
            static_cast<double>(sizeOr0(dir / "AnovaTable2.txt")) / MB, "MB");
        statsFrom = save2 + 1;
    }
    add("replicate statistics", t.at(statsFrom), t.at(mergePrompt1), G * K * R * A / M, "M ratios");
    for (int k = 1; k <= z.cases(); ++k) {
        const std::size_t from = need(t.piece("Type in the file names you want save your merge results", k),
                                      "a merge file question");
        const std::size_t to =
            k < z.cases() ? need(t.piece("Type in the file names you want save your merge results", k + 1),
                                 "a merge file question")
                          : afterMerge;
        add("file " + mergeName(k), t.at(from), t.at(to), static_cast<double>(sizeOr0(dir / mergeName(k))) / MB, "MB");
    }
    if (afterMerge != closing) add("quality report", t.at(afterMerge), t.at(closing), 0, "");
    add("closing message, credits, release", t.at(closing), t.end(), 0, "");
    add("total", start, t.end(), exportBytes / MB, "MB");
    return out;
}

// ---- Reporting -------------------------------------------------------------------------------

std::string throughput(const PhaseTime& p) {
    if (p.unit.empty() || p.amount <= 0) return "";
    const double seconds = p.cpu > 0 ? p.cpu : p.wall;
    if (seconds <= 0) return "(too fast to time)";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%10.1f %s/s", p.amount / seconds, p.unit.c_str());
    return buf;
}

void printPhases(const std::vector<PhaseTime>& list) {
    std::printf("  %-46s %10s %10s   %s\n", "phase", "wall ms", "cpu ms", "throughput per CPU second");
    for (const PhaseTime& p : list)
        std::printf("  %-46s %10.1f %10.1f   %s\n", p.name.c_str(), p.wall * 1e3, p.cpu * 1e3, throughput(p).c_str());
}

// ---- One size: generate, run (repeatedly), report ----------------------------------------------

struct SizeResult {
    Size size;
    fs::path dir;
    double exportBytes = 0, largest = 0;
    int exportFiles = 0;
    std::vector<PhaseTime> phases;  // least times over the runs
    long maxRssKb = 0;
    int threads = 0;  // the program's --threads (0: not given)
};

std::vector<fs::path> outputFiles(const fs::path& dir, int cases) {
    std::vector<fs::path> files{dir / "normalized.txt", dir / "AnovaTable1.txt", dir / "AnovaTable2.txt"};
    for (int k = 1; k <= cases; ++k) files.push_back(dir / mergeName(k));
    return files;
}

std::string sizeName(const Size& z) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "%d arrays x %d channels x %ld spots (%d replicates, %ld genes), version %d", z.arrays,
                  z.channels, z.spots, z.replicates, z.genes(), z.version);
    return buf;
}

// Writes the experiment, unless the folder already holds this very one.
SizeResult prepare(const Options& opt, const Size& z, const fs::path& dir) {
    const std::vector<std::string> generate{opt.generator,
                                            "--out",        dir.string(),
                                            "--arrays",     std::to_string(z.arrays),
                                            "--channels",   std::to_string(z.channels),
                                            "--replicates", std::to_string(z.replicates),
                                            "--genes",      std::to_string(z.genes()),
                                            "--version",    std::to_string(z.version),
                                            "--seed",       std::to_string(opt.seed),
                                            "--anova",      "both"};
    std::string stamp;
    for (const std::string& a : generate) stamp += a + "\n";
    std::printf("\n%s\n", sizeName(z).c_str());
    if (readAll(dir / ".bench_experiment") != stamp) {
        fs::remove_all(dir);
        const auto t0 = Clock::now();
        runCommand(generate);
        std::ofstream(dir / ".bench_experiment") << stamp;
        std::printf("  (experiment generated in %.1f s)\n",
                    std::chrono::duration<double>(Clock::now() - t0).count());
    }
    SizeResult result{z, dir, 0, 0, 0, {}, 0};
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name.size() > 7 && name.ends_with("_qa.txt")) {
            const double n = static_cast<double>(e.file_size());
            result.exportBytes += n;
            result.largest = std::max(result.largest, n);
            ++result.exportFiles;
        }
    }
    std::printf("  export text: %.1f MB in %d files (largest %.2f MB)\n", result.exportBytes / 1e6, result.exportFiles,
                result.largest / 1e6);
    return result;
}

std::string threadsNote(int threads) {
    if (threads == 0) return "";
    return threads == 1 ? ", 1 thread" : ", " + std::to_string(threads) + " threads";
}

// One run of the program on the experiment; every phase keeps its least time so far.
void runOnce(const Options& opt, SizeResult& result, int r) {
    const Size& z = result.size;
    for (const fs::path& f : outputFiles(result.dir, z.cases())) fs::remove(f);
    const std::string load = loadAverage();
    Run run = runProgram(opt, result.dir, result.threads);
    if (run.status != 0)
        throw std::runtime_error("the program ended with status " + std::to_string(run.status) + ": " + run.err);
    if (opt.trace) {
        std::size_t from = 0;
        for (const Piece& p : run.pieces) {
            std::string text = run.out.substr(from, std::min<std::size_t>(p.end - from, 60));
            std::replace(text.begin(), text.end(), '\n', '|');
            std::printf("    %9.3f s wall %9.3f s cpu  %7zu bytes  %s\n", p.wall, p.cpu, p.end - from, text.c_str());
            from = p.end;
        }
    }
    std::vector<PhaseTime> list = phases(run, z, result.dir, result.exportBytes);
    std::printf("  %ld spots%s, run %d of %d: load average before it %s; peak resident memory %.1f MB\n", z.spots,
                threadsNote(result.threads).c_str(), r + 1, opt.repeat, load.c_str(),
                static_cast<double>(run.maxRssKb) * 1024.0 / 1e6);
    if (result.phases.empty()) {
        result.phases = list;
    } else {
        for (std::size_t i = 0; i < list.size(); ++i) {
            PhaseTime& least = result.phases[i];
            if (!list[i].seen) continue;
            if (!least.seen) {
                least = list[i];
                continue;
            }
            least.wall = std::min(least.wall, list[i].wall);
            least.cpu = std::min(least.cpu, list[i].cpu);
        }
    }
    result.maxRssKb = std::max(result.maxRssKb, run.maxRssKb);
}

// Peak resident memory of the program doing nothing but print its version: the program and its
// libraries, before any table.
long baselineRssKb(const Options& opt) {
    pid_t pid = ::fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) ::dup2(null, 1);
        ::execl(opt.binary.c_str(), opt.binary.c_str(), "--version", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage ru{};
    ::wait4(pid, &status, 0, &ru);
    return ru.ru_maxrss;
}

void report(const Options& opt, const SizeResult& result, long baselineKb) {
    std::printf("\n%s%s\n", sizeName(result.size).c_str(), threadsNote(result.threads).c_str());
    std::printf("  export text: %.1f MB in %d files (largest %.2f MB)\n", result.exportBytes / 1e6, result.exportFiles,
                result.largest / 1e6);
    if (opt.repeat > 1) std::printf("  least time of each phase over %d runs:\n", opt.repeat);
    printPhases(result.phases);

    const double tables = numericTableBytes(result.size);
    const double peak = static_cast<double>(result.maxRssKb) * 1024.0;
    const double base = static_cast<double>(baselineKb) * 1024.0;
    const double budget = tables + result.largest;
    std::printf("  peak resident memory %.1f MB; numeric tables %.1f MB + largest export file %.2f MB = %.1f MB;\n"
                "  peak / that = %.2f (bound 2.00: %s); the program alone (--version) takes %.1f MB, the rest %.2f\n",
                peak / 1e6, tables / 1e6, result.largest / 1e6, budget / 1e6, peak / budget,
                peak <= 2 * budget ? "within" : "EXCEEDED", base / 1e6, (peak - base) / budget);
}

// The same experiment at several thread counts (runs[0] the first count given): every phase's
// least wall time at each count and its ratio to the first, the whole run's speed-up and the
// peak memory against the first count's.
void printThreadComparison(const std::vector<SizeResult>& runs) {
    const SizeResult& first = runs.front();
    std::printf("\n%s: phases by number of threads (least wall ms over the runs; ratio to %d %s)\n",
                sizeName(first.size).c_str(), first.threads, first.threads == 1 ? "thread" : "threads");
    std::printf("  %-46s", "phase");
    for (const SizeResult& r : runs) std::printf(" %7d thr", r.threads);
    for (std::size_t i = 1; i < runs.size(); ++i) std::printf("  ratio %-3d", runs[i].threads);
    std::printf("\n");
    for (std::size_t p = 0; p < first.phases.size(); ++p) {
        std::printf("  %-46s", first.phases[p].name.c_str());
        for (const SizeResult& r : runs) std::printf(" %11.1f", r.phases[p].wall * 1e3);
        for (std::size_t i = 1; i < runs.size(); ++i) {
            const double before = first.phases[p].wall, now = runs[i].phases[p].wall;
            if (before > 0) std::printf("  %9.2f", now / before);
            else std::printf("  %9s", "-");
        }
        std::printf("\n");
    }
    const double total1 = first.phases.back().wall;
    for (std::size_t i = 1; i < runs.size(); ++i) {
        const double total = runs[i].phases.back().wall;
        std::printf("  whole run at %d threads: %.1f ms against %.1f ms at %d: %.2f of the time, a speed-up of %.2f;\n"
                    "  peak resident memory %.1f MB against %.1f MB: %.3f times\n",
                    runs[i].threads, total * 1e3, total1 * 1e3, first.threads, total / total1, total1 / total,
                    static_cast<double>(runs[i].maxRssKb) * 1024.0 / 1e6, static_cast<double>(first.maxRssKb) * 1024.0 / 1e6,
                    static_cast<double>(runs[i].maxRssKb) / static_cast<double>(first.maxRssKb));
    }
}

// How each phase grows from one spot count to the next (CPU time; wall time where no CPU time
// is known). A phase may grow at most 2.2 times when the spots double. A ratio whose smaller
// time is under 20 ms is mostly timer and scheduling noise: it is shown but not judged.
void printGrowth(const std::vector<SizeResult>& results) {
    constexpr double kNoiseFloor = 0.020;
    std::printf("\nGrowth of every phase with the number of spots (CPU ms; ratio to the previous size):\n");
    std::printf("  %-46s", "phase");
    for (const SizeResult& r : results) std::printf(" %10ld", r.size.spots);
    for (std::size_t i = 1; i < results.size(); ++i) std::printf("   ratio%zu", i);
    std::printf("\n");
    bool allWithin = true;
    for (std::size_t p = 0; p < results.front().phases.size(); ++p) {
        std::printf("  %-46s", results.front().phases[p].name.c_str());
        auto time = [&](const SizeResult& r) {
            const PhaseTime& ph = r.phases[p];
            return std::isnan(ph.cpu) ? ph.wall : ph.cpu;
        };
        for (const SizeResult& r : results) std::printf(" %10.1f", time(r) * 1e3);
        std::string verdict;
        for (std::size_t i = 1; i < results.size(); ++i) {
            const double before = time(results[i - 1]), after = time(results[i]);
            const double growth = static_cast<double>(results[i].size.spots) / static_cast<double>(results[i - 1].size.spots);
            if (before > 0) std::printf("   %6.2f", after / before);
            else std::printf("   %6s", "-");
            if (before >= kNoiseFloor && after / before > growth * 1.1) {
                verdict = "  over";
                allWithin = false;
            }
        }
        std::printf("%s\n", verdict.c_str());
    }
    std::printf("  %s (ratios from times under %.0f ms not judged)\n",
                allWithin ? "every phase grows at most 1.1 x the growth of the spots"
                          : "SOME PHASE GROWS FASTER THAN 1.1 x THE SPOTS",
                kNoiseFloor * 1e3);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const Options opt = parseOptions(argc, argv);
        const fs::path base = opt.dir.empty()
                                  ? fs::temp_directory_path() / ("virelda_bench_e2e_" + std::to_string(::getpid()))
                                  : opt.dir;
        std::printf("Virelda end to end, %ld processors; load average at start %s\n",
                    static_cast<long>(std::thread::hardware_concurrency()), loadAverage().c_str());
        // Every experiment is written first; the runs then go round the sizes, so that a change
        // in the load of the machine falls on every size alike.
        // One result per size and thread count: results[size][count].
        const std::vector<int> counts = opt.threads.empty() ? std::vector<int>{0} : opt.threads;
        std::vector<std::vector<SizeResult>> results;
        for (long spots : opt.series) {
            const Size z{opt.arrays, opt.channels, opt.replicates, opt.version, spots};
            SizeResult prepared =
                prepare(opt, z, opt.series.size() > 1 ? base / ("spots" + std::to_string(spots)) : base);
            results.emplace_back();
            for (int n : counts) {
                results.back().push_back(prepared);
                results.back().back().threads = n;
            }
        }
        if (opt.openFiles > 0) std::printf("\nThe program runs with at most %ld open files.\n", opt.openFiles);
        std::printf("\n");
        for (int r = 0; r < opt.repeat; ++r)
            for (std::vector<SizeResult>& bySize : results)
                for (SizeResult& result : bySize) runOnce(opt, result, r);
        const long baselineKb = baselineRssKb(opt);
        for (const std::vector<SizeResult>& bySize : results)
            for (const SizeResult& result : bySize) report(opt, result, baselineKb);
        if (counts.size() > 1)
            for (const std::vector<SizeResult>& bySize : results) printThreadComparison(bySize);
        if (results.size() > 1) {
            std::vector<SizeResult> firstCount;
            for (const std::vector<SizeResult>& bySize : results) firstCount.push_back(bySize.front());
            printGrowth(firstCount);
        }
        if (!opt.keep) fs::remove_all(base);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_end_to_end: %s\n%s", e.what(), kUsage);
        return 1;
    }
}
