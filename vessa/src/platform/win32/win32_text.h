#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "vessa/win32_handle.h"

namespace vessa::win32 {

// Helpers of the Win32 platform files: text conversion, error messages, handles
// (vessa/win32_handle.h).

// UTF-8 to UTF-16; bytes that are not UTF-8 become U+FFFD.
std::wstring widen(std::string_view utf8);

// UTF-16 to UTF-8; lone surrogates become U+FFFD.
std::string narrow(std::wstring_view utf16);

// The system's message for a Win32 error code: "{message} (os error {code})".
std::string error_text(DWORD code);

}  // namespace vessa::win32
