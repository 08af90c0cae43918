/*
 * Works out which channel of each array is the control, which are the cases and what dye each
 * channel carries. The tables start unassigned, detectChannel fills them one label at a time, and
 * finishArray ends the run if an array's labels do not add up. Between those calls the state of
 * one array lives in its ArrayLabels, so each array needs a new one and its channels must come in
 * order from 1. settleDyes must wait until the Dye table is filled, since SameDyes and DyeCode
 * come from comparing the later arrays with array 1.
 */
#include "input/design.hpp"

#include <cstdio>
#include <ostream>

#include "console/console.hpp"
#include "numeric/fatal.hpp"
#include "input/text.hpp"

namespace virelda {

Design allocateDesign(const Dimensions& dims) {
    Design d;
    d.ChannelName = carray(1, dims.NumArrays, 1, dims.NumChannels, kChannelNameWidth);
    d.Dye = carray(1, dims.NumArrays, 1, dims.NumChannels, kChannelNameWidth);
    d.ImageFile = carray(1, dims.NumArrays, 1, dims.NumChannels, kImageFileWidth);
    d.ControlChannel = ivector(1, dims.NumArrays);
    d.Case = imatrix(1, dims.NumArrays, 1, dims.NumCases);
    for (int a = 1; a <= dims.NumArrays; ++a) {
        d.ControlChannel[a] = 0;
        for (int k = 1; k <= dims.NumCases; ++k) d.Case[a][k] = 0;
    }
    return d;
}

void detectChannel(int a, int c, std::string_view label, Design& design, const Dimensions& dims,
                   ArrayLabels& seen, std::ostream& out) {
    seen.labels.emplace_back(label);
    // The test is case-sensitive and comes first, so a label holding both words is a control. A
    // second control overwrites the table entry, but both channels stay in seen.controls, where
    // finishArray finds the conflict.
    if (label.find("Control") != std::string_view::npos) {
        design.ControlChannel[a] = c;
        seen.controls.push_back(c);
    } else if (label.find("Case") != std::string_view::npos) {
        // NumCases must be at most 5, the last index of CaseStr. A label such as "Case7" matches
        // no entry, assigns nothing and does not count as positional; finishArray reports any case
        // this leaves at 0.
        for (int k = 1; k <= dims.NumCases; ++k) {
            if (stricmp(label, CaseStr[k]) == 0) design.Case[a][k] = c;
            out << "string=" << label << "\n" << "CaseStr[" << k << "]=" << CaseStr[k] << "\n";
        }
    } else {
        // Counts only labels of this kind, not channels. With two cases and the labels "a",
        // "Control", "b", "c", channel 1 becomes case 1, channel 3 case 2, and channel 4 goes to
        // seen.beyond, because Case[a][3] would lie outside the table.
        ++seen.positional;
        if (seen.positional <= dims.NumCases) design.Case[a][seen.positional] = c;
        else seen.beyond.push_back(c);
        out << "string=" << label << "\n"
            << "Case[" << a << "][" << seen.positional << "]=" << c << "\n";
    }
}

namespace {

// A label as the message lists it: an empty label field (held as its newline) shows as "".
std::string shownLabel(std::string_view label) {
    if (label == "\n") return "\"\"";
    return "\"" + visible(label) + "\"";
}

std::string channelList(const std::vector<int>& channels) {
    std::string s;
    for (std::size_t i = 0; i < channels.size(); ++i) {
        if (i > 0) s += i + 1 == channels.size() ? " and " : ", ";
        s += std::to_string(channels[i]);
    }
    return s;
}

}  // namespace

void finishArray(int a, const Design& design, const Dimensions& dims, const ArrayLabels& seen,
                 std::string_view fileName, std::ostream& out) {
    out << "ControlChannel[" << a << "]=" << design.ControlChannel[a] << "\n";
    for (int k = 1; k <= dims.NumCases; ++k)
        out << "Case[" << a << "][" << k << "]=" << design.Case[a][k] << "\n";
    out << "\n\n";

    // Every later phase reads ControlChannel[a] and all of Case[a]: an array whose labels leave
    // one of them unassigned, or assign a channel twice, cannot be analysed.
    std::string problems;
    const std::string cases = std::to_string(dims.NumCases) + (dims.NumCases == 1 ? " case" : " cases");
    if (seen.controls.empty())
        problems += "No channel is labelled as the control.\n";
    else if (seen.controls.size() > 1)
        problems += "Channels " + channelList(seen.controls) + " are each labelled as the control.\n";
    for (int k = 1; k <= dims.NumCases; ++k)
        if (design.Case[a][k] == 0) problems += "No channel is case " + std::to_string(k) + ".\n";
    // Channels enter seen.beyond in order once the positions run out, so entry i would have been
    // case NumCases + 1 + i: with two cases, the first is case 3 and the second case 4.
    for (std::size_t i = 0; i < seen.beyond.size(); ++i)
        problems += "Channel " + std::to_string(seen.beyond[i]) + " would be case " +
                    std::to_string(dims.NumCases + 1 + static_cast<int>(i)) + " by its position, but the run has " +
                    cases + ".\n";
    if (problems.empty()) return;

    std::string message = "The channel labels of array " + std::to_string(a) + " (<" + std::string(fileName) +
                          ">) do not name one control channel and " + cases + ".\n";
    message += "Its labels, channel by channel:";
    bool carriageReturn = false;
    for (std::size_t c = 0; c < seen.labels.size(); ++c) {
        message += (c == 0 ? " " : ", ") + std::to_string(c + 1) + " " + shownLabel(seen.labels[c]);
        if (seen.labels[c].find('\r') != std::string::npos) carriageReturn = true;
    }
    message += ".\n" + problems;
    message += "A label containing \"Control\" marks the control channel, ";
    message += dims.NumCases == 1 ? std::string("the label \"Case1\" the case channel")
                                  : "the labels \"Case1\" to \"Case" + std::to_string(dims.NumCases) +
                                        "\" the case channels";
    message += "; channels with other labels (an empty one, for example) are taken as cases in their order.";
    // The label runs up to the newline, so a Windows line end leaves its \r there. "Case1\r"
    // contains "Case" but equals no CaseStr entry, so its case stays 0 for a reason the user
    // cannot see in the file.
    if (carriageReturn)
        message +=
            "\nA label ending in \\r (a carriage return) comes from a file with Windows line ends: "
            "\"Case1\\r\" is not \"Case1\". Convert the file to Unix line ends (for example with dos2unix) "
            "and run the program again.";
    // The Fatal that leaves here is caught by readImageSections when the file has fewer channels
    // than the run, so that the channel count is reported instead.
    ErrorMessage(message);
}

bool dyesDetected(const Design& design, const Dimensions& dims) {
    for (int a = 1; a <= dims.NumArrays; ++a)
        for (int c = 1; c <= dims.NumChannels; ++c)
            if (design.Dye[a][c].size() < 2) return false;
    return true;
}

namespace {

// True when `dye`, compared byte by byte as unsigned characters, is not greater than seven
// blanks: empty, blank, or beginning with a control character.
bool needsAsking(std::string_view dye) {
    constexpr std::string_view kSevenBlanks = "       ";
    for (std::size_t i = 0;; ++i) {
        // As an unsigned char, a byte above 127 ranks above the blank (32) rather than below it.
        // "Cy3" starts with 67 and gives false, a lone tab is 9 and gives true, and an empty
        // symbol gives true through the 0 that stands for its end.
        int l = i < dye.size() ? static_cast<unsigned char>(dye[i]) : 0;
        int r = i < kSevenBlanks.size() ? static_cast<unsigned char>(kSevenBlanks[i]) : 0;
        if (l != r) return l < r;
        // Both ended together after seven equal blanks. The loop cannot pass index 7, where r is 0
        // and one of the two returns is taken.
        if (l == 0) return true;
    }
}

void askDye(Console& con, Design& design, int a, int c) {
    std::ostream& out = con.out;
    out << "The Dyes (Fluorophor) used for\n\n"
        << "Please type in the symbol such as Cy3 and Cy5.\n\n"
        << "Please use the same symbols in all the data sets.\n\n"
        << "      Array " << a << ", Channel " << c << " is \n";
    for (;;) {
        std::string symbol = con.token(Ask{Question::Dye, a, c});
        // A dye symbol is held in 10 characters; a longer one is refused rather than cut, so
        // that two symbols that differ only after the tenth character are never taken as one.
        if (symbol.size() <= static_cast<std::size_t>(kChannelNameWidth)) {
            design.Dye[a].set(c, cString(symbol));
            return;
        }
        out << "\n\aThe symbol <" << symbol << "> is longer than " << kChannelNameWidth
            << " characters. Please type a shorter symbol.\n"
            << "      Array " << a << ", Channel " << c << " is \n";
    }
}

void showDesignMatrix(std::ostream& out, const Design& design, const Dimensions& dims) {
    out << "\n"
        << "Your dye assignments for the " << dims.NumArrays << " arrays are:\n\n"
        << "Dyes (Fluorophors) used \n";
    for (int c = 1; c <= dims.NumChannels; ++c) out << "\t  Channel " << c;
    out << "\n";
    for (int a = 1; a <= dims.NumArrays; ++a) {
        out << "Array " << a;
        for (int c = 1; c <= dims.NumChannels; ++c) out << "  \t" << design.Dye[a][c] << "    ";
        out << "\n";
    }
}

}  // namespace

void settleDyes(Console& con, Design& design, const Dimensions& dims) {
    std::ostream& out = con.out;
    const int NA = dims.NumArrays;
    const int NC = dims.NumChannels;

    if (!dyesDetected(design, dims)) {
        out << "I cannot detect your experiment design.\n";
        for (bool firstRound = true;; firstRound = false) {
            out << "Please tell me your experiment designs for the " << NA << " arrays:\n\n";
            for (int a = 1; a <= NA; ++a)
                for (int c = 1; c <= NC; ++c)
                    if (!firstRound || needsAsking(design.Dye[a][c])) askDye(con, design, a, c);
            showDesignMatrix(out, design, dims);
            out << "\nAre you sure this is the correct design matrix? (Y---Yes or N---No)   ";
            if (con.yesNo("\n\n\aInvalid Input! You are expected to enter Y (Yes) or N (No)!\n\n"
                          "Please answer Y--Yes or N--No. ",
                          Ask{Question::DyesConfirmed}))
                break;
        }
    }

    // Array 1 is the reference: one differing symbol clears the flag, and a run of a single array
    // keeps it at 1 because the inner loop has no turn.
    design.SameDyes = 1;
    for (int c = 1; c <= NC; ++c)
        for (int a = 2; a <= NA; ++a)
            if (stricmp(design.Dye[a][c], design.Dye[1][c]) != 0) design.SameDyes = 0;

    // DyeCode counts rows and columns from 0 while Dye counts from 1, hence the a - 1 and c - 1
    // below; the codes themselves are channel numbers of array 1, from 1.
    design.DyeCode = imatrix(0, NA - 1, 0, NC - 1);
    for (int c = 1; c <= NC; ++c) {
        design.DyeCode[0][c - 1] = c;
        for (int a = 2; a <= NA; ++a) {
            int code = 0;
            if (design.SameDyes == 1) {
                code = c;
            } else {
                // With Cy3 and Cy5 on channels 1 and 2 of array 1 and the two swapped on array 2,
                // channel 1 of array 2 matches d = 2 and gets code 2, and its channel 2 gets code
                // 1.
                for (int d = 1; d <= NC; ++d)
                    if (stricmp(design.Dye[a][c], design.Dye[1][d]) == 0) code += d;
            }
            if (code == 0) {
                out << "The Dyes (Fluorophors) used for all the " << NA << " arrays must the same.\n";
                ErrorMessage("Use the same symbol for the same dye");
            }
            design.DyeCode[a - 1][c - 1] = code;
        }
    }
}

}  // namespace virelda
