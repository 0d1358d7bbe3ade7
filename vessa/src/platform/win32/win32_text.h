#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace vessa::win32 {

// Helpers of the Win32 platform files: text conversion, error messages, handles.

// UTF-8 to UTF-16; bytes that are not UTF-8 become U+FFFD.
std::wstring widen(std::string_view utf8);

// UTF-16 to UTF-8; lone surrogates become U+FFFD.
std::string narrow(std::wstring_view utf16);

// The system's message for a Win32 error code: "{message} (os error {code})".
std::string error_text(DWORD code);

// A handle closed when this goes; INVALID_HANDLE_VALUE (what failed file calls give) is kept as
// no handle, so one test of the handle covers both kinds of failure.
class UniqueHandle {
  public:
    explicit UniqueHandle(HANDLE h = nullptr) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    ~UniqueHandle() {
        if (h_ != nullptr) {
            ::CloseHandle(h_);
        }
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    HANDLE get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }

  private:
    HANDLE h_;
};

}  // namespace vessa::win32
