#pragma once

#include <string>
#include <string_view>
#include <system_error>

#include "vessa/os_error.h"
#include "vessa/utf8.h"

namespace quillmere {

using vessa::is_valid_utf8;
using vessa::os_error_text;
using vessa::to_utf8_lossy;

// Why a file operation failed, in words that fit after "Could not … {path}: ": "it does not
// exist", "permission denied", "the disk is full", …; for a failure without such words the
// system's own message, starting in lower case.
std::string reason_in_words(const std::error_code& ec);

// True when `text` ends with `suffix`, ignoring ASCII letter case.
bool ends_with_ascii_ci(std::string_view text, std::string_view suffix);

// How escape_controls treats line breaks.
enum class LineBreaks {
    Escape,  // a name or a one-line message: "\n" is shown as the two characters \n
    Keep,    // running text: "\n", "\t" and "\f" are kept as they are
};

// `bytes` made safe to print on a terminal: control characters (C0, DEL, and C1 written in
// UTF-8) and bytes that are not UTF-8 are shown as escapes, so a file name or a host message
// cannot move the cursor, retitle the window or otherwise drive the terminal; nor can the
// bidirectional controls reorder what is shown ("\u202E" makes "fdp.exe" read "exe.pdf"). Escapes:
// \n, \r, \t; \xHH for other C0 bytes, DEL and bytes that are not UTF-8 (the file system's own
// bytes); \u00HH for C1 characters and \uHHHH for the bidirectional controls (embeddings,
// overrides, isolates, and in names and messages the marks U+061C, U+200E and U+200F too; running
// text keeps its marks, which right-to-left writing uses). Everything else, backslashes
// included, is unchanged.
std::string escape_controls(std::string_view bytes, LineBreaks line_breaks = LineBreaks::Escape);

// JSON text (as nlohmann::json dumps it) for a terminal: the C1 controls and the bidirectional
// controls that it holds as they are are written as \uHHHH escapes instead, which leaves the
// value the same. Everything else is unchanged.
std::string escape_json_controls(std::string_view json_text);

}  // namespace quillmere
