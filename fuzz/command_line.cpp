// Fuzz target: the command line, parsed and checked as the program does before a run.
//
// Each input is a list of arguments, one per line (or separated by NUL bytes), checked by
// prepareRun in a scratch folder that holds two small exports (a1.txt, a2.txt), a folder (dir),
// a link to an export (link.txt), a link that leads nowhere (dangling.txt) and an old output
// (old.txt). So that nothing is made outside the scratch folder, a "/" at the start of an
// argument or of a value (after "=" or ",") is read as "_", and ".." as "__".
//
// Whatever the arguments, the check must end with status 0, 2 or a run to start; leave every
// export as it was; make no folder unless it passes; and when it passes, no output the options
// name may be an export or the same entry of a folder as another output (compared here by
// resolved folder and name, independently of the program's own test).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "driver/command_line.hpp"
#include "driver/options.hpp"
#include "scratch.hpp"

namespace {

namespace fs = std::filesystem;

using virelda::fuzz::readFile;

struct Scratch : virelda::fuzz::ScratchFolder {
    std::map<std::string, std::string> exports = {{"a1.txt", "User 1\n"}, {"a2.txt", "User 2\n"}};

    Scratch() : ScratchFolder("cli-") { restore(); }
    void restore() {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(dir, ec)) fs::remove_all(entry.path(), ec);
        for (const auto& [name, text] : exports) std::ofstream(dir / name, std::ios::binary) << text;
        fs::create_directory(dir / "dir", ec);
        fs::create_symlink("a1.txt", dir / "link.txt", ec);
        fs::create_symlink("nowhere.txt", dir / "dangling.txt", ec);
        std::ofstream(dir / "old.txt") << "old\n";
    }
    std::set<std::string> entries() const {
        std::set<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(dir)) names.insert(entry.path().string());
        return names;
    }
};

// An output as the oracle sees it: its folder resolved, and its own name.
std::string place(const std::string& path) {
    const fs::path p = fs::absolute(path);
    std::error_code ec;
    return (fs::weakly_canonical(p.parent_path(), ec) / p.filename()).lexically_normal().string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Scratch scratch;
    std::vector<std::string> args(1);
    for (std::size_t i = 0; i < size; ++i) {
        const char ch = static_cast<char>(data[i]);
        if (ch == '\n' || ch == '\0') {
            args.emplace_back();
            continue;
        }
        std::string& arg = args.back();
        const bool valueStart = arg.empty() || arg.back() == '=' || arg.back() == ',';
        if (ch == '/' && valueStart)
            arg.push_back('_');
        else if (ch == '.' && !arg.empty() && arg.back() == '.')
            arg.back() = '_', arg.push_back('_');
        else
            arg.push_back(ch);
    }
    if (args.size() > 64) return 0;

    const fs::path home = fs::current_path();
    fs::current_path(scratch.dir);
    const std::set<std::string> before = scratch.entries();
    std::ostringstream out, err;
    virelda::PreparedRun prepared;
    const std::optional<int> status = virelda::prepareRun(args, out, err, prepared);

    if (status && *status != 0 && *status != 2) {
        std::fprintf(stderr, "unexpected status %d\n", *status);
        std::abort();
    }
    if (status == 2 && (err.str().rfind("virelda: ", 0) != 0 || scratch.entries() != before)) {
        std::fprintf(stderr, "a refused command line without its message, or with folders made:\n%s", err.str().c_str());
        std::abort();
    }
    for (const auto& [name, text] : scratch.exports)
        if (readFile(scratch.dir / name) != text) {
            std::fprintf(stderr, "export %s changed\n", name.c_str());
            std::abort();
        }
    if (!status) {
        // The outputs the check saw: those of the cases the options fix (none when the number
        // of channels is left to the dialogue, which checks the rest after it).
        const virelda::Options& o = prepared.options;
        std::set<std::string> inputs, reached;
        for (const std::string& name : o.exports) {
            std::error_code ec;
            inputs.insert(place(name));
            reached.insert(fs::weakly_canonical(fs::absolute(name), ec).string());
        }
        std::set<std::string> seen;
        for (const virelda::NamedOutput& output : virelda::namedOutputs(o, o.channels ? *o.channels - 1 : 0)) {
            std::error_code ec;
            const std::string at = place(output.path);
            const bool input = inputs.count(at) || reached.count(fs::weakly_canonical(fs::absolute(output.path), ec).string());
            if (input || !seen.insert(at).second) {
                std::fprintf(stderr, "accepted output %s (%s)%s\n", output.path.c_str(), output.option.c_str(),
                             input ? ", an input" : ", named twice");
                std::abort();
            }
        }
    }
    fs::current_path(home);
    scratch.restore();
    return 0;
}
