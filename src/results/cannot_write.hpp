// The message of a result file that cannot be written (open, write or close failed), printed
// by writeOutputFile before it waits for a key press and writes the file again.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

namespace virelda {

// "Cannot write to the data file", then `beforeName` and the name: the normalized-data file
// is named as " <name>", each merge result file as ": <name>".
struct CannotWriteDataFile {
    std::string_view beforeName;

    void operator()(std::ostream& out, const std::string& name) const {
        out << "\aCannot write to the data file" << beforeName << name << ">.\n"
            << "Close the Excel or other application which opens this file.\n"
            << "Then press any key to continue.\n";
    }
};

}  // namespace virelda
