// Where the run's spots lie on the slide, for the report's pictures and the spatial quality
// metrics: each spot's place in its print-tip grid (block) and the blocks' places on the slide,
// turned into one image grid.
#pragma once

#include <vector>

#include "input/run_types.hpp"
#include "results/array_quality.hpp"

namespace virelda {

// QuantArray exports: every record's Array Row and Array Column (the print-tip grid's row and
// column on the slide, from 1) and its Row and Column in that grid (from 1), [s - 1].
SpotGrid exportGrid(const std::vector<int>& gridRow, const std::vector<int>& gridColumn, const std::vector<int>& row,
                    const std::vector<int>& column);

// GenePix and Feature Extraction scans: Block, Row and Column of every run spot (index s; a
// place of line 0 fills up a gene and has none). GenePix numbers its blocks row by row over a
// grid of blocks whose width the file does not give: it is taken as 4 blocks when their number
// is a multiple of 4 of at least 8 (the usual layout of a print head of 4 x N pins), otherwise
// the smallest divisor of the number of blocks that is at least its square root. Feature
// Extraction has one block.
SpotGrid scanGrid(const SpotPlaces& places);

}  // namespace virelda
