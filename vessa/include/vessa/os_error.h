#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace vessa {

// Every error text of the operating system reads "{message} (os error {code})".
std::string format_os_error(std::string_view message, long long code);

// The C library's message for an errno value `code`, in the form above.
std::string os_error_text(int code);

// The message and value of `error`, in the form above.
std::string os_error_text(const std::error_code& error);

// The system's message for one of its own error codes (errno on POSIX, GetLastError() on
// Windows), in the form above; the system's trailing full stop and line end are dropped.
std::string system_error_text(unsigned long code);

}  // namespace vessa
