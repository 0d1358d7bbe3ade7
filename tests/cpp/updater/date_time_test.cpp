// RFC 3339 date-times: the shapes a release description may give and every range check.
#include "vessa/updater/date_time.h"

#include <gtest/gtest.h>

namespace vessa::updater {
namespace {

// Each case gives the instant in UTC, so the offset is taken away from the written time:
// "1996-12-19T16:39:57-08:00" is 00:39:57 UTC on the next day, which is 851042397. The leap second
// 23:59:60 is read as the first second of the next day, 1991-01-01T00:00:00Z, which is 662688000,
// and the written offset is still kept. Lower-case t and z are accepted. Digits after the ninth in
// a fraction are dropped, and "-00:00" reads as offset 0.
TEST(Rfc3339, ReadsDateTimesWithTheirOffsets) {
    struct Case {
        const char* text;
        std::int64_t unix_seconds;
        int offset_minutes;
        std::uint32_t nanosecond;
    };
    const Case cases[] = {
        {"1985-04-12T23:20:50.52Z", 482196050, 0, 520000000},
        {"1996-12-19T16:39:57-08:00", 851042397, -480, 0},
        {"1990-12-31T23:59:60Z", 662688000, 0, 0},  // leap second
        {"1990-12-31t15:59:60-08:00", 662688000, -480, 0},
        {"1937-01-01T12:00:27.87+00:20", -1041336000 + 27 - 20 * 60, 20, 870000000},
        {"2024-02-29T00:00:00+00:00", 1709164800, 0, 0},
        {"2000-02-29T23:59:59z", 951868799, 0, 0},
        {"1970-01-01T00:00:00.123456789123Z", 0, 0, 123456789},
        {"0001-01-01T00:00:00Z", -62135596800, 0, 0},
        {"2026-05-01T12:30:00-00:00", 1777638600, 0, 0},
    };
    // ASSERT_TRUE ends the test before value() can be read from a failed parse.
    for (const Case& c : cases) {
        auto parsed = parse_rfc3339(c.text);
        ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
        EXPECT_EQ(parsed.value().unix_seconds(), c.unix_seconds) << c.text;
        EXPECT_EQ(parsed.value().offset_minutes, c.offset_minutes) << c.text;
        EXPECT_EQ(parsed.value().nanosecond, c.nanosecond) << c.text;
    }
}

// The reasons are compared as exact text, so changing a message means changing it here too. Input
// with the wrong shape gets the one generic message. Range errors name the field that is out of
// range. 1900 is not a leap year because it is divisible by 100 but not by 400, while 2000 is
// accepted above. Second 60 passes but 61 does not.
TEST(Rfc3339, NamesWhatIsWrong) {
    struct Case {
        const char* text;
        const char* reason;
    };
    const Case cases[] = {
        {"", "expected a date-time such as 2024-05-01T12:30:00Z"},
        {"yesterday", "expected a date-time such as 2024-05-01T12:30:00Z"},
        {"2024-05-01", "expected a date-time such as 2024-05-01T12:30:00Z"},
        {"2024-05-01 12:30:00Z", "expected a date-time such as 2024-05-01T12:30:00Z"},
        {"2024-5-01T12:30:00Z", "expected a date-time such as 2024-05-01T12:30:00Z"},
        {"2024-05-01T12:30Z", "expected a date-time such as 2024-05-01T12:30:00Z"},
        {"2024-05-01T12:30:00", "the offset from UTC is missing (Z or +HH:MM)"},
        {"2024-05-01T12:30:00+0200", "the offset from UTC must be Z or +HH:MM or -HH:MM"},
        {"2024-05-01T12:30:00 UTC", "the offset from UTC must be Z or +HH:MM or -HH:MM"},
        {"2024-05-01T12:30:00.Z", "the fraction of a second has no digits"},
        {"2024-05-01T12:30:00Zjunk", "unexpected text after the offset from UTC"},
        {"2024-05-01T12:30:00+24:00", "the offset from UTC +24:00 is out of range"},
        {"2024-05-01T12:30:00-01:60", "the offset from UTC -01:60 is out of range"},
        {"2024-00-01T12:30:00Z", "month 00 is out of range"},
        {"2024-13-01T12:30:00Z", "month 13 is out of range"},
        {"2024-05-00T12:30:00Z", "day 00 is out of range for 2024-05"},
        {"2024-04-31T12:30:00Z", "day 31 is out of range for 2024-04"},
        {"2023-02-29T12:30:00Z", "day 29 is out of range for 2023-02"},
        {"1900-02-29T12:30:00Z", "day 29 is out of range for 1900-02"},
        {"2024-05-01T24:00:00Z", "hour 24 is out of range"},
        {"2024-05-01T12:60:00Z", "minute 60 is out of range"},
        {"2024-05-01T12:30:61Z", "second 61 is out of range"},
    };
    for (const Case& c : cases) {
        auto parsed = parse_rfc3339(c.text);
        ASSERT_FALSE(parsed) << '"' << c.text << "\" was accepted";
        EXPECT_EQ(parsed.error(), c.reason) << '"' << c.text << '"';
    }
}

}  // namespace
}  // namespace vessa::updater
