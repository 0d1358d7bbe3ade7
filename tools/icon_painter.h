#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vessa_tools {

// An sRGB colour with straight (non-premultiplied) alpha.
struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

// Parses "#rrggbb"; false on anything else.
bool parse_hex_colour(const std::string& text, Rgba& out);

// Paints the application icon at any size: a rounded tile in the accent colour holding a white
// page with a folded corner and lines of text. Returns width * height * 4 bytes of row-major
// RGBA with straight alpha, anti-aliased by supersampling.
std::vector<std::uint8_t> paint_app_icon(int width, int height, Rgba accent);

// Encodes RGBA pixels as a PNG file (colour type 6, 8 bits). False with `error` set on failure.
bool write_png(const std::string& path, int width, int height,
               const std::vector<std::uint8_t>& rgba, std::string& error);

}  // namespace vessa_tools
