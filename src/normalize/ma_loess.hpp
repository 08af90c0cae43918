// The field's standard within-array normalization of two-colour arrays: for every array and
// case, the log ratio M = log2(case / control) and the average log intensity
// A = (log2 case + log2 control) / 2 of the background-corrected intensities, a spot counting
// only where both are positive, and M corrected by a robust local regression on A (Cleveland's
// LOWESS with span 0.3, one fit and three robustness iterations, interpolation within 1 % of
// the range of A: what limma's normalizeWithinArrays(method = "loess") does with its defaults).
//
// It reads the intensities as read (intensity minus background, before any scaling) and changes
// nothing the run's own normalization uses.
#pragma once

#include "input/run_types.hpp"
#include "numeric/arrays.hpp"

namespace virelda {

// The span and the number of fits (the first and the robustness iterations after it) of the
// field's loess normalization.
inline constexpr double kMaLoessSpan = 0.3;
inline constexpr int kMaLoessFits = 4;

struct MaTables {
    DArray M;  // [a][k][s]: normalized log2 ratio of case k to the control; NaN where missing
    DArray A;  // [a][k][s]: average log2 intensity of the two channels; NaN where M is
};

// From Intensity[a][c][s] as read. Spots 1..fitSpots(dims) enter the fits; the spots after them
// (control features) get M and A but no correction (NaN M): they are in no gene.
MaTables loessNormalizeMA(const Dimensions& dims, const Design& design, const DArray& Intensity,
                          double span = kMaLoessSpan, int fits = kMaLoessFits);

}  // namespace virelda
