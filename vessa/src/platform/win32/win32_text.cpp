/*
 * Converts between UTF-8 and UTF-16 through std::filesystem::path, whose native form on Windows is
 * UTF-16, and formats Win32 error codes.
 */
#include "win32_text.h"

#include <filesystem>

#include "vessa/os_error.h"
#include "vessa/path_text.h"

namespace vessa::win32 {

std::wstring widen(std::string_view utf8) {
    return path_from_utf8(utf8).native();
}

std::string narrow(std::wstring_view utf16) {
    return path_to_utf8(std::filesystem::path(std::wstring(utf16)));
}

std::string error_text(DWORD code) {
    return system_error_text(code);
}

}  // namespace vessa::win32
