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

// How escape_controls treats line breaks.
enum class LineBreaks {
    Escape,  // a name or a one-line message: "\n" is shown as the two characters \n
    Keep,    // running text: "\n", "\t" and "\f" are kept as they are
};

// `bytes` made safe to print on a terminal: control characters (C0, DEL, and C1 written in
// UTF-8) and bytes that are not UTF-8 are shown as escapes, so a file name or a host message
// cannot move the cursor, retitle the window or otherwise drive the terminal. Escapes: \n, \r,
// \t; \xHH for other C0 bytes, DEL and bytes that are not UTF-8 (the file system's own bytes);
// \u00HH for C1 characters. Everything else, backslashes included, is unchanged.
std::string escape_controls(std::string_view bytes, LineBreaks line_breaks = LineBreaks::Escape);

}  // namespace quillmere
