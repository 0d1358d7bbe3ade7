#include "win32_text.h"

#include <filesystem>

#include "vessa/path_text.h"

namespace vessa::win32 {

std::wstring widen(std::string_view utf8) {
    return path_from_utf8(utf8).native();
}

std::string narrow(std::wstring_view utf16) {
    return path_to_utf8(std::filesystem::path(std::wstring(utf16)));
}

std::string error_text(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring message = length != 0 ? std::wstring(buffer, length) : L"Unknown error";
    if (buffer != nullptr) {
        ::LocalFree(buffer);
    }
    // The system's texts end with ".\r\n".
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                                message.back() == L' ' || message.back() == L'.')) {
        message.pop_back();
    }
    return narrow(message) + " (os error " + std::to_string(code) + ")";
}

}  // namespace vessa::win32
