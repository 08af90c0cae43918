// Raster pictures for the quality report: a grid of values drawn one cell per pixel, coloured
// from a palette of 64 shades, written as a PNG image inlined in the page as a data URI. Used
// where an SVG element per cell would be too heavy (the slide images of 100,000 spots).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace virelda::plot {

// Shades of a palette; cell value kNoCell is drawn light grey (no spot, or no value).
inline constexpr int kRasterShades = 64;
inline constexpr std::uint8_t kNoCell = 255;

enum class Palette {
    Diverging,   // blue through white to orange: log ratios around 0
    Sequential,  // white through blue to dark blue: intensities, backgrounds
};

// The colour of shade i (0..kRasterShades - 1) of a palette, as "#rrggbb".
std::string shadeHex(Palette palette, int i);

// A width x height image, row 0 at the top: cells[x + width * y] is a shade index or kNoCell.
// The PNG, as a data URI ("data:image/png;base64,..."); empty when it cannot be made.
std::string pngDataUri(int width, int height, std::span<const std::uint8_t> cells, Palette palette);

// Standard base64 (RFC 4648) of bytes, with padding.
std::string base64(std::span<const unsigned char> bytes);

}  // namespace virelda::plot
