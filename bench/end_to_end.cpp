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
// --seed S, --dyes same|swap|latin (the generator's dyes; its own default when not given),
// --repeat N (runs per size, the least time of each phase is shown), --series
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
//
// --command-line: no answers on standard input (it is /dev/null, so a question no option
// answers ends the run); the program is given the whole run as options and file names, as the
// speed goal states it:
//
//   virelda --threads N --replicates R --channels C --normalize mean --anova 1 --out OUT
//           [the words of --arg] array01_qa.txt ... (every export file, in the order of the arrays)
//
// OUT is a fresh folder inside the experiment's for every run. That run writes every output:
// besides the files of the answered run (one ANOVA model here), the tidy tables, quality.tsv
// and report.html. Its console has the same phases (model 1 alone) and two more: "file
// normalized.tsv" (from the blank lines after the normalized-data file to the design display)
// and "top-table analysis, array quality", which follows the data sections before the console's
// next text. Where the reading ends shows in the bytes the program has read (rchar of
// /proc/PID/io, sampled every millisecond from the line before the data sections to the
// normalization question; --trace prints the first and last sample). The last merge file's
// phase also holds the top tables, the fold changes and quality.tsv, as its name says.
//
// --peer SCRIPT: side by side with the peer pipeline in R, `Rscript SCRIPT PEERDIR R`
// (--rscript PATH for another Rscript; the generator's dyes default to swap, which the script
// assumes). PEERDIR holds a copy of the export files whose column heading lines (those that
// start with "Number<TAB>") carry "ch<k> " for "Ch<k> ", as R's QuantArray reader wants; the
// program reads columns by position and is given the files as written. Every round runs the
// peer, then the program at every thread count, so that the machine's load falls on all alike.
// After the phase tables it prints, per command, the median, least and largest wall time of the
// whole process and its peak resident memory (wait4), then the ratios peer / program at every
// count and every count against the first, and whether the goals are met: the peer at least 25
// times the program at 2 threads, 2 threads at most 0.6 of 1. Without Rscript or limma it says
// so and times the program alone.
//
//   bench_end_to_end --arrays 20 --channels 2 --spots 50000 --version 2 --dyes swap --threads 1,2
//                    --repeat 5 --command-line --peer scripts/peer-pipeline.R
//
// --format quantarray|genepix|agilent (default quantarray; genepix and agilent need two channels
// and --command-line, the generator writing answers for QuantArray exports alone): the generator
// writes GenePix results (array01.gpr, ...) or Feature Extraction files (array01_fe.txt, ...), the
// same spots as the QuantArray exports of the same seed, and the program is given them in the
// order of the arrays (it tells the format by the files' content; --replicates and --channels 2
// are still given). Scanner files are read whole, one task per file after array 1 (which lays
// out the spots), and print nothing until the channel count line, the console's first text after
// the reading: their reading is one phase, from the list of data sets to that line, followed by
// the top tables' analysis up to the normalization question. Several
// formats, separated by commas (one size, no --series), are written to a folder each and run in
// turn in every round, each at every thread count; after the other tables the formats are shown
// side by side: the export text, the reading (every pass) and the whole run, the least and the
// median wall time of the rounds at every count, the reading's MB/s and spots/s, and every
// format's reading and whole run against the first format's:
//
//   bench_end_to_end --arrays 20 --channels 2 --spots 50000 --dyes swap --threads 1,2 --repeat 5
//                    --command-line --format quantarray,genepix,agilent
#include <fcntl.h>
#include <poll.h>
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
    std::string dyes;                   // the generator's --dyes (empty: its default)
    bool commandLine = false;           // the run as options and file names, no answers
    std::vector<std::string> formats{"quantarray"};  // the generator's --format, each in turn
    std::string peer;                   // the peer pipeline's R script (empty: none)
    std::string rscript = "Rscript";
};

constexpr const char* kUsage =
    "usage: bench_end_to_end [--arrays N] [--channels N] [--spots N] [--replicates N] [--version V]\n"
    "                        [--seed S] [--repeat N] [--series S1,S2,...] [--open-files N]\n"
    "                        [--dir DIR] [--keep] [--trace] [--binary PATH] [--generator PATH]\n"
    "                        [--threads N[,N...]] [--arg X ...] [--dyes same|swap|latin]\n"
    "                        [--command-line] [--peer SCRIPT [--rscript PATH]]\n"
    "                        [--format quantarray|genepix|agilent[,...]]\n"
    "Standard sizes:\n"
    "  small   --arrays 3 --channels 2 --spots 10000\n"
    "  medium  --arrays 20 --channels 4 --spots 50000 --version 3\n"
    "  large   --arrays 100 --channels 2 --spots 100000\n"
    "  pair    --arrays 20 --channels 2 --spots 50000 --threads 1,2 --repeat 5\n"
    "  peer    the pair with --dyes swap --command-line --peer scripts/peer-pipeline.R\n"
    "  formats the pair with --dyes swap --command-line --format quantarray,genepix,agilent\n";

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
        if (arg == "--command-line") {
            o.commandLine = true;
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
        else if (name == "dyes") {
            if (value != "same" && value != "swap" && value != "latin")
                throw std::invalid_argument("--dyes wants same, swap or latin, not '" + value + "'");
            o.dyes = value;
        }
        else if (name == "format") {
            o.formats.clear();
            std::stringstream list(value);
            for (std::string item; std::getline(list, item, ',');) {
                if (item != "quantarray" && item != "genepix" && item != "agilent")
                    throw std::invalid_argument("--format wants quantarray, genepix or agilent, not '" + item + "'");
                if (std::find(o.formats.begin(), o.formats.end(), item) != o.formats.end())
                    throw std::invalid_argument("--format names " + item + " twice");
                o.formats.push_back(item);
            }
            if (o.formats.empty()) throw std::invalid_argument("--format wants quantarray, genepix or agilent");
        }
        else if (name == "peer") o.peer = fs::absolute(value).string();  // R runs in the copy's folder
        else if (name == "rscript") o.rscript = value;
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
    if (!o.peer.empty()) {
        if (o.series.size() > 1) throw std::invalid_argument("--peer times one size: give --spots, not --series");
        if (o.channels != 2) throw std::invalid_argument("--peer: the peer pipeline reads two-channel arrays");
        if (o.dyes.empty()) o.dyes = "swap";  // the design the script assumes
    }
    const bool scanner = o.formats != std::vector<std::string>{"quantarray"};
    if (scanner) {
        // The generator writes the answers of a typed run for QuantArray exports alone.
        if (!o.commandLine) throw std::invalid_argument("--format genepix and agilent need --command-line");
        if (o.channels != 2)
            throw std::invalid_argument("--format genepix and agilent: scanner files hold two channels");
        if (!o.peer.empty()) throw std::invalid_argument("--peer: the peer pipeline reads QuantArray exports alone");
    }
    if (o.formats.size() > 1 && o.series.size() > 1)
        throw std::invalid_argument("several formats are timed at one size: give --spots, not --series");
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

std::string seconds(double s) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f s", s);
    return buf;
}

double median(std::vector<double> v) {
    if (v.empty()) return std::numeric_limits<double>::quiet_NaN();
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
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
    std::string format = "quantarray";  // the generator's --format
    long genes() const { return spots / replicates; }
    int cases() const { return channels - 1; }
    // GenePix results or Feature Extraction files: each is read whole, in one pass.
    bool scanner() const { return format != "quantarray"; }
};

// The file names the generator gives one format's array files end with.
std::string exportSuffix(const std::string& format) {
    return format == "genepix" ? ".gpr" : format == "agilent" ? "_fe.txt" : "_qa.txt";
}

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

// The bytes the program had read from files so far (/proc/PID/io rchar), at a moment of the run.
struct IoSample {
    double wall, cpu;  // as a Piece's
    long long bytes;
};

struct Run {
    std::string out;
    std::vector<Piece> pieces;
    std::vector<IoSample> io;  // --command-line: from the data sections to the normalization question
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

// The bytes a process has read (through read() and pread(), from files and pipes alike): "rchar"
// of /proc/PID/io; -1 when it cannot be read.
long long bytesRead(const std::string& ioPath) {
    const int fd = ::open(ioPath.c_str(), O_RDONLY);
    if (fd < 0) return -1;
    char text[512];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return -1;
    text[n] = '\0';
    const char* at = std::strstr(text, "rchar: ");
    return at ? std::strtoll(at + 7, nullptr, 10) : -1;
}

// The folder, inside the experiment's, that a command-line run writes into; made afresh for
// every run.
constexpr const char* kOutFolder = "out";

// The program's command line: its path, --threads N when a count is given (threads > 0), with
// --command-line the options of the whole run, the words of --arg, and with --command-line the
// export files in the order of the arrays.
std::vector<std::string> commandLine(const Options& opt, int threads, const Size& z,
                                     const std::vector<std::string>& exports) {
    std::vector<std::string> args{opt.binary};
    if (threads > 0) args.insert(args.end(), {"--threads", std::to_string(threads)});
    if (opt.commandLine) {
        args.insert(args.end(), {"--replicates", std::to_string(z.replicates), "--channels", std::to_string(z.channels),
                                 "--normalize", "mean"});
        if (z.arrays >= 2) args.insert(args.end(), {"--anova", "1"});
        args.insert(args.end(), {"--out", kOutFolder});
    }
    args.insert(args.end(), opt.extraArgs.begin(), opt.extraArgs.end());
    if (opt.commandLine) args.insert(args.end(), exports.begin(), exports.end());
    return args;
}

Run runProgram(const Options& opt, const fs::path& dir, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int pipeFd[2];
    if (::pipe(pipeFd) != 0) throw std::runtime_error("pipe failed");
    const fs::path answers = opt.commandLine ? fs::path("/dev/null") : dir / "answers.txt", errors = dir / ".stderr";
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
    // A command-line run goes from its data sections to the top tables' analysis without a word
    // on the console: from the line before the data sections to the normalization question, the
    // bytes it has read are sampled every millisecond, so that the end of its reading shows.
    // Scanner files are read whole before that line, which ends their reading (see phases()):
    // their samples only show that nothing is read after it. (Sampling from the start of their
    // reading made it 7 % slower at 2 threads on 2 cores: the samples read the program's CPU
    // clock and /proc/PID/io a thousand times a second.)
    const std::string ioPath = "/proc/" + std::to_string(pid) + "/io";
    enum class Sampling { Before, During, After } sampling = opt.commandLine ? Sampling::Before : Sampling::After;
    auto sample = [&] {
        const long long bytes = bytesRead(ioPath);
        if (bytes >= 0) run.io.push_back(IoSample{since(), haveClock ? cpuSeconds(clock) : -1, bytes});
    };
    for (;;) {
        if (sampling == Sampling::During) {
            pollfd ready{pipeFd[0], POLLIN, 0};
            const int n = ::poll(&ready, 1, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n == 0) {
                sample();
                continue;
            }
        }
        ssize_t n = ::read(pipeFd[0], buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        const double wall = since();
        const std::size_t before = run.out.size();
        run.out.append(buf.data(), static_cast<std::size_t>(n));
        run.pieces.push_back(Piece{run.out.size(), wall, haveClock ? cpuSeconds(clock) : -1});
        if (sampling != Sampling::After) {
            const std::size_t from = before > 64 ? before - 64 : 0;  // a text split between pieces
            if (sampling == Sampling::Before && run.out.find(" channels in each array.", from) != std::string::npos) {
                sampling = Sampling::During;
                sample();
            }
            if (sampling == Sampling::During &&
                run.out.find("Which kind of Simple Normalization", from) != std::string::npos) {
                sample();
                sampling = Sampling::After;
            }
        }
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
    for (IoSample& s : run.io)
        if (s.cpu < 0) s.cpu = std::numeric_limits<double>::quiet_NaN();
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

// What a run writes and where: the answered run (the generator's answers.txt) writes into the
// experiment's folder, saves both ANOVA models and names the merge files merge_case<k>.txt; the
// command-line run writes into its own folder, saves model 1, names the merge files after the
// cases' labels (Case<k>.txt) and writes the tidy tables, quality.tsv and the report too.
struct Outputs {
    fs::path dir;
    bool commandLine = false;
    int models() const { return commandLine ? 1 : 2; }
    std::string merge(int k) const {
        return (commandLine ? "Case" : "merge_case") + std::to_string(k) + ".txt";
    }
};

Outputs outputsOf(const Options& opt, const fs::path& experiment) {
    return opt.commandLine ? Outputs{experiment / kOutFolder, true} : Outputs{experiment, false};
}

// The phases of a run with every question answered as the generator's answers.txt does
// (mean normalization, with two or more arrays both ANOVA models saved under their default
// names), or as the command line of --command-line does (model 1 alone; the phases that hold
// the tidy tables' work say so in their names).
std::vector<PhaseTime> phases(const Run& run, const Size& z, const Outputs& o, double exportBytes) {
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
    if (z.scanner()) {
        // GenePix and Feature Extraction files: array 1 is read first (it lays out the spots),
        // then every other file is read whole, parsed and matched to it by a task of its own; the
        // files' lines are printed in order with the channel count line, the console's first
        // text after the reading. The top tables' analysis follows without a word (a command-line
        // run, which scanner files need here).
        const Point question = t.at(normQuestion);
        add("reading: every file whole, matched to array 1", t.at(setupDone), t.at(dataPass), A * S / M, "M spots");
        add("reading, all passes", t.at(setupDone), t.at(dataPass), exportBytes / MB, "MB");
        add("top-table analysis, array quality", t.at(dataPass), question, A * K * S / M, "M points");
        out.back().seen = t.at(dataPass).wall != question.wall;
    } else if (o.commandLine) {
        add("reading: file check, headers, image sections", t.at(setupDone), t.at(dataPass), A, "files");
        // The top tables' analysis and the arrays' quality follow the data sections without a
        // word: the reading ends at the first sample of the bytes read that shows all of them
        // (at most a millisecond after the last read; its block of 256 KB is parsed in less).
        const Point question = t.at(normQuestion);
        Point readEnd = question;
        bool split = false;
        if (!run.io.empty()) {
            const long long all = run.io.back().bytes;
            for (const IoSample& s : run.io)
                if (s.bytes >= all && s.wall <= question.wall) {
                    readEnd = Point{s.wall, s.cpu};
                    split = true;
                    break;
                }
        }
        add("reading: data sections", t.at(dataPass), readEnd, exportBytes / MB, "MB");
        add("reading, all passes", t.at(setupDone), readEnd, exportBytes / MB, "MB");
        add("top-table analysis, array quality", readEnd, question, A * K * S / M, "M points");
        out.back().seen = split && readEnd.wall != question.wall;
    } else {
        add("reading: file check, headers, image sections", t.at(setupDone), t.at(dataPass), A, "files");
        add("reading: data sections", t.at(dataPass), t.at(normQuestion), exportBytes / MB, "MB");
        add("reading, all passes", t.at(setupDone), t.at(normQuestion), exportBytes / MB, "MB");
    }
    add("global scaling (mean)", t.at(normQuestion), t.at(lowessNote), A * C * S / M, "M values");
    // The lowess phase ends with its last progress dots; the ratio tables print nothing.
    add("lowess normalization", t.at(lowessNote), t.at(normPrompt - 1), A * K * S / M, "M points");
    add("ratio and gene tables", t.at(normPrompt - 1), t.at(normPrompt), A * C * S / M, "M values");
    const fs::path& dir = o.dir;
    add("file normalized.txt", t.at(normPrompt), t.at(normPrompt + 1),
        static_cast<double>(sizeOr0(dir / "normalized.txt")) / MB, "MB");
    const double tsvMB = static_cast<double>(sizeOr0(dir / "normalized.tsv")) / MB;
    std::size_t statsFrom = normPrompt + 1;
    if (z.arrays >= 2 && o.models() == 1) {
        // The command-line run: normalized.tsv follows the blank lines that end the
        // normalized-data file's text, and the design display follows it.
        const std::size_t display = need(t.piece("The Experimental Design Matrix is"), "the design display");
        const std::size_t model = need(t.piece("Model--->  "), "the model question");
        add("file normalized.tsv", t.at(normPrompt + 1), t.at(display), tsvMB, "MB");
        const std::size_t table1 = need(t.piece("R-square=", 1), "the ANOVA table");
        const std::size_t save1 = need(t.piece("in file <AnovaTable1.txt>"), "the save question");
        const std::size_t other = need(t.piece("Do you want to try the other model?"), "the other-model question");
        add("design display and ANOVA offer", t.at(display), t.at(model), 0, "");
        add("ANOVA fit, model 1", t.at(model), t.at(table1), A * C * G / M, "M cells");
        add("file AnovaTable1.txt", t.at(save1), t.at(other), static_cast<double>(sizeOr0(dir / "AnovaTable1.txt")) / MB,
            "MB");
        // The replicate statistics follow the closing words of the ANOVA dialogue.
        statsFrom = need(t.piece("ANONA results given in"), "the end of the ANOVA dialogue");
    } else if (z.arrays >= 2) {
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
    // One array and the command line: normalized.tsv and the replicate statistics are one phase.
    const bool tsvHere = o.commandLine && z.arrays < 2;
    add(tsvHere ? "file normalized.tsv, replicate statistics" : "replicate statistics", t.at(statsFrom), t.at(mergePrompt1),
        G * K * R * A / M, "M ratios");
    for (int k = 1; k <= z.cases(); ++k) {
        const std::size_t from = need(t.piece("Type in the file names you want save your merge results", k),
                                      "a merge file question");
        const std::size_t to =
            k < z.cases() ? need(t.piece("Type in the file names you want save your merge results", k + 1),
                                 "a merge file question")
                          : afterMerge;
        // The command-line run writes its top tables, fold changes and quality.tsv after the
        // last merge file, without a word on the console.
        const bool tables = o.commandLine && k == z.cases();
        double bytes = static_cast<double>(sizeOr0(dir / o.merge(k)));
        if (tables) {
            for (int c = 1; c <= z.cases(); ++c) bytes += static_cast<double>(sizeOr0(dir / ("top_case" + std::to_string(c) + ".tsv")));
            bytes += static_cast<double>(sizeOr0(dir / "anova1_foldchanges.tsv") + sizeOr0(dir / "quality.tsv"));
        }
        add("file " + o.merge(k) + (tables ? " + tables, quality.tsv" : ""), t.at(from), t.at(to), bytes / MB, "MB");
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
    std::vector<std::string> exports;  // the export files' names, in the order of the arrays
    std::vector<double> walls;         // every run's wall time, seconds
    std::vector<long> rssKb;           // every run's peak resident memory
    std::vector<std::vector<PhaseTime>> runs;  // every run's phases
};

// Clears the outputs of the run before: the answered run's files, or the command-line run's
// whole folder.
void removeOutputs(const Outputs& o, int cases) {
    if (o.commandLine) {
        fs::remove_all(o.dir);
        return;
    }
    for (const char* name : {"normalized.txt", "AnovaTable1.txt", "AnovaTable2.txt"}) fs::remove(o.dir / name);
    for (int k = 1; k <= cases; ++k) fs::remove(o.dir / o.merge(k));
}

// What the generator writes, for the headings: the QuantArray version, or the scanner format.
std::string formatName(const Size& z) {
    if (z.format == "genepix") return "GenePix results (.gpr)";
    if (z.format == "agilent") return "Feature Extraction files (_fe.txt)";
    return "version " + std::to_string(z.version);
}

std::string sizeName(const Size& z) {
    char buf[200];
    std::snprintf(buf, sizeof buf, "%d arrays x %d channels x %ld spots (%d replicates, %ld genes), %s", z.arrays,
                  z.channels, z.spots, z.replicates, z.genes(), formatName(z).c_str());
    return buf;
}

// Writes the experiment, unless the folder already holds this very one.
SizeResult prepare(const Options& opt, const Size& z, const fs::path& dir) {
    std::vector<std::string> generate{opt.generator,
                                      "--out",        dir.string(),
                                      "--arrays",     std::to_string(z.arrays),
                                      "--channels",   std::to_string(z.channels),
                                      "--replicates", std::to_string(z.replicates),
                                      "--genes",      std::to_string(z.genes()),
                                      "--version",    std::to_string(z.version),
                                      "--seed",       std::to_string(opt.seed),
                                      "--anova",      "both"};
    if (!opt.dyes.empty()) generate.insert(generate.end(), {"--dyes", opt.dyes});
    if (z.scanner()) generate.insert(generate.end(), {"--format", z.format});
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
    SizeResult result{z, dir, 0, 0, 0, {}, 0, 0, {}, {}, {}, {}};
    const std::string suffix = exportSuffix(z.format);
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (e.is_regular_file() && name.size() > suffix.size() && name.ends_with(suffix)) {
            const double n = static_cast<double>(e.file_size());
            result.exportBytes += n;
            result.largest = std::max(result.largest, n);
            ++result.exportFiles;
            result.exports.push_back(name);
        }
    }
    // The generator numbers the files with as many digits as the largest number needs.
    std::sort(result.exports.begin(), result.exports.end());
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
    const Outputs outputs = outputsOf(opt, result.dir);
    removeOutputs(outputs, z.cases());
    const std::string load = loadAverage();
    Run run = runProgram(opt, result.dir, commandLine(opt, result.threads, z, result.exports));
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
        if (!run.io.empty()) {
            const IoSample* all = &run.io.back();
            for (const IoSample& s : run.io)
                if (s.bytes >= run.io.back().bytes) {
                    all = &s;
                    break;
                }
            std::printf("    bytes read: %lld at %.3f s, %lld at %.3f s, all of them by %.3f s (%zu samples)\n",
                        run.io.front().bytes, run.io.front().wall, run.io.back().bytes, run.io.back().wall, all->wall,
                        run.io.size());
        }
    }
    std::vector<PhaseTime> list = phases(run, z, outputs, result.exportBytes);
    std::printf("  %ld spots%s, run %d of %d: load average before it %s; peak resident memory %.1f MB%s\n", z.spots,
                threadsNote(result.threads).c_str(), r + 1, opt.repeat, load.c_str(),
                static_cast<double>(run.maxRssKb) * 1024.0 / 1e6,
                opt.peer.empty() ? "" : ("; " + seconds(run.wall)).c_str());
    result.walls.push_back(run.wall);
    result.rssKb.push_back(run.maxRssKb);
    result.runs.push_back(list);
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

// ---- The formats side by side ------------------------------------------------------------------

// One experiment in every format (byFormat[f][count], in the order of --format), its rounds run
// in turn: per format the export text, the reading (every pass: from the list of data sets to
// the end of the last file's data) with its throughputs and the whole run, at every thread count,
// as the least and the median wall time of the rounds; then every format's reading and whole run
// against the first format's.
void printFormats(const Options& opt, const std::vector<std::vector<SizeResult>>& byFormat) {
    const SizeResult& first = byFormat.front().front();
    const std::string native = first.size.format;
    std::printf("\n%d arrays x %d channels x %ld spots (%d replicates)%s: the formats side by side, %d round%s,\n"
                "each running every format in turn at every thread count (wall time, least / median of the rounds;\n"
                "throughputs from those two times)\n",
                first.size.arrays, first.size.channels, first.size.spots, first.size.replicates,
                opt.dyes.empty() ? "" : (", dyes " + opt.dyes).c_str(), opt.repeat, opt.repeat == 1 ? "" : "s");
    auto line = [&](const std::string& label, const auto& cell) {
        std::printf("  %-44s", label.c_str());
        for (const std::vector<SizeResult>& f : byFormat) std::printf(" %17s", cell(f).c_str());
        std::printf("\n");
    };
    auto pair = [](const char* form, double least, double mid) {
        char buf[64];
        std::snprintf(buf, sizeof buf, form, least, mid);
        return std::string(buf);
    };
    // Seconds of every run: the reading (where it was seen) or the whole process.
    auto reading = [](const SizeResult& r) {
        std::vector<double> v;
        for (const std::vector<PhaseTime>& run : r.runs)
            for (const PhaseTime& p : run)
                if (p.name == "reading, all passes" && p.seen && p.wall > 0) v.push_back(p.wall);
        return v;
    };
    auto whole = [](const SizeResult& r) { return r.walls; };
    auto least = [](const std::vector<double>& v) {
        return v.empty() ? std::numeric_limits<double>::quiet_NaN() : *std::min_element(v.begin(), v.end());
    };
    auto label = [](const std::string& what, const SizeResult& r) { return what + threadsNote(r.threads); };

    line("", [](const std::vector<SizeResult>& f) { return f.front().size.format; });
    line("export text, MB (files)", [&](const std::vector<SizeResult>& f) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.1f (%d)", f.front().exportBytes / 1e6, f.front().exportFiles);
        return std::string(buf);
    });
    const std::size_t counts = byFormat.front().size();
    for (std::size_t c = 0; c < counts; ++c) {
        line(label("reading", byFormat.front()[c]) + ", ms", [&](const std::vector<SizeResult>& f) {
            const std::vector<double> v = reading(f[c]);
            return pair("%.1f / %.1f", least(v) * 1e3, median(v) * 1e3);
        });
        line("  MB/s of export text", [&](const std::vector<SizeResult>& f) {
            const std::vector<double> v = reading(f[c]);
            const double mb = f[c].exportBytes / 1e6;
            return pair("%.0f / %.0f", mb / least(v), mb / median(v));
        });
        line("  M spots/s", [&](const std::vector<SizeResult>& f) {
            const std::vector<double> v = reading(f[c]);
            const double spots = static_cast<double>(f[c].size.arrays) * static_cast<double>(f[c].size.spots) / 1e6;
            return pair("%.1f / %.1f", spots / least(v), spots / median(v));
        });
    }
    for (std::size_t c = 0; c < counts; ++c)
        line(label("whole run", byFormat.front()[c]) + ", ms", [&](const std::vector<SizeResult>& f) {
            return pair("%.0f / %.0f", least(whole(f[c])) * 1e3, median(whole(f[c])) * 1e3);
        });
    for (std::size_t c = 0; c < counts; ++c)
        line(label("peak resident memory", byFormat.front()[c]) + ", MB (median)",
             [&](const std::vector<SizeResult>& f) {
            std::vector<double> mb;
            for (long k : f[c].rssKb) mb.push_back(static_cast<double>(k) * 1024.0 / 1e6);
            char buf[32];
            std::snprintf(buf, sizeof buf, "%.1f", median(mb));
            return std::string(buf);
        });
    std::printf("  against %s (time / %s's time, least / median):\n", native.c_str(), native.c_str());
    for (const auto& [what, times] :
         {std::pair{std::string("reading"), +reading}, std::pair{std::string("whole run"), +whole}})
        for (std::size_t c = 0; c < counts; ++c)
            line("  " + label(what, byFormat.front()[c]), [&](const std::vector<SizeResult>& f) {
                const std::vector<double> v = times(f[c]), base = times(byFormat.front()[c]);
                return pair("%.2f / %.2f", least(v) / least(base), median(v) / median(base));
            });
}

// ---- Side by side with the peer pipeline in R --------------------------------------------------

// A whole process, timed from its start to its end.
struct Timed {
    double wall = 0;
    long maxRssKb = 0;
    int status = -1;  // exit status; 127: it could not be started
    std::string err;
};

// Runs `args` (the first found on PATH) in `cwd` with standard input and output on /dev/null and
// standard error into `errors`.
Timed timeProcess(const std::vector<std::string>& args, const fs::path& cwd, const fs::path& errors) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const auto start = Clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(cwd.c_str()) != 0) _exit(127);
        int null = ::open("/dev/null", O_RDWR);
        int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (null < 0 || err < 0) _exit(127);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(err, 2);
        ::execvp(argv[0], argv.data());
        _exit(127);
    }
    int wstatus = 0;
    rusage ru{};
    ::wait4(pid, &wstatus, 0, &ru);
    Timed t;
    t.wall = std::chrono::duration<double>(Clock::now() - start).count();
    t.maxRssKb = ru.ru_maxrss;
    t.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    t.err = readAll(errors);
    return t;
}

// The export text with "ch<k> " for "Ch<k> " on every line that starts with "Number<TAB>" (the
// column headings), as limma's QuantArray reader wants them.
std::string lowerChannelHeadings(std::string text) {
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        if (text.compare(at, 7, "Number\t") == 0)
            for (std::size_t i = at; i + 3 < end; ++i)
                if (text[i] == 'C' && text[i + 1] == 'h' && text[i + 2] >= '0' && text[i + 2] <= '9' && text[i + 3] == ' ')
                    text[i] = 'c';
        at = end + 1;
    }
    return text;
}

// The peer's copy of the exports, in the experiment's folder "peer" (made once per experiment).
fs::path peerCopy(const SizeResult& experiment) {
    const fs::path dir = experiment.dir / "peer", done = dir / ".bench_peer_copy";
    if (fs::exists(done)) return dir;
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const std::string& name : experiment.exports) {
        std::ofstream out(dir / name, std::ios::binary);
        out << lowerChannelHeadings(readAll(experiment.dir / name));
        if (!out) throw std::runtime_error("cannot write " + (dir / name).string());
    }
    std::ofstream(done) << "copied\n";
    return dir;
}

// Empty when Rscript runs and loads limma; else why the peer cannot be timed.
std::string peerMissing(const Options& opt, const fs::path& dir) {
    const Timed t = timeProcess({opt.rscript, "-e", "suppressMessages(library(limma))"}, dir, dir / ".peer-stderr");
    if (t.status == 127 && t.err.empty()) return opt.rscript + " is not found: R (r-base-core) is not installed";
    if (t.status != 0) {
        const std::string why = t.err.substr(0, t.err.find('\n'));
        return "limma cannot be loaded (r-bioc-limma): " +
               (why.empty() ? "R ended with status " + std::to_string(t.status) : why);
    }
    return "";
}

std::vector<std::string> peerCommand(const Options& opt, const fs::path& dir, int replicates) {
    return {opt.rscript, opt.peer, dir.string(), std::to_string(replicates)};
}

std::string joined(const std::vector<std::string>& words) {
    std::string line;
    for (const std::string& w : words) line += (line.empty() ? "" : " ") + w;
    return line;
}

struct PeerRuns {
    std::vector<std::string> command;
    std::string missing;  // why it was not timed (empty: it was)
    std::vector<double> walls;
    std::vector<long> rssKb;
};

// One run of the peer pipeline; its output table goes before it runs.
void runPeerOnce(const Options& opt, PeerRuns& peer, const fs::path& dir, int r) {
    fs::remove(dir / "peer_top.txt");
    const std::string load = loadAverage();
    const Timed t = timeProcess(peer.command, dir, dir / ".peer-stderr");
    if (t.status != 0)
        throw std::runtime_error("the peer pipeline ended with status " + std::to_string(t.status) + ": " + t.err);
    std::printf("  peer pipeline, run %d of %d: load average before it %s; peak resident memory %.1f MB; %s\n", r + 1,
                opt.repeat, load.c_str(), static_cast<double>(t.maxRssKb) * 1024.0 / 1e6, seconds(t.wall).c_str());
    peer.walls.push_back(t.wall);
    peer.rssKb.push_back(t.maxRssKb);
}

// Per command the median, least and largest wall time and the peak memory; then the ratios and
// the goals: the peer at least 25 times the program at 2 threads, 2 threads at most 0.6 of 1.
void printSideBySide(const Options& opt, const PeerRuns& peer, const std::vector<SizeResult>& runs) {
    constexpr double kPeerGoal = 25, kThreadGoal = 0.6;
    const SizeResult& first = runs.front();
    std::printf("\n%s: side by side with the peer pipeline, %d round%s in turn (whole processes, wall seconds)\n",
                sizeName(first.size).c_str(), opt.repeat, opt.repeat == 1 ? "" : "s");
    std::printf("  peer:    %s\n", joined(peer.command).c_str());
    std::vector<std::string> program =
        commandLine(opt, 0, first.size, {"<the " + std::to_string(first.exportFiles) + " export files>"});
    if (first.threads > 0) program.insert(program.begin() + 1, {"--threads", "N"});
    std::printf("  program: %s\n", joined(program).c_str());
    std::printf("  %-24s %9s %9s %9s   %s\n", "command", "median", "least", "largest", "peak resident memory (median, largest)");
    auto row = [](const std::string& name, const std::vector<double>& walls, const std::vector<long>& rss) {
        std::vector<double> mb;
        for (long k : rss) mb.push_back(static_cast<double>(k) * 1024.0 / 1e6);
        std::printf("  %-24s %9.3f %9.3f %9.3f   %.1f MB, %.1f MB\n", name.c_str(), median(walls),
                    *std::min_element(walls.begin(), walls.end()), *std::max_element(walls.begin(), walls.end()),
                    median(mb), *std::max_element(mb.begin(), mb.end()));
    };
    const bool timed = peer.missing.empty() && !peer.walls.empty();
    if (timed) row("peer pipeline (R)", peer.walls, peer.rssKb);
    else std::printf("  %-24s not timed: %s\n", "peer pipeline (R)", peer.missing.c_str());
    for (const SizeResult& r : runs)
        row(r.threads > 0 ? "program, --threads " + std::to_string(r.threads) : "program", r.walls, r.rssKb);

    std::printf("  ratios of the medians:\n");
    const double peerMedian = timed ? median(peer.walls) : 0;
    const SizeResult* one = nullptr;
    const SizeResult* two = nullptr;
    for (const SizeResult& r : runs) {
        if (r.threads == 1) one = &r;
        if (r.threads == 2) two = &r;
        if (timed)
            std::printf("    peer / program%s: %.1f\n", threadsNote(r.threads).c_str(), peerMedian / median(r.walls));
    }
    for (std::size_t i = 1; i < runs.size(); ++i)
        std::printf("    program%s / program%s: %.3f\n", threadsNote(runs[i].threads).c_str(),
                    threadsNote(first.threads).c_str(), median(runs[i].walls) / median(first.walls));
    std::printf("  goals:\n");
    if (!timed) std::printf("    peer / program at 2 threads at least %.0f: not judged (the peer was not timed)\n", kPeerGoal);
    else if (!two) std::printf("    peer / program at 2 threads at least %.0f: not judged (no run at 2 threads)\n", kPeerGoal);
    else {
        const double ratio = peerMedian / median(two->walls);
        std::printf("    peer / program at 2 threads at least %.0f: %.1f, %s\n", kPeerGoal, ratio,
                    ratio >= kPeerGoal ? "met" : "NOT MET");
    }
    if (!one || !two) {
        std::printf("    2 threads at most %.1f of 1 thread: not judged (give --threads 1,2)\n", kThreadGoal);
    } else {
        const double ratio = median(two->walls) / median(one->walls);
        std::printf("    2 threads at most %.1f of 1 thread: %.3f, %s\n", kThreadGoal, ratio,
                    ratio <= kThreadGoal ? "met" : "NOT MET");
    }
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
        // Several formats: one experiment per format (the same spots, see make_experiment), each in
        // a folder of its own; a round runs them in the order given.
        for (long spots : opt.series)
            for (const std::string& format : opt.formats) {
                const Size z{opt.arrays, opt.channels, opt.replicates, opt.version, spots, format};
                fs::path dir = opt.series.size() > 1 ? base / ("spots" + std::to_string(spots)) : base;
                if (opt.formats.size() > 1) dir /= format;
                SizeResult prepared = prepare(opt, z, dir);
                results.emplace_back();
                for (int n : counts) {
                    results.back().push_back(prepared);
                    results.back().back().threads = n;
                }
            }
        if (opt.openFiles > 0) std::printf("\nThe program runs with at most %ld open files.\n", opt.openFiles);
        // The peer pipeline, when asked for, runs first in every round, on its own copy.
        PeerRuns peer;
        fs::path peerDir;
        if (!opt.peer.empty()) {
            peerDir = peerCopy(results.front().front());
            peer.command = peerCommand(opt, peerDir, opt.replicates);
            peer.missing = peerMissing(opt, peerDir);
            if (!peer.missing.empty()) std::printf("\nThe peer pipeline is not timed: %s.\n", peer.missing.c_str());
        }
        std::printf("\n");
        for (int r = 0; r < opt.repeat; ++r) {
            if (!opt.peer.empty() && peer.missing.empty()) runPeerOnce(opt, peer, peerDir, r);
            for (std::vector<SizeResult>& bySize : results)
                for (SizeResult& result : bySize) runOnce(opt, result, r);
        }
        const long baselineKb = baselineRssKb(opt);
        for (const std::vector<SizeResult>& bySize : results)
            for (const SizeResult& result : bySize) report(opt, result, baselineKb);
        if (counts.size() > 1)
            for (const std::vector<SizeResult>& bySize : results) printThreadComparison(bySize);
        if (!opt.peer.empty()) printSideBySide(opt, peer, results.front());
        if (opt.formats.size() > 1) printFormats(opt, results);
        if (opt.series.size() > 1) {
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
