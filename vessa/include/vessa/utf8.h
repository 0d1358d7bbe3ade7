#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vessa {

// True when `bytes` is valid UTF-8: no overlong forms, surrogates or values above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// Returns `bytes` as valid UTF-8: every maximal invalid subpart becomes one U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

// The length of the well-formed UTF-8 sequence that starts at `bytes[at]` (1 to 4), or 0 when
// no well-formed sequence starts there. `at` must be less than `bytes.size()`.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t at);

// The code point of the well-formed sequence of `length` bytes at `bytes[at]`, as
// utf8_sequence_length gave it.
char32_t decode_utf8(std::string_view bytes, std::size_t at, std::size_t length);

}  // namespace vessa
