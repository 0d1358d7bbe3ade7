#pragma once

#include <string>
#include <string_view>

#include "vessa/process.h"
#include "vessa/utf8.h"

namespace quillmere {

using vessa::is_valid_utf8;
using vessa::os_error_text;
using vessa::to_utf8_lossy;

// True when `text` ends with `suffix`, ignoring ASCII letter case.
bool ends_with_ascii_ci(std::string_view text, std::string_view suffix);

}  // namespace quillmere
