/*
 * Converts between UTF-8 text and std::filesystem paths and finds a path's last component, for
 * POSIX or Windows separator rules. On POSIX, bytes pass through unchanged in both directions. On
 * Windows, text is made valid UTF-8 before it becomes a path, and wide path units are encoded to
 * UTF-8 by hand.
 */
#include "vessa/path_text.h"

#include "vessa/utf8.h"

namespace vessa {
namespace {

constexpr std::string_view kExtendedLengthPrefix = "\\\\?\\";

bool is_ascii_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

PathStyle native_path_style() {
    return std::filesystem::path::preferred_separator == '\\' ? PathStyle::windows
                                                              : PathStyle::posix;
}

bool is_path_separator(char c, PathStyle style) {
    return c == '/' || (style == PathStyle::windows && c == '\\');
}

// Drops a leading extended-length prefix and a drive letter, then trailing separators, and returns
// what follows the last separator. For example, windows "C:\dir\file.txt\" gives "file.txt", and
// "C:" gives "".
std::string_view path_file_name(std::string_view path, PathStyle style) {
    if (style == PathStyle::windows) {
        if (path.starts_with(kExtendedLengthPrefix)) {
            path.remove_prefix(kExtendedLengthPrefix.size());
        }
        if (path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':') {
            path.remove_prefix(2);
        }
    }
    while (!path.empty() && is_path_separator(path.back(), style)) {
        path.remove_suffix(1);
    }
    std::size_t start = path.size();
    while (start > 0 && !is_path_separator(path[start - 1], style)) {
        --start;
    }
    return path.substr(start);
}

std::filesystem::path path_from_utf8(std::string_view text) {
    if (native_path_style() == PathStyle::posix) {
        return std::filesystem::path(std::string(text));
    }
    // Invalid UTF-8 is replaced first, so building the path from u8string does not depend on
    // malformed input.
    const std::string valid = to_utf8_lossy(text);
    std::u8string units(valid.begin(), valid.end());
    return std::filesystem::path(units);
}

std::string path_to_utf8(const std::filesystem::path& path) {
    if (native_path_style() == PathStyle::posix) {
        return path.string();
    }
    // Lone surrogates have no UTF-8 form: each becomes U+FFFD.
    std::string out;
    // On Windows, native() holds UTF-16 units, and a valid high/low pair forms one code point.
    const auto& units = path.native();
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t c = static_cast<char32_t>(units[i]);
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() &&
            static_cast<char32_t>(units[i + 1]) >= 0xDC00 &&
            static_cast<char32_t>(units[i + 1]) <= 0xDFFF) {
            // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The ++i consumes
            // the low unit.
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(units[++i]) - 0xDC00);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        // Encodes in 1 to 4 bytes by range, e.g. U+00E9 gives 0xC0|3 = C3 and 0x80|0x29 = A9.
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

}  // namespace vessa
