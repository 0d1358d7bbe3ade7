/*
 * Paints a document icon at any pixel size and writes it as a PNG. The picture lives in a 32×32
 * unit square: a rounded tile in the accent colour, a white page with a shadow and a folded
 * corner, and lines of text. paint_app_icon asks sample for 4×4 points per pixel and averages them
 * with premultiplied alpha. It returns row-major RGBA bytes, which write_png filters, deflates and
 * wraps in chunks. parse_hex_colour turns "#RRGGBB" into the accent.
 */
#include "icon_painter.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>

namespace vessa_tools {
namespace {

// Linear colour with premultiplied alpha, components in 0..1.
struct Premul {
    double r = 0, g = 0, b = 0, a = 0;
};

// Opacity scales only alpha. For example, black at 0.22 gives {0, 0, 0, 0.22}.
Premul premul(Rgba c, double opacity = 1.0) {
    double a = c.a / 255.0 * opacity;
    return {c.r / 255.0 * a, c.g / 255.0 * a, c.b / 255.0 * a, a};
}

// Source-over composition on premultiplied colour. An opaque top gives k = 0 and hides the bottom
// completely.
Premul over(Premul top, Premul bottom) {
    double k = 1.0 - top.a;
    return {top.r + bottom.r * k, top.g + bottom.g * k, top.b + bottom.b * k, top.a + bottom.a * k};
}

// The interpolation runs channel by channel with rounding. (y - x) is computed as int, so a
// falling channel works: 200 toward 100 at t = 0.5 gives 150.
Rgba mix(Rgba a, Rgba b, double t) {
    auto lerp = [t](std::uint8_t x, std::uint8_t y) {
        return static_cast<std::uint8_t>(std::lround(x + (y - x) * t));
    };
    return {lerp(a.r, b.r), lerp(a.g, b.g), lerp(a.b, b.b), lerp(a.a, b.a)};
}

// A point is inside when it lies in the box and within r of the clamped inner rectangle. At corner
// (1,1) with r = 7, point (1.5,1.5) clamps to (8,8), and 84.5 > 49 puts it outside. r must not
// exceed half of either side, or the clamp bounds cross.
bool in_rounded_rect(double x, double y, double x0, double y0, double x1, double y1, double r) {
    if (x < x0 || x > x1 || y < y0 || y > y1) {
        return false;
    }
    double cx = std::clamp(x, x0 + r, x1 - r);
    double cy = std::clamp(y, y0 + r, y1 - r);
    double dx = x - cx;
    double dy = y - cy;
    return dx * dx + dy * dy <= r * r;
}

// The page: 8..24 × 5..27 with its top-right corner folded along (18,5)–(24,11).
bool in_page(double x, double y) {
    // The diagonal of slope 1 through (18,5) cuts off the corner. At y = 5 only x ≤ 18 is kept,
    // and at y = 11 every x up to 24 is kept.
    return in_rounded_rect(x, y, 8, 5, 24, 27, 1.2) && (x - 18.0) <= (y - 5.0);
}

// The triangle (18,5), (18,11), (24,11) lies on the kept side of the cut, so the fold is painted
// over the page.
bool in_fold(double x, double y) {
    return x >= 18 && y <= 11 && (x - 18.0) <= (y - 5.0);
}

// Lines of text: {x0, y0, x1} with a height of 2 and round ends.
constexpr std::array<std::array<double, 3>, 5> kLines{{
    {11, 8.5, 16},
    {11, 13, 21},
    {11, 16.5, 21},
    {11, 20, 21},
    {11, 23.5, 17.5},
}};

bool in_text(double x, double y) {
    return std::any_of(kLines.begin(), kLines.end(), [x, y](const auto& l) {
        return in_rounded_rect(x, y, l[0], l[1], l[2], l[1] + 2.0, 1.0);
    });
}

// Layers go back to front, each one laid over the colour so far, so later layers cover earlier
// ones. Points outside the tile start from transparent.
Premul sample(double x, double y, Rgba accent) {
    const Rgba white{255, 255, 255, 255};
    const Rgba black{0, 0, 0, 255};
    Premul c{};
    if (in_rounded_rect(x, y, 1, 1, 31, 31, 7)) {
        // Tile: the accent, a little lighter at the top and darker at the bottom.
        double t = (y - 1.0) / 30.0;
        Rgba top = mix(accent, white, 0.14);
        Rgba bottom = mix(accent, black, 0.16);
        c = premul(mix(top, bottom, t));
    }
    // The page is sampled one unit higher, so the shadow is the page moved down. Painting it
    // before the page leaves only the strip from y = 27 to 28 visible.
    if (in_page(x - 0.0, y - 1.0)) {
        c = over(premul(black, 0.22), c);  // soft drop shadow under the page
    }
    if (in_page(x, y)) {
        c = over(premul(white), c);
    }
    if (in_fold(x, y)) {
        c = over(premul(mix(accent, white, 0.72)), c);
    }
    if (in_text(x, y)) {
        c = over(premul(accent), c);
    }
    return c;
}

}  // namespace

// The text must be exactly '#' followed by six hex digits, in either case. Alpha is always 255,
// and out is left unchanged on failure. "#FF8000" gives {255, 128, 0, 255}.
bool parse_hex_colour(const std::string& text, Rgba& out) {
    if (text.size() != 7 || text[0] != '#') {
        return false;
    }
    unsigned value = 0;
    for (std::size_t i = 1; i < 7; ++i) {
        char ch = text[i];
        unsigned digit = 0;
        if (ch >= '0' && ch <= '9') {
            digit = static_cast<unsigned>(ch - '0');
        } else if (ch >= 'a' && ch <= 'f') {
            digit = static_cast<unsigned>(ch - 'a' + 10);
        } else if (ch >= 'A' && ch <= 'F') {
            digit = static_cast<unsigned>(ch - 'A' + 10);
        } else {
            return false;
        }
        value = value * 16 + digit;
    }
    // Each cast keeps the low 8 bits of its shift.
    out = {static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 8),
           static_cast<std::uint8_t>(value), 255};
    return true;
}

std::vector<std::uint8_t> paint_app_icon(int width, int height, Rgba accent) {
    constexpr int kSamples = 4;  // per axis
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
    // These factors scale pixels to units. At width 64, sx = 0.5, and pixel 0 samples x from
    // 0.0625 to 0.4375.
    const double sx = 32.0 / width;
    const double sy = 32.0 / height;
    for (int py = 0; py < height; ++py) {
        for (int px = 0; px < width; ++px) {
            Premul sum{};
            for (int j = 0; j < kSamples; ++j) {
                for (int i = 0; i < kSamples; ++i) {
                    double x = (px + (i + 0.5) / kSamples) * sx;
                    double y = (py + (j + 0.5) / kSamples) * sy;
                    Premul s = sample(x, y, accent);
                    sum.r += s.r;
                    sum.g += s.g;
                    sum.b += s.b;
                    sum.a += s.a;
                }
            }
            // n is 16 samples per pixel.
            constexpr double n = kSamples * kSamples;
            double a = sum.a / n;
            auto channel = [a](double premultiplied) {
                // a * n equals sum.a, so this division undoes the premultiplication of the
                // averaged colour. Fully transparent pixels get colour 0.
                double v = a > 0 ? premultiplied / (a * n) : 0.0;
                return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
            };
            std::size_t o = (static_cast<std::size_t>(py) * width + px) * 4;
            pixels[o] = channel(sum.r);
            pixels[o + 1] = channel(sum.g);
            pixels[o + 2] = channel(sum.b);
            // Alpha is the mean coverage of the 16 samples.
            pixels[o + 3] = static_cast<std::uint8_t>(std::lround(a * 255.0));
        }
    }
    return pixels;
}

namespace {

// The value is written big-endian, as PNG requires.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 24));
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

// The length field counts only the data. The CRC covers the type and the data but not the length,
// which is why start is taken after the length is written.
void put_chunk(std::vector<std::uint8_t>& out, const char* type,
               const std::vector<std::uint8_t>& data) {
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    // Calling crc32 with Z_NULL gives the starting value for the running CRC.
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, out.data() + start, static_cast<uInt>(out.size() - start));
    put_u32(out, static_cast<std::uint32_t>(crc));
}

}  // namespace

bool write_png(const std::string& path, int width, int height,
               const std::vector<std::uint8_t>& rgba, std::string& error) {
    // rgba must hold at least width × height × 4 bytes.
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    std::vector<std::uint8_t> raw;
    raw.reserve((stride + 1) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        // Each scanline starts with a filter-type byte, and 0 stores the row unchanged.
        raw.push_back(0);  // filter: none
        auto row = rgba.begin() + static_cast<std::ptrdiff_t>(stride * static_cast<std::size_t>(y));
        raw.insert(raw.end(), row, row + static_cast<std::ptrdiff_t>(stride));
    }
    // compressBound gives the worst-case size. compress2 at level 9 then writes the real length
    // back into packed_size.
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<std::uint8_t> packed(packed_size);
    if (compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()), 9) !=
        Z_OK) {
        error = "zlib compression failed";
        return false;
    }
    packed.resize(packed_size);

    // The fixed eight-byte PNG signature.
    std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<std::uint8_t> header;
    put_u32(header, static_cast<std::uint32_t>(width));
    put_u32(header, static_cast<std::uint32_t>(height));
    header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, no filter, no interlace
    put_chunk(png, "IHDR", header);
    put_chunk(png, "IDAT", packed);
    put_chunk(png, "IEND", {});

    // The unique_ptr closes the file on every return path.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"),
                                                         &std::fclose);
    if (!file || std::fwrite(png.data(), 1, png.size(), file.get()) != png.size()) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

}  // namespace vessa_tools
