#pragma once

#include <cstdint>
#include <string_view>

#include "vessa/result.h"

namespace vessa::updater {

// An RFC 3339 date-time as written: local date and time plus the offset from UTC.
struct DateTime {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;                // 60 only for a leap second
    std::uint32_t nanosecond = 0;  // the fraction, cut after nine digits
    int offset_minutes = 0;        // east of UTC; "Z" and "-00:00" are 0

    // Seconds since 1970-01-01T00:00:00Z (a leap second counts as the next second's start).
    std::int64_t unix_seconds() const;
};

// Parses "YYYY-MM-DDTHH:MM:SS[.frac](Z|+HH:MM|-HH:MM)". "T" and "Z" may be lower case. Every
// field is range-checked, the day against its month and year. Fails with the reason, e.g.
// "day 30 is out of range for 2023-02".
Result<DateTime> parse_rfc3339(std::string_view text);

}  // namespace vessa::updater
