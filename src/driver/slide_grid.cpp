#include "driver/slide_grid.hpp"

#include <algorithm>
#include <cmath>

namespace virelda {

namespace {

// A grid whose cells would outnumber the spots this many times is not a layout but damaged
// place numbers: no pictures are drawn from it.
constexpr long kMostCellsPerSpot = 64;

// The image of spots placed by (block row, block column, row, column), all from 1; a place
// with a number below 1 is unknown.
SpotGrid layOut(const std::vector<int>& blockRow, const std::vector<int>& blockColumn, const std::vector<int>& row,
                const std::vector<int>& column, std::size_t first) {
    SpotGrid g;
    const std::size_t n = std::min({blockRow.size(), blockColumn.size(), row.size(), column.size()});
    long rows = 0, columns = 0, blockRows = 0, blockColumns = 0, placed = 0;
    for (std::size_t s = first; s < n; ++s) {
        if (blockRow[s] < 1 || blockColumn[s] < 1 || row[s] < 1 || column[s] < 1) continue;
        rows = std::max<long>(rows, row[s]);
        columns = std::max<long>(columns, column[s]);
        blockRows = std::max<long>(blockRows, blockRow[s]);
        blockColumns = std::max<long>(blockColumns, blockColumn[s]);
        ++placed;
    }
    if (placed == 0) return g;
    const long width = columns * blockColumns, height = rows * blockRows;
    // (The product in floating point: numbers read from a damaged file may be as large as an int.)
    if (width <= 0 || height <= 0 ||
        static_cast<double>(width) * static_cast<double>(height) > static_cast<double>(kMostCellsPerSpot * placed))
        return g;
    g.width = static_cast<int>(width);
    g.height = static_cast<int>(height);
    // Index s of the run's spots: 1-based.
    const std::size_t spots = n - first;
    g.x.assign(spots + 1, -1);
    g.y.assign(spots + 1, -1);
    for (std::size_t s = first; s < n; ++s) {
        if (blockRow[s] < 1 || blockColumn[s] < 1 || row[s] < 1 || column[s] < 1) continue;
        g.x[s - first + 1] = static_cast<int>((blockColumn[s] - 1) * columns + (column[s] - 1));
        g.y[s - first + 1] = static_cast<int>((blockRow[s] - 1) * rows + (row[s] - 1));
    }
    return g;
}

}  // namespace

SpotGrid exportGrid(const std::vector<int>& gridRow, const std::vector<int>& gridColumn, const std::vector<int>& row,
                    const std::vector<int>& column) {
    return layOut(gridRow, gridColumn, row, column, 0);
}

SpotGrid scanGrid(const SpotPlaces& places) {
    const std::size_t n = std::min({places.block.size(), places.row.size(), places.column.size(), places.line.size()});
    int blocks = 0;
    for (std::size_t s = 1; s < n; ++s)
        if (places.line[s] > 0) blocks = std::max(blocks, places.block[s]);
    if (blocks < 1) return {};
    int across = blocks;
    if (blocks >= 8 && blocks % 4 == 0) {
        across = 4;
    } else {
        for (int d = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(blocks)))); d <= blocks; ++d)
            if (blocks % d == 0) {
                across = d;
                break;
            }
    }
    std::vector<int> blockRow(n, 0), blockColumn(n, 0), row(n, 0), column(n, 0);
    for (std::size_t s = 1; s < n; ++s) {
        if (places.line[s] <= 0 || places.block[s] < 1) continue;
        blockRow[s] = (places.block[s] - 1) / across + 1;
        blockColumn[s] = (places.block[s] - 1) % across + 1;
        row[s] = places.row[s];
        column[s] = places.column[s];
    }
    return layOut(blockRow, blockColumn, row, column, 1);
}

}  // namespace virelda
