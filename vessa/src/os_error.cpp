/*
 * Formats OS errors as the message followed by the code, e.g. "Permission denied (os error 13)".
 */
#include "vessa/os_error.h"

namespace vessa {

std::string format_os_error(std::string_view message, long long code) {
    return std::string(message) + " (os error " + std::to_string(code) + ")";
}

std::string os_error_text(const std::error_code& error) {
    return format_os_error(error.message(), error.value());
}

}  // namespace vessa
