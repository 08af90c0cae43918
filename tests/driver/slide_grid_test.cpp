// The slide's image grid from the spots' places: print-tip grids side by side, GenePix blocks
// laid out four across, and place numbers too large for any slide drawing nothing.
#include <gtest/gtest.h>

#include <vector>

#include "driver/slide_grid.hpp"

namespace virelda {
namespace {

TEST(SlideGrid, ExportGridsLieSideBySide) {
    // Two print-tip grids in one row of the slide, each of 2 rows x 3 columns; the last record
    // has no place.
    std::vector<int> gridRow, gridColumn, row, column;
    for (int g = 1; g <= 2; ++g)
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 3; ++c) {
                gridRow.push_back(1), gridColumn.push_back(g), row.push_back(r), column.push_back(c);
            }
    gridRow.push_back(0), gridColumn.push_back(0), row.push_back(0), column.push_back(0);
    const SpotGrid g = exportGrid(gridRow, gridColumn, row, column);
    EXPECT_EQ(g.width, 6);
    EXPECT_EQ(g.height, 2);
    ASSERT_EQ(g.x.size(), 14u);  // spots 1..13, index 0 unused
    EXPECT_EQ(g.x[1], 0);
    EXPECT_EQ(g.y[1], 0);
    EXPECT_EQ(g.x[6], 2);  // grid 1, row 2, column 3
    EXPECT_EQ(g.y[6], 1);
    EXPECT_EQ(g.x[7], 3);  // grid 2, row 1, column 1
    EXPECT_EQ(g.y[7], 0);
    EXPECT_EQ(g.x[13], -1);
}

TEST(SlideGrid, GenePixBlocksFourAcrossAndFillersWithoutPlace) {
    // Eight blocks of one spot each, then a place that fills up a gene (line 0).
    SpotPlaces p;
    p.block = {0, 1, 2, 3, 4, 5, 6, 7, 8, 1};
    p.row = {0, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    p.column = {0, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    p.line = {0, 10, 11, 12, 13, 14, 15, 16, 17, 0};
    const SpotGrid g = scanGrid(p);
    EXPECT_EQ(g.width, 4);
    EXPECT_EQ(g.height, 2);
    EXPECT_EQ(g.x[5], 0);  // block 5 starts the second row of blocks
    EXPECT_EQ(g.y[5], 1);
    EXPECT_EQ(g.x[8], 3);
    EXPECT_EQ(g.x[9], -1);
}

TEST(SlideGrid, PlacesBeyondAnySlideDrawNothing) {
    const std::vector<int> one = {1, 1}, far = {1, 2000000000};
    EXPECT_EQ(exportGrid(one, one, far, one).width, 0);
    EXPECT_EQ(exportGrid(far, far, far, far).width, 0);
    EXPECT_EQ(exportGrid({}, {}, {}, {}).width, 0);
}

}  // namespace
}  // namespace virelda
