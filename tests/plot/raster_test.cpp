// The report's raster pictures: base64 against RFC 4648's test vectors, and a PNG read back
// pixel by pixel.
#include <gtest/gtest.h>

#include <png.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "plot/raster.hpp"

namespace virelda::plot {
namespace {

TEST(Raster, Base64OfTheStandardsVectors) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"}, {std::string_view("\xff\xfe\x00", 3), "//4A"}};
    for (const auto& [text, encoded] : cases) {
        const std::span bytes(reinterpret_cast<const unsigned char*>(text.data()), text.size());
        EXPECT_EQ(base64(bytes), encoded) << text;
    }
}

// Decodes the base64 of a data URI (the standard alphabet, padding at the end).
std::vector<unsigned char> decode(std::string_view uri) {
    const std::string_view prefix = "data:image/png;base64,";
    EXPECT_EQ(uri.substr(0, prefix.size()), prefix);
    uri.remove_prefix(prefix.size());
    const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<unsigned char> out;
    unsigned v = 0;
    int bits = 0;
    for (char c : uri) {
        if (c == '=') break;
        v = v << 6 | static_cast<unsigned>(digits.find(c));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<unsigned char>((v >> bits) & 0xFF));
        }
    }
    return out;
}

TEST(Raster, PngHoldsEveryCellInItsShade) {
    // Three columns, two rows: the ends and the middle of the palette, and an empty cell.
    const std::vector<std::uint8_t> cells = {0, 32, 63, kNoCell, 63, 0};
    const std::string uri = pngDataUri(3, 2, cells, Palette::Diverging);
    const std::vector<unsigned char> png = decode(uri);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size()));
    EXPECT_EQ(image.width, 3u);
    EXPECT_EQ(image.height, 2u);
    image.format = PNG_FORMAT_RGB;
    std::vector<unsigned char> rgb(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
    auto hex = [&](int i) {
        char text[8];
        std::snprintf(text, sizeof text, "#%02X%02X%02X", rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]);
        return std::string(text);
    };
    EXPECT_EQ(hex(0), "#0072B2");  // the report's blue
    EXPECT_EQ(hex(2), "#E69F00");  // and its orange
    EXPECT_EQ(hex(1), shadeHex(Palette::Diverging, 32));
    EXPECT_EQ(hex(3), "#D9D9D9");  // no spot
    EXPECT_EQ(hex(4), hex(2));
    EXPECT_EQ(hex(5), hex(0));
}

TEST(Raster, ImpossibleImagesGiveNoUri) {
    const std::vector<std::uint8_t> cells(5, 0);
    EXPECT_EQ(pngDataUri(2, 2, cells, Palette::Sequential), "");
    EXPECT_EQ(pngDataUri(0, 5, cells, Palette::Sequential), "");
}

}  // namespace
}  // namespace virelda::plot
