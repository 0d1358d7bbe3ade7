#pragma once

#include <string_view>

namespace vessa {

// The operating system this program was built for: "linux", "windows" or "macos".
std::string_view os_name();

}  // namespace vessa
