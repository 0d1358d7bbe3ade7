#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vessa {

// How paths are written: POSIX ("/" only) or Windows ("\" and "/" separators, an optional drive
// "C:" and an optional extended-length prefix "\\?\").
enum class PathStyle { posix, windows };

// The style of the platform this program was built for.
PathStyle native_path_style();

// True when `c` separates path components in `style`.
bool is_path_separator(char c, PathStyle style);

// The last component of `path` as text: trailing separators are ignored, and on Windows a
// leading extended-length prefix and a drive ("C:name.pdf") are not part of it. Empty when the
// path has no last component ("", "/", "C:\").
std::string_view path_file_name(std::string_view path, PathStyle style = native_path_style());

// UTF-8 text to a path and back, the one conversion between the two. On Windows the path holds
// UTF-16 (std::filesystem::path(std::string) would read the text in the ANSI code page there);
// text that is not UTF-8 keeps its bytes on POSIX and has each invalid part replaced by U+FFFD
// on Windows. A path that is not valid UTF-16 gives U+FFFD for each lone surrogate.
std::filesystem::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace vessa
