/*
 * Turns a grid of small shade numbers into a palette PNG held in memory and returns it as a data
 * URI. pngDataUri builds a colour map from shade, translates the cells to map indices, lets libpng
 * encode them and passes the bytes through base64. shadeHex goes through the same shade function,
 * so a hex colour matches the pixel colour of that shade. No state is kept between calls.
 */
#include "plot/raster.hpp"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace virelda::plot {

namespace {

struct Rgb {
    unsigned char r, g, b;
};

// t has to lie in 0..1, otherwise the cast back to a byte can wrap. Halves round away from zero:
// halfway from 0 to 255 is 127.5 and gives 128.
Rgb mix(Rgb a, Rgb b, double t) {
    auto m = [t](unsigned char x, unsigned char y) {
        return static_cast<unsigned char>(std::lround(x + (static_cast<double>(y) - x) * t));
    };
    return {m(a.r, b.r), m(a.g, b.g), m(a.b, b.b)};
}

// Shade i of the palette: the diverging one from the report's blue (#0072B2) through white to
// its orange (#E69F00), the sequential one from near white to the blue and on to a dark blue.
Rgb shade(Palette palette, int i) {
    // Shade 0 gives t = 0 and shade 63 gives t = 1. With 64 shades none falls on t = 0.5: shades
    // 31 and 32 sit just either side of white.
    const double t = static_cast<double>(std::clamp(i, 0, kRasterShades - 1)) / (kRasterShades - 1);
    constexpr Rgb blue{0x00, 0x72, 0xB2}, white{0xF7, 0xF7, 0xF7}, orange{0xE6, 0x9F, 0x00};
    constexpr Rgb paper{0xF4, 0xF8, 0xFB}, dark{0x08, 0x25, 0x4A};
    if (palette == Palette::Diverging) return t < 0.5 ? mix(blue, white, t * 2) : mix(white, orange, t * 2 - 1);
    return t < 0.6 ? mix(paper, blue, t / 0.6) : mix(blue, dark, (t - 0.6) / 0.4);
}

constexpr Rgb kEmpty{0xD9, 0xD9, 0xD9};

}  // namespace

std::string shadeHex(Palette palette, int i) {
    const Rgb c = shade(palette, i);
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", c.r, c.g, c.b);
    return text;
}

std::string base64(std::span<const unsigned char> bytes) {
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned v = static_cast<unsigned>(bytes[i]) << 16 | static_cast<unsigned>(bytes[i + 1]) << 8 | bytes[i + 2];
        for (int s = 18; s >= 0; s -= 6) out += kDigits[(v >> s) & 63];
    }
    // One or two bytes left over still make four characters. The single byte 0x4D gives the digits
    // 19 and 16, so "TQ==".
    if (const std::size_t rest = bytes.size() - i; rest > 0) {
        const unsigned v = static_cast<unsigned>(bytes[i]) << 16 | (rest == 2 ? static_cast<unsigned>(bytes[i + 1]) << 8 : 0u);
        out += kDigits[(v >> 18) & 63];
        out += kDigits[(v >> 12) & 63];
        out += rest == 2 ? kDigits[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string pngDataUri(int width, int height, std::span<const std::uint8_t> cells, Palette palette) {
    if (width <= 0 || height <= 0 || cells.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height))
        return {};
    // An image of palette indices: shades 0..63 and one more for the empty cells.
    std::vector<unsigned char> colourMap(3 * (kRasterShades + 1));
    for (int i = 0; i <= kRasterShades; ++i) {
        const Rgb c = i < kRasterShades ? shade(palette, i) : kEmpty;
        colourMap[static_cast<std::size_t>(3 * i)] = c.r;
        colourMap[static_cast<std::size_t>(3 * i + 1)] = c.g;
        colourMap[static_cast<std::size_t>(3 * i + 2)] = c.b;
    }
    // Values 64 to 254 are drawn as the last shade, so no index points past the colour map.
    std::vector<unsigned char> index(cells.size());
    for (std::size_t i = 0; i < cells.size(); ++i)
        index[i] = cells[i] == kNoCell ? static_cast<unsigned char>(kRasterShades)
                                       : static_cast<unsigned char>(std::min<int>(cells[i], kRasterShades - 1));
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGB_COLORMAP;
    image.colormap_entries = kRasterShades + 1;
    // With a null buffer libpng only reports the size needed; the second call encodes. The row
    // stride equals width because an index is one byte.
    png_alloc_size_t bytes = 0;
    if (!png_image_write_to_memory(&image, nullptr, &bytes, 0, index.data(), width, colourMap.data())) return {};
    std::vector<unsigned char> png(bytes);
    if (!png_image_write_to_memory(&image, png.data(), &bytes, 0, index.data(), width, colourMap.data())) return {};
    png.resize(bytes);
    return "data:image/png;base64," + base64(png);
}

}  // namespace virelda::plot
