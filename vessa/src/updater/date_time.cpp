// RFC 3339 date-times, as a release description gives its publication time.
#include "vessa/updater/date_time.h"

#include <string>

namespace vessa::updater {
namespace {

// Returned for any failure in the fixed-width date or time fields, before the fraction and offset
// are looked at.
constexpr std::string_view kShape = "expected a date-time such as 2024-05-01T12:30:00Z";

bool is_leap(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int days_in_month(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must already be 1 to 12. For example, 2024 and 2000 give February 29 days, while
    // 1900 (divisible by 100 but not 400) gives 28.
    return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

// Zero-padded to `width` digits, as the field is written.
std::string padded(int v, std::size_t width = 2) {
    std::string s = std::to_string(v);
    return s.size() < width ? std::string(width - s.size(), '0') + s : s;
}

// Reads exactly `width` digits at `pos`.
bool digits(std::string_view text, std::size_t& pos, std::size_t width, int& out) {
    // On failure `pos` and `out` are left unchanged. A width of 4 limits years to 0000–9999.
    if (pos + width > text.size()) {
        return false;
    }
    int value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        const char c = text[pos + i];
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + (c - '0');
    }
    pos += width;
    out = value;
    return true;
}

bool expect(std::string_view text, std::size_t& pos, char c) {
    if (pos < text.size() && text[pos] == c) {
        ++pos;
        return true;
    }
    return false;
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian calendar).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March so that the leap day falls at the end of a year. `era` is a
    // 400-year cycle of 146097 days, `doy` counts from March 1, and 719468 shifts the origin to
    // 1970. Tracing 1970-01-01: y=1969, era=4, yoe=369, doy=306, doe=135080, and
    // 4×146097+135080−719468 = 0.
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

std::int64_t DateTime::unix_seconds() const {
    const std::int64_t days =
        days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    // Subtracting the offset gives UTC, so 12:30:00+02:00 yields the same seconds as 10:30:00Z.
    // The nanosecond field does not take part, and a leap second 60 counts as the next minute's
    // second 0.
    return days * 86400 + hour * 3600 + minute * 60 + second - offset_minutes * 60;
}

Result<DateTime> parse_rfc3339(std::string_view text) {
    DateTime t;
    std::size_t pos = 0;
    if (!digits(text, pos, 4, t.year) || !expect(text, pos, '-') ||
        !digits(text, pos, 2, t.month) || !expect(text, pos, '-') || !digits(text, pos, 2, t.day)) {
        return Err{std::string(kShape)};
    }
    // RFC 3339 accepts a lowercase separator as well, and the same holds for 'z' below.
    if (pos >= text.size() || (text[pos] != 'T' && text[pos] != 't')) {
        return Err{std::string(kShape)};
    }
    ++pos;
    if (!digits(text, pos, 2, t.hour) || !expect(text, pos, ':') ||
        !digits(text, pos, 2, t.minute) || !expect(text, pos, ':') ||
        !digits(text, pos, 2, t.second)) {
        return Err{std::string(kShape)};
    }
    if (expect(text, pos, '.')) {
        const std::size_t start = pos;
        // The first fraction digit weighs 10^8 ns, so ".5" gives 500000000. From the tenth digit
        // on the scale has reached 0, and those digits are read but add nothing.
        std::uint32_t scale = 100000000;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            t.nanosecond += static_cast<std::uint32_t>(text[pos] - '0') * scale;
            scale /= 10;
            ++pos;
        }
        if (pos == start) {
            return Err{"the fraction of a second has no digits"};
        }
    }
    if (pos >= text.size()) {
        return Err{"the offset from UTC is missing (Z or +HH:MM)"};
    }
    if (text[pos] == 'Z' || text[pos] == 'z') {
        ++pos;
    } else if (text[pos] == '+' || text[pos] == '-') {
        const int sign = text[pos] == '-' ? -1 : 1;
        ++pos;
        int oh = 0;
        int om = 0;
        if (!digits(text, pos, 2, oh) || !expect(text, pos, ':') || !digits(text, pos, 2, om)) {
            return Err{"the offset from UTC must be Z or +HH:MM or -HH:MM"};
        }
        if (oh > 23 || om > 59) {
            // The offset took exactly six characters ("+HH:MM"), so `pos - 6` is the sign and the
            // message quotes the offset as written.
            return Err{"the offset from UTC " + std::string(text.substr(pos - 6, 6)) +
                       " is out of range"};
        }
        t.offset_minutes = sign * (oh * 60 + om);
    } else {
        return Err{"the offset from UTC must be Z or +HH:MM or -HH:MM"};
    }
    if (pos != text.size()) {
        return Err{"unexpected text after the offset from UTC"};
    }
    // Range checks run only after the whole text has parsed, so a shape error is reported before a
    // value error.
    if (t.month < 1 || t.month > 12) {
        return Err{"month " + padded(t.month) + " is out of range"};
    }
    if (t.day < 1 || t.day > days_in_month(t.year, t.month)) {
        return Err{"day " + padded(t.day) + " is out of range for " + padded(t.year, 4) + "-" +
                   padded(t.month)};
    }
    if (t.hour > 23) {
        return Err{"hour " + padded(t.hour) + " is out of range"};
    }
    if (t.minute > 59) {
        return Err{"minute " + padded(t.minute) + " is out of range"};
    }
    // Accepting 60 allows a leap second.
    if (t.second > 60) {
        return Err{"second " + padded(t.second) + " is out of range"};
    }
    return t;
}

}  // namespace vessa::updater
