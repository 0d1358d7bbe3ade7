/*
 * Turns C runtime errno values and Windows system error codes into text through format_os_error. A
 * system code gets the system's own message, trimmed and converted to UTF-8.
 */
#include "vessa/os_error.h"

#include <windows.h>

#include <cstring>
#include <filesystem>

#include "vessa/path_text.h"

namespace vessa {

std::string os_error_text(int code) {
    return format_os_error(std::strerror(code), code);
}

std::string system_error_text(unsigned long code) {
    wchar_t* buffer = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    // FormatMessageW allocates the buffer itself, which is why it is freed with LocalFree. A code
    // without a system message becomes "Unknown error".
    std::wstring message = length != 0 ? std::wstring(buffer, length) : L"Unknown error";
    if (buffer != nullptr) {
        ::LocalFree(buffer);
    }
    // The system's texts end with ".\r\n".
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                                message.back() == L' ' || message.back() == L'.')) {
        message.pop_back();
    }
    return format_os_error(path_to_utf8(std::filesystem::path(message)),
                           static_cast<long long>(code));
}

}  // namespace vessa
