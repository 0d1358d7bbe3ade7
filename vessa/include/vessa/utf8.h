#pragma once

#include <string>
#include <string_view>

namespace vessa {

// True when `bytes` is valid UTF-8: no overlong forms, surrogates or values above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// Returns `bytes` as valid UTF-8: every maximal invalid subpart becomes one U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

}  // namespace vessa
