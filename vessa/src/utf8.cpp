/*
 * Validates UTF-8 and repairs invalid UTF-8. sequence_length applies the Unicode standard's
 * well-formed byte ranges: it rejects overlong forms, surrogates and code points above U+10FFFF by
 * narrowing the bounds of the second byte. is_valid_utf8 walks whole sequences and stops at the
 * first bad one. to_utf8_lossy copies good sequences and puts kReplacement in place of each
 * maximal invalid subpart. decode_utf8 turns a sequence whose length is already known into its
 * code point.
 */
#include "vessa/utf8.h"

#include <cstddef>

namespace vessa {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Decodes the sequence starting at `i`. Returns its length when valid; otherwise 0, with
// `invalid_length` set to the maximal invalid subpart (replaced by one U+FFFD, as the Unicode
// standard recommends).
std::size_t sequence_length(std::string_view s, std::size_t i,
                            std::size_t* invalid_length = nullptr) {
    // The lambda reads bytes as unsigned so that the range comparisons below work on values 0x80
    // to 0xFF.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    if (invalid_length != nullptr) {
        *invalid_length = 1;
    }
    if (b0 < 0x80) {
        return 1;
    }
    std::size_t len = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    // Lead bytes C0, C1 and F5 to FF, and continuation bytes 80 to BF standing alone, fall through
    // to return 0 with an invalid length of 1.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        if (b0 == 0xE0)
            lo = 0xA0;
        if (b0 == 0xED)
            hi = 0x9F;  // no UTF-16 surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        if (b0 == 0xF0)
            lo = 0x90;
        if (b0 == 0xF4)
            hi = 0x8F;
    } else {
        return 0;
    }
    // Only the second byte has the narrowed range; later bytes must be 80 to BF. Running past the
    // end counts as a bad byte. For E2 82 41 the check fails at k=2, so E2 82 become one
    // replacement and 41 is read next.
    for (std::size_t k = 1; k < len; ++k) {
        const bool in_range = i + k < s.size() && byte(i + k) >= (k == 1 ? lo : 0x80) &&
                              byte(i + k) <= (k == 1 ? hi : 0xBF);
        if (!in_range) {
            if (invalid_length != nullptr) {
                *invalid_length = k;
            }
            return 0;
        }
    }
    return len;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t len = sequence_length(bytes, i);
        if (len == 0) {
            return false;
        }
        i += len;
    }
    return true;
}

std::string to_utf8_lossy(std::string_view bytes) {
    std::string out;
    // This is only a starting size: each invalid subpart grows to three bytes of kReplacement.
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t invalid = 1;
        const std::size_t len = sequence_length(bytes, i, &invalid);
        if (len == 0) {
            out += kReplacement;
            i += invalid;
        } else {
            out.append(bytes.substr(i, len));
            i += len;
        }
    }
    return out;
}

std::size_t utf8_sequence_length(std::string_view bytes, std::size_t at) {
    return sequence_length(bytes, at);
}

// Does no validation, so `length` must come from utf8_sequence_length. For length 3 the mask 0xFF
// >> 4 keeps the lead byte's four payload bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
char32_t decode_utf8(std::string_view bytes, std::size_t at, std::size_t length) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[at + k]); };
    if (length <= 1) {
        return byte(0);
    }
    char32_t cp = byte(0) & (0xFFu >> (length + 1));
    for (std::size_t k = 1; k < length; ++k) {
        cp = (cp << 6) | (byte(k) & 0x3Fu);
    }
    return cp;
}

}  // namespace vessa
