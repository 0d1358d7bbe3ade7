#include "util/text.h"

#include <gtest/gtest.h>

using quillmere::ends_with_ascii_ci;
using quillmere::is_valid_utf8;
using quillmere::os_error_text;
using quillmere::to_utf8_lossy;

TEST(Text, LossyUtf8ReplacesEachMaximalInvalidSubpart) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9 \xE6\x96\x87", "caf\xC3\xA9 \xE6\x96\x87"},
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xE2\x82", "\xEF\xBF\xBD"},  // truncated three-byte sequence
        {"\xE2\x82x", "\xEF\xBF\xBDx"},
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate is not UTF-8
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_utf8_lossy(c.in), c.out) << c.in;
        EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
    }
}

TEST(Text, EndsWithIgnoringAsciiCase) {
    EXPECT_TRUE(ends_with_ascii_ci("a.PDF", ".pdf"));
    EXPECT_TRUE(ends_with_ascii_ci(".pdf", ".pdf"));
    EXPECT_FALSE(ends_with_ascii_ci("pdf", ".pdf"));
    EXPECT_FALSE(ends_with_ascii_ci("a.pdf.txt", ".pdf"));
}

TEST(Text, OsErrorText) {
    EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
}
