// A run over GenePix or Feature Extraction files: every scan read whole, their spots laid out
// as the run's spots, the design taken from the targets file (or, without one, the Cy3 channel
// as the control on every array), and the intensities minus backgrounds, with the spots the
// scanner flagged held as missing (not a number) unless they are kept.
//
// The run's spots: the regular spots first, laid out as genes of NumReplicates spots each
// (consecutive in array 1's file order, or, by name, every spot of one probe ID, wherever it
// lies, a gene with fewer spots than the largest filled up with missing places), then the
// control features (Feature Extraction ControlType != 0) and, by name, the spots without a probe
// ID, which are in the normalized-data file but in no gene and in no normalization fit
// (Dimensions::FitSpots). By name, a probe with so many spots that the genes would take more
// than four places per spot ends the run. Array 2 onward is matched
// to array 1 by probe ID (the k-th spot of an ID to the k-th of array 1), so a file that lists
// its features in another order still gives every spot its place.
#pragma once

#include <iosfwd>
#include <vector>

#include "input/run_types.hpp"
#include "input/scanner.hpp"
#include "input/targets.hpp"

namespace virelda {

struct ScanSettings {
    Foreground foreground = Foreground::Mean;
    bool keepFlagged = false;     // flagged spots are analysed as they are
    bool byName = false;          // genes are the spots sharing a probe ID
    bool keepBackground = false;  // ScannerExperiment::background is filled
    const Targets* targets = nullptr;
};

struct ScannerExperiment {
    Design design;
    CharMatrix GeneName;          // [s]
    DArray Intensity;             // [a][c][s], not a number where missing
    std::vector<ScanFormat> formats;  // per array (0-based)
    std::vector<int> flagged;     // per array: spots flagged by the scanner
    std::vector<int> missing;     // per array: spots held as missing
    std::vector<int> saturated;   // per array: spots the scan marks saturated in some channel
    // With ScanSettings::keepBackground: the background of every run spot as read,
    // [(a - 1) * NumChannels + (c - 1)][s - 1] (NaN where the spot is missing).
    std::vector<std::vector<float>> background;
    int controls = 0;             // spots in no gene (control features; by name, spots without a
                                  // probe ID), at the end of the run's spots
    SpotPlaces places;            // where every run spot lies in array 1's scan
};

// The scans named by DataFileName[1..NumArrays]. dims gives NumArrays, NumChannels and, unless
// settings.byName, NumReplicates; this sets SpotNumber, NumGenes, FitSpots (and NumReplicates by
// name). Prints one line per scan and the control and case channels of every array.
// Ends the run through ErrorMessage when a scan cannot be read, its channels do not match, or
// the scans do not hold the same probes.
ScannerExperiment readScannerExperiment(const CharMatrix& DataFileName, Dimensions& dims,
                                        const ScanSettings& settings, std::ostream& out);

// The format of the file `name` from its first bytes; QuantArray when it cannot be read (the
// export reader then reports why).
ScanFormat formatOfFile(const std::string& name);

}  // namespace virelda
