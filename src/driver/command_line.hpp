// The command line: `virelda [OPTIONS] [EXPORT ...]`. Options answer the dialogue's questions by
// name; the questions they leave open are asked on the console.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "console/answers.hpp"
#include "driver/options.hpp"
#include "driver/run.hpp"
#include "input/targets.hpp"

namespace virelda {

// What a checked command line hands to the run. The settings point into the answers and the
// options, so the whole stays where it was made.
struct PreparedRun {
    Options options;
    Answers answers;
    RunSettings settings;
    Targets targets;  // the targets file's, when --targets gives one
    PreparedRun() = default;
    PreparedRun(const PreparedRun&) = delete;
    PreparedRun& operator=(const PreparedRun&) = delete;
};

// Parses and checks the arguments (without the program's name) and makes the output folders
// they name. Returns the exit status when the program ends here: 0 after --help or --version
// (printed on `out`), 2 after one message on `err` naming a bad argument or option value, an
// output file that exists (without --overwrite), two outputs of one file, an output that is an
// input, or an output folder that cannot be written; nothing is read or made before every check
// has passed. Otherwise `prepared` holds the run's settings.
std::optional<int> prepareRun(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                              PreparedRun& prepared);

// Parses the command line and runs the program; the exit status.
int mainEntry(int argc, char** argv);

}  // namespace virelda
