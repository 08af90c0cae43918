// The run's dimensions and the experiment design, as the set-up dialogue, the export reader
// and the design detection fill them. Every table is indexed from 1 unless noted.
#pragma once

#include <string>
#include <vector>

#include "numeric/arrays.hpp"

namespace virelda {

// Capacities of the fixed-width text fields.
inline constexpr long kChannelNameWidth = 10;  // ChannelName, Dye
inline constexpr long kImageFileWidth = 100;   // ImageFile
inline constexpr long kGeneNameWidth = 500;    // GeneName
inline constexpr long kFieldBufferWidth = 100; // working buffers of the channel-line fields

struct Dimensions {
    int NumArrays = 0;      // at least 1
    int NumReplicates = 0;  // at least 1
    int NumChannels = 0;    // 2 to 5
    int NumCases = 0;       // NumChannels - 1
    int SpotNumber = 0;     // spot records per file, from the first file's header
    int NumGenes = 0;       // SpotNumber / NumReplicates
    int Version = 0;        // the first file's header version; 3 means longer spot records
    int FitSpots = 0;       // spots 1..FitSpots enter the normalization fits; 0: every spot
                            // (the control features of a scanner file come after them)
};

// The spots that enter the normalization fits.
inline int fitSpots(const Dimensions& d) { return d.FitSpots > 0 ? d.FitSpots : d.SpotNumber; }

// Replicate r of gene g is spot (g - 1) * NumReplicates + r in every file.
inline int spotOf(const Dimensions& d, int g, int r) { return (g - 1) * d.NumReplicates + r; }

struct Design {
    CharArray ChannelName;         // [a][c], up to 10 characters
    CharArray Dye;                 // [a][c], up to 10 characters
    CharArray ImageFile;           // [a][c], up to 100 characters
    IVector ControlChannel;        // [a]: channel number of the control
    IMatrix Case;                  // [a][k]: channel number of case k
    int SameDyes = 1;              // 1 when every array carries array 1's dyes channel by channel
    IMatrix DyeCode;               // rows 0..NumArrays-1, columns 0..NumChannels-1
};

// Where every run spot lies in the scans (GenePix and Feature Extraction files only), indexed
// by the run's spot s = 1..SpotNumber (index 0 unused): its probe ID, and its block, row,
// column and file line in array 1's file (line 0 for a place that fills up a gene, which has
// its gene's ID and no place).
struct SpotPlaces {
    std::vector<std::string> id;
    std::vector<int> block, row, column;
    std::vector<long> line;
};

}  // namespace virelda
