#include "vessa/os_error.h"

#include <cstring>

namespace vessa {

std::string os_error_text(int code) {
    char buffer[256];
    // GNU strerror_r returns the message, which may or may not live in `buffer`.
    const char* message = strerror_r(code, buffer, sizeof buffer);
    return format_os_error(message, code);
}

std::string system_error_text(unsigned long code) {
    return os_error_text(static_cast<int>(code));
}

}  // namespace vessa
