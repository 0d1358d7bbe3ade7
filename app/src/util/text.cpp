#include "util/text.h"

#include <string>

namespace quillmere {
namespace {

void append_hex(std::string& out, std::string_view lead, unsigned value) {
    constexpr char kDigits[] = "0123456789ABCDEF";
    out += lead;
    out += kDigits[(value >> 4) & 0xF];
    out += kDigits[value & 0xF];
}

}  // namespace

bool ends_with_ascii_ci(std::string_view text, std::string_view suffix) {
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
        if (length == 0) {
            append_hex(out, "\\x", static_cast<unsigned char>(bytes[i]));
            ++i;
            continue;
        }
        const char32_t c = vessa::decode_utf8(bytes, i, length);
        const bool keep = line_breaks == LineBreaks::Keep && (c == '\n' || c == '\t' || c == '\f');
        if (keep || (c >= 0x20 && c != 0x7F && (c < 0x80 || c > 0x9F))) {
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
            append_hex(out, "\\u00", static_cast<unsigned>(c));
        }
        i += length;
    }
    return out;
}

}  // namespace quillmere
