// One analysis run, from the banner to the credits.
#pragma once

#include <iosfwd>

namespace virelda {

// Runs the whole program on the given streams and returns the exit status: 0 after a normal
// run, 1 after a fatal error or when the answers end while a question waits, or the status of
// the file check's own exits. terminalKeys: "press any key" reads one keystroke from the
// terminal instead of a token of the answer stream.
int runVirelda(std::istream& in, std::ostream& out, std::ostream& err, bool terminalKeys = false);

// The command line: no arguments runs the program; --help and --version; anything else is a
// usage error (status 2).
int mainEntry(int argc, char** argv);

}  // namespace virelda
