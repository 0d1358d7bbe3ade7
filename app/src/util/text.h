#pragma once

#include <string>
#include <string_view>

namespace quillmere {

// Returns `bytes` as valid UTF-8: every invalid sequence becomes U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

// True when `bytes` is valid UTF-8.
bool is_valid_utf8(std::string_view bytes);

// True when `text` ends with `suffix`, ignoring ASCII letter case.
bool ends_with_ascii_ci(std::string_view text, std::string_view suffix);

// The operating system's message for `code` in the form "{message} (os error {code})".
std::string os_error_text(int code);

}  // namespace quillmere
