// The command line: `virelda [OPTIONS] [EXPORT ...]`. Options answer the dialogue's questions by
// name; the questions they leave open are asked on the console.
#pragma once

namespace virelda {

// Parses the command line and runs the program. --help and --version print and return 0; an
// unknown argument or a bad option value prints one message naming it and returns 2, as does an
// output file the options name that exists already (without --overwrite), before any export is
// read.
int mainEntry(int argc, char** argv);

}  // namespace virelda
