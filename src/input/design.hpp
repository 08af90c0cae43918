// The experiment design: which channel of every array is the control and which are the cases
// (from the channel labels of the image sections), and the dye of every channel, from the
// files or from the user, with SameDyes and DyeCode derived from them.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "input/run_types.hpp"

namespace virelda {

struct Console;

// The labels "Case1" to "Case5": CaseStr[k] names case k (index 0 unused).
inline constexpr std::string_view CaseStr[6] = {"", "Case1", "Case2", "Case3", "Case4", "Case5"};

// Allocates the design tables of the image pass: ChannelName, Dye, ImageFile ([a][c]),
// ControlChannel ([a]) and Case ([a][k]). ControlChannel and Case start at 0, which stands for
// "not assigned" until the labels assign a channel.
Design allocateDesign(const Dimensions& dims);

// What the labels of one array have said so far.
struct ArrayLabels {
    std::vector<std::string> labels;  // label of each channel, as read
    std::vector<int> controls;        // channels labelled as the control, in order
    int positional = 0;               // channels numbered as cases by their position
    std::vector<int> beyond;          // channels that position would put past the last case
};

// Control/case detection for channel c of array a with label `label` (field 10 as read):
// a label containing "Control" makes c the control channel; one containing "Case" is matched
// against CaseStr[1..NumCases]; any other label numbers c as the next case by position. Prints
// the detection's lines. Never writes outside Case: a channel numbered past case NumCases is
// only noted in `seen`.
void detectChannel(int a, int c, std::string_view label, Design& design, const Dimensions& dims,
                   ArrayLabels& seen, std::ostream& out);

// After the last channel of array a: prints ControlChannel[a] and Case[a][1..NumCases]
// (0 for an entry no label assigned), then checks the array. Unless the labels gave the array
// exactly one control channel and every case, and numbered no channel past the last case, the
// run ends through ErrorMessage with a message that names the array and its file and lists
// its labels with their control characters shown.
void finishArray(int a, const Design& design, const Dimensions& dims, const ArrayLabels& seen,
                 std::string_view fileName, std::ostream& out);

// True when every Dye[a][c] has at least 2 characters.
bool dyesDetected(const Design& design, const Dimensions& dims);

// Settles the dyes: when they are undetected, asks for them (in the first round only for the
// channels whose symbol is empty, blank or begins with a control character; after an "n" to the
// confirmation for every channel), shows the design matrix and asks for a checked yes/no
// confirmation. A symbol typed longer than 10 characters is refused and asked again. Then sets
// SameDyes and allocates and fills DyeCode (rows 0..NumArrays-1, columns 0..NumChannels-1).
// A dye of a later array that no channel of array 1 carries ends the run through ErrorMessage
// ("Use the same symbol for the same dye").
void settleDyes(Console& con, Design& design, const Dimensions& dims);

}  // namespace virelda
