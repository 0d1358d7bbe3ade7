/*
 * Provides text helpers for printing and for error messages. Both escapers walk the input one
 * UTF-8 sequence at a time using vessa's sequence length and decoder, copying each sequence
 * unchanged or writing an escape for it. reason_in_words turns an error code into words, and
 * ends_with_ascii_ci compares a suffix while ignoring letter case.
 */
#include "util/text.h"

#include <string>

namespace quillmere {
namespace {

// Writes `lead`, then two uppercase hex digits of the low byte: 0x1B gives "\x1B".
void append_hex(std::string& out, std::string_view lead, unsigned value) {
    constexpr char kDigits[] = "0123456789ABCDEF";
    out += lead;
    out += kDigits[(value >> 4) & 0xF];
    out += kDigits[value & 0xF];
}

void append_u_escape(std::string& out, char32_t c) {
    constexpr char kDigits[] = "0123456789ABCDEF";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) {
        out += kDigits[(c >> shift) & 0xF];
    }
}

// Characters that reorder the text around them: embeddings, overrides and isolates.
bool is_bidi_format(char32_t c) {
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// The bidirectional marks.
bool is_bidi_mark(char32_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F;
}

}  // namespace

std::string escape_json_controls(std::string_view json_text) {
    std::string out;
    out.reserve(json_text.size());
    for (std::size_t i = 0; i < json_text.size();) {
        const std::size_t length = vessa::utf8_sequence_length(json_text, i);
        // Single bytes are copied unchanged: both ASCII and bytes that start no valid sequence.
        // Only multi-byte characters are checked here.
        if (length < 2) {
            out += json_text[i];
            ++i;
            continue;
        }
        const char32_t c = vessa::decode_utf8(json_text, i, length);
        if ((c >= 0x80 && c <= 0x9F) || is_bidi_format(c) || is_bidi_mark(c)) {
            append_u_escape(out, c);
        } else {
            out.append(json_text.substr(i, length));
        }
        i += length;
    }
    return out;
}

std::string reason_in_words(const std::error_code& ec) {
    struct Words {
        std::errc condition;
        const char* text;
    };
    static constexpr Words kWords[] = {
        {std::errc::no_such_file_or_directory, "it does not exist"},
        {std::errc::permission_denied, "permission denied"},
        {std::errc::operation_not_permitted, "permission denied"},
        {std::errc::read_only_file_system, "the file system is read-only"},
        {std::errc::no_space_on_device, "the disk is full"},
        {std::errc::filename_too_long, "the name is too long"},
        {std::errc::not_a_directory, "part of the path is a file, not a folder"},
        {std::errc::is_a_directory, "it is a folder"},
        {std::errc::file_exists, "a file of that name is in the way"},
        {std::errc::too_many_symbolic_link_levels, "its symbolic links go round in a circle"},
        {std::errc::io_error, "the disk could not be read or written (input/output error)"},
    };
    for (const Words& words : kWords) {
        // Comparing an error_code with a std::errc goes by error condition, so a code from the
        // system category matches as well.
        if (ec == words.condition) {
            return words.text;
        }
    }
    std::string message = ec.message();
    // Lowers only a leading capital that is followed by a non-capital: "Bad address" becomes "bad
    // address", while "EOF" is kept as it is.
    if (!message.empty() && message[0] >= 'A' && message[0] <= 'Z' &&
        (message.size() < 2 || !(message[1] >= 'A' && message[1] <= 'Z'))) {
        message[0] = static_cast<char>(message[0] - 'A' + 'a');
    }
    return message;
}

bool ends_with_ascii_ci(std::string_view text, std::string_view suffix) {
    // A suffix longer than the text never matches, and an empty suffix always matches.
    if (text.size() < suffix.size()) {
        return false;
    }
    const std::string_view tail = text.substr(text.size() - suffix.size());
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
        if (lower(tail[i]) != lower(suffix[i])) {
            return false;
        }
    }
    return true;
}

std::string escape_controls(std::string_view bytes, LineBreaks line_breaks) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t length = vessa::utf8_sequence_length(bytes, i);
        // Length 0 means the byte starts no valid sequence; it is shown as \xHH, and the walk
        // moves on one byte.
        if (length == 0) {
            append_hex(out, "\\x", static_cast<unsigned char>(bytes[i]));
            ++i;
            continue;
        }
        const char32_t c = vessa::decode_utf8(bytes, i, length);
        const bool keep = line_breaks == LineBreaks::Keep && (c == '\n' || c == '\t' || c == '\f');
        const bool bidi =
            is_bidi_format(c) || (line_breaks == LineBreaks::Escape && is_bidi_mark(c));
        // In Keep mode "\n" is copied as it is; in Escape mode it becomes "\n" written as two
        // characters, and ESC becomes "\x1B".
        if (keep || (c >= 0x20 && c != 0x7F && (c < 0x80 || c > 0x9F) && !bidi)) {
            out.append(bytes.substr(i, length));
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x80) {
            append_hex(out, "\\x", static_cast<unsigned>(c));
        } else {
            append_u_escape(out, c);
        }
        i += length;
    }
    return out;
}

}  // namespace quillmere
